#pragma once

#include <mutex>
#include <optional>
#include <string>

// The handful of PortAudio calls the Windows and macOS audio backend makes, behind one small
// interface: the library itself sits behind it in the programs, a stand-in in the tests. Only
// the real side includes portaudio.h.
namespace tolven::sprechstelle::portaudio {

// PortAudio's own codes, as far as the backend tells them apart; the real side checks them
// against portaudio.h at compile time.
inline constexpr int KEIN_FEHLER = 0;             // paNoError
inline constexpr int KEIN_GERAET = -1;            // paNoDevice
inline constexpr int UNGUELTIGES_GERAET = -9996;  // paInvalidDevice
inline constexpr int AUSGANG_UNTERLAUF = -9980;   // paOutputUnderflowed
inline constexpr int EINGANG_UEBERLAUF = -9981;   // paInputOverflowed

// What Pa_GetDeviceInfo tells of one device.
struct GeraetInfo {
    std::optional<std::string> name;  // absent where the host API gives none
    int eingaenge = 0;                // maxInputChannels
    int ausgaenge = 0;                // maxOutputChannels
    int host_api = -1;
};

// An open stream; owned by the device that opened it.
using Strom = void*;

class Naht {
public:
    virtual ~Naht() = default;

    // Initialises the library the first time and reports that first result every time after:
    // it stays initialised for the program's run.
    int bereit() {
        std::call_once(einmal_, [this] { ergebnis_ = initialisieren(); });
        return ergebnis_;
    }

    virtual int geraete_zahl() = 0;                                 // negative: an error code
    virtual std::optional<GeraetInfo> geraet_info(int nr) = 0;      // nothing: no such device
    virtual std::optional<std::string> host_api_name(int api) = 0;  // nothing: not to be had
    virtual int vorgabe(bool eingang) = 0;  // KEIN_GERAET when there is none
    // A blocking stream of 16-bit samples, one channel, SR_STIMME, RAHMEN_8K frames per buffer.
    virtual int oeffnen(Strom& strom, int geraet, bool eingang) = 0;
    virtual int starten(Strom strom) = 0;
    virtual int anhalten(Strom strom) = 0;
    virtual int schliessen(Strom strom) = 0;
    // Blocks until `frames` samples are read into `ziel`.
    virtual int lesen(Strom strom, void* ziel, unsigned long frames) = 0;
    // Frames that can be read without waiting; negative: an error code.
    virtual long lesbar(Strom strom) = 0;
    // Blocks until the stream has taken `frames` samples from `quelle`.
    virtual int schreiben(Strom strom, const void* quelle, unsigned long frames) = 0;
    // PortAudio's text for an error code.
    virtual std::string fehlertext(int code) = 0;

protected:
    virtual int initialisieren() = 0;

private:
    std::once_flag einmal_;
    int ergebnis_ = KEIN_FEHLER;
};

// This program's PortAudio, the library itself. Lives for the whole run.
Naht& system_naht();

}  // namespace tolven::sprechstelle::portaudio
