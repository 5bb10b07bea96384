#pragma once

#include "netz/paket.hpp"
#include "reflektor/ausgang.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolven::reflektor {

// The longest recording, in 20 ms frames: 60 s.
inline constexpr std::size_t ECHO_RAHMEN_MAX = 3000;
// A recording ends at its end flag, after ECHO_PAUSE_S without a packet, or this long after it
// began, whichever comes first: the frame cap bounds memory, this bounds the time a slot is
// held by a station that trickles packets.
inline constexpr double ECHO_AUFNAHME_MAX_S = 60.0;
// Playback starts this long after the recording's last packet (end flag or silence).
inline constexpr double ECHO_PAUSE_S = 1.0;
// One packet of three 20 ms frames every 60 ms: the real frame rate.
inline constexpr double ECHO_PAKET_ABSTAND_S = 0.06;

// One station's turn on the echo channel: the pieces of one transmission are recorded by
// frame number, and after a pause sent back as a transmission of the reflector's own.
class Echo {
public:
    enum class Stand { aufnahme, wiedergabe, fertig };

    // Starts the recording with the first packet of the stream; its piece length must be known.
    Echo(const netz::Kopf& erstes, std::size_t stueck_byte, double jetzt);

    std::uint32_t strom_id() const { return strom_id_; }
    int codec() const { return codec_; }
    Stand stand() const { return stand_; }
    bool ende_kam() const { return ende_kam_; }
    // When the last packet of the recording came.
    double letztes() const { return letztes_; }
    // Frames recorded so far (at most ECHO_RAHMEN_MAX).
    std::size_t rahmen() const { return gezaehlt_; }

    // Another packet of the recorded stream; pieces of another length, and anything after the
    // end flag or past ECHO_AUFNAHME_MAX_S, are left out.
    void aufnehmen(const netz::Kopf& k, double jetzt);

    // Ends the recording once the pause is over and sends the packets that are due, to `ziel`
    // on `kanal` under `ruf` and the stream id `neue_id` (not 0, not the recorded one).
    void takt(double jetzt, Adresse ziel, int kanal, const std::string& ruf, std::uint32_t neue_id,
              Ausgang& aus);

    // An end packet for a playback that is cut short, so the station's buffer ends cleanly.
    void abbrechen(Adresse ziel, int kanal, const std::string& ruf, Ausgang& aus);

private:
    void _paket(Adresse ziel, int kanal, const std::string& ruf, Ausgang& aus);

    std::uint32_t strom_id_;
    int codec_;
    std::size_t stueck_byte_;
    std::vector<netz::Bytes> aufnahme_;  // by frame number; empty where a piece is missing
    std::size_t gezaehlt_ = 0;
    double beginn_;
    double letztes_;
    bool ende_kam_ = false;
    Stand stand_ = Stand::aufnahme;

    std::uint32_t wiedergabe_id_ = 0;
    double wiedergabe_beginn_ = 0.0;
    std::size_t naechster_rahmen_ = 0;
    std::uint16_t folge_ = 0;
    netz::Bytes sammler_;
};

}  // namespace tolven::reflektor
