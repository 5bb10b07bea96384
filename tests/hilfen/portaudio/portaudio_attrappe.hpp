#pragma once

// A PortAudio behind the seam for the tests: devices from a table, streams that record what was
// asked of them and answer reads and writes as each test prescribes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sprechstelle/portaudio_naht.hpp"
#include "sprechstelle/ton.hpp"

namespace tolven::hilfen {

namespace pa = sprechstelle::portaudio;

// PortAudio's codes beyond those the backend tells apart.
inline constexpr int PA_NICHT_BEREIT = -10000;  // paNotInitialized
inline constexpr int PA_HOST_FEHLER = -9999;    // paUnanticipatedHostError
inline constexpr int PA_KANALZAHL = -9998;      // paInvalidChannelCount
inline constexpr int PA_GERAET_BELEGT = -9985;  // paDeviceUnavailable
inline constexpr int PA_ANGEHALTEN = -9983;     // paStreamIsStopped

class PortAudioAttrappe final : public pa::Naht {
public:
    struct Geraet {
        std::optional<std::string> name;
        int eingaenge = 0;
        int ausgaenge = 0;
        int host_api = 0;
    };

    // One stream as it was opened; tests read and steer it.
    struct StromZustand {
        int geraet = pa::KEIN_GERAET;
        bool eingang = false;
        bool gestartet = false;
        int angehalten = 0;                            // calls of Pa_StopStream
        int geschlossen = 0;                           // calls of Pa_CloseStream
        long lesbar = 0;                               // what the stream reports as readable without waiting
        std::deque<int> lese_codes;                    // results of the next reads; then KEIN_FEHLER
        std::deque<int> schreib_codes;                 // results of the next writes; then KEIN_FEHLER
        std::vector<std::string> verlauf;              // "starten", "anhalten", "schliessen" as they came
        int gelesen = 0;                               // reads so far, the failed ones included
        std::vector<sprechstelle::Bytes> geschrieben;  // every write as bytes
        std::vector<const void*> schreib_quellen;      // the buffer each write was handed
    };

    // The table and the failures, set before use.
    std::vector<Geraet> geraete;
    std::vector<std::optional<std::string>> host_apis;
    int init_code = pa::KEIN_FEHLER;
    std::optional<int> zahl_code;      // Pa_GetDeviceCount fails with this
    std::optional<int> info_fehlt_ab;  // Pa_GetDeviceInfo gives nothing from this index on
    int vorgabe_eingang = pa::KEIN_GERAET;
    int vorgabe_ausgang = pa::KEIN_GERAET;
    int oeffnen_code = pa::KEIN_FEHLER;
    int start_code = pa::KEIN_FEHLER;
    long lesbar_anfang = 0;      // readable frames of a new input stream
    bool lesbar_fehler = false;  // Pa_GetStreamReadAvailable fails
    // Reads and writes wait for a frame clock each, as the hardware paces them.
    bool getaktet = false;

    // Read frame k (counted from 1 over the stream) holds the sample k throughout.
    static sprechstelle::Bytes lesefrage(int k);

    int geraete_zahl() override;
    std::optional<pa::GeraetInfo> geraet_info(int nr) override;
    std::optional<std::string> host_api_name(int api) override;
    int vorgabe(bool eingang) override;
    int oeffnen(pa::Strom& strom, int geraet, bool eingang) override;
    int starten(pa::Strom strom) override;
    int anhalten(pa::Strom strom) override;
    int schliessen(pa::Strom strom) override;
    int lesen(pa::Strom strom, void* ziel, unsigned long frames) override;
    long lesbar(pa::Strom strom) override;
    int schreiben(pa::Strom strom, const void* quelle, unsigned long frames) override;
    std::string fehlertext(int code) override;

    int initialisiert() const;
    std::size_t stroeme() const;
    // The k-th stream opened; the reference stays valid as long as the stand-in.
    StromZustand& strom(std::size_t k);
    // Lets a test read or change the k-th stream while a device uses it.
    template <class F>
    auto mit_strom(std::size_t k, F&& f) {
        std::lock_guard<std::mutex> lk(m_);
        return f(*stroeme_.at(k));
    }

protected:
    int initialisieren() override;

private:
    StromZustand& zustand(pa::Strom s) { return *static_cast<StromZustand*>(s); }

    mutable std::mutex m_;
    int initialisiert_ = 0;
    std::deque<std::unique_ptr<StromZustand>> stroeme_;
    // The pace of the hardware for each direction: one frame every 20 ms on a fixed grid.
    struct Gitter {
        std::mutex m;
        std::optional<std::chrono::steady_clock::time_point> faellig;
        void warten();
    };
    Gitter lese_gitter_;
    Gitter schreib_gitter_;
};

}  // namespace tolven::hilfen
