/*
 * Stands in for PortAudio behind the seam: every call takes one mutex, applies the failure codes
 * and device table a test set beforehand, and answers from them. Opening a stream creates a
 * StromZustand owned by a deque and hands its address back as the handle, which later calls cast
 * back. Reads work only on started input streams and fill the buffer with a numbered frame; writes
 * work only on started output streams and keep every buffer as bytes. With getaktet, reads and
 * writes each sleep on their own frame grid before taking the lock.
 */
#include "portaudio/portaudio_attrappe.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "stimme/rahmen.hpp"

namespace tolven::hilfen {

namespace {

// PortAudio's own texts for the codes the stand-in gives.
const std::map<int, std::string> TEXTE = {
    {pa::KEIN_FEHLER, "Success"},
    {PA_NICHT_BEREIT, "PortAudio not initialized"},
    {PA_HOST_FEHLER, "Unanticipated host error"},
    {PA_KANALZAHL, "Invalid number of channels"},
    {pa::UNGUELTIGES_GERAET, "Invalid device"},
    {PA_GERAET_BELEGT, "Device unavailable"},
    {PA_ANGEHALTEN, "Stream is stopped"},
    {pa::EINGANG_UEBERLAUF, "Input overflowed"},
    {pa::AUSGANG_UNTERLAUF, "Output underflowed"},
};

}  // namespace

// Every little-endian 16-bit sample is k, so the third read yields 03 00 repeated, and any sample
// shows which read produced it.
sprechstelle::Bytes PortAudioAttrappe::lesefrage(int k) {
    sprechstelle::Bytes rahmen(sprechstelle::RAHMEN_BYTE);
    for (std::size_t i = 0; i < rahmen.size(); i += 2) {
        rahmen[i] = static_cast<std::uint8_t>(k & 0xFF);
        rahmen[i + 1] = static_cast<std::uint8_t>((k >> 8) & 0xFF);
    }
    return rahmen;
}

// The deadline moves one frame past the previous deadline, not past now, so lateness does not pile
// up: a caller 30 ms late gets its next slot at once and catches up.
void PortAudioAttrappe::Gitter::warten() {
    std::chrono::steady_clock::time_point bis;
    {
        std::lock_guard<std::mutex> lk(m);
        const auto jetzt = std::chrono::steady_clock::now();
        // On the first call, or after falling more than 500 ms behind, the grid restarts at now
        // instead of racing through every missed slot.
        if (!faellig || *faellig < jetzt - std::chrono::milliseconds(500)) faellig = jetzt;
        *faellig += std::chrono::milliseconds(stimme::RAHMEN_MS);
        bis = *faellig;
    }
    std::this_thread::sleep_until(bis);
}

// Counts calls rather than setting a flag, and still counts when init_code reports a failure.
int PortAudioAttrappe::initialisieren() {
    std::lock_guard<std::mutex> lk(m_);
    ++initialisiert_;
    return init_code;
}

int PortAudioAttrappe::initialisiert() const {
    std::lock_guard<std::mutex> lk(m_);
    return initialisiert_;
}

int PortAudioAttrappe::geraete_zahl() {
    std::lock_guard<std::mutex> lk(m_);
    if (zahl_code) return *zahl_code;
    return static_cast<int>(geraete.size());
}

std::optional<pa::GeraetInfo> PortAudioAttrappe::geraet_info(int nr) {
    std::lock_guard<std::mutex> lk(m_);
    if (nr < 0 || nr >= static_cast<int>(geraete.size())) return std::nullopt;
    // Hides devices from this index on while geraete_zahl still counts them.
    if (info_fehlt_ab && nr >= *info_fehlt_ab) return std::nullopt;
    const Geraet& g = geraete[static_cast<std::size_t>(nr)];
    return pa::GeraetInfo{g.name, g.eingaenge, g.ausgaenge, g.host_api};
}

std::optional<std::string> PortAudioAttrappe::host_api_name(int api) {
    std::lock_guard<std::mutex> lk(m_);
    if (api < 0 || api >= static_cast<int>(host_apis.size())) return std::nullopt;
    return host_apis[static_cast<std::size_t>(api)];
}

int PortAudioAttrappe::vorgabe(bool eingang) {
    std::lock_guard<std::mutex> lk(m_);
    return eingang ? vorgabe_eingang : vorgabe_ausgang;
}

int PortAudioAttrappe::oeffnen(pa::Strom& strom, int geraet, bool eingang) {
    std::lock_guard<std::mutex> lk(m_);
    // The checks run in this order, and a stream exists only after all of them pass.
    if (initialisiert_ == 0) return PA_NICHT_BEREIT;
    if (oeffnen_code != pa::KEIN_FEHLER) return oeffnen_code;
    if (geraet < 0 || geraet >= static_cast<int>(geraete.size())) return pa::UNGUELTIGES_GERAET;
    const Geraet& g = geraete[static_cast<std::size_t>(geraet)];
    if ((eingang ? g.eingaenge : g.ausgaenge) < 1) return PA_KANALZAHL;
    auto neu = std::make_unique<StromZustand>();
    neu->geraet = geraet;
    neu->eingang = eingang;
    neu->lesbar = eingang ? lesbar_anfang : 0;
    // The deque of unique_ptr keeps each state at a fixed address, so the handle and references
    // from strom() stay valid as more streams open.
    strom = neu.get();
    stroeme_.push_back(std::move(neu));
    return pa::KEIN_FEHLER;
}

int PortAudioAttrappe::starten(pa::Strom strom) {
    std::lock_guard<std::mutex> lk(m_);
    // A forced failure is still recorded in verlauf and leaves gestartet false.
    if (start_code != pa::KEIN_FEHLER) {
        zustand(strom).verlauf.emplace_back("starten gescheitert");
        return start_code;
    }
    zustand(strom).gestartet = true;
    zustand(strom).verlauf.emplace_back("starten");
    return pa::KEIN_FEHLER;
}

int PortAudioAttrappe::anhalten(pa::Strom strom) {
    std::lock_guard<std::mutex> lk(m_);
    ++zustand(strom).angehalten;
    zustand(strom).verlauf.emplace_back("anhalten");
    return pa::KEIN_FEHLER;
}

int PortAudioAttrappe::schliessen(pa::Strom strom) {
    std::lock_guard<std::mutex> lk(m_);
    ++zustand(strom).geschlossen;
    zustand(strom).verlauf.emplace_back("schliessen");
    return pa::KEIN_FEHLER;
}

int PortAudioAttrappe::lesen(pa::Strom strom, void* ziel, unsigned long frames) {
    // Waiting before m_ is taken lets writes and mit_strom proceed during the sleep.
    if (getaktet) lese_gitter_.warten();
    std::lock_guard<std::mutex> lk(m_);
    StromZustand& z = zustand(strom);
    // A rejected read is not counted in gelesen.
    if (z.geschlossen || !z.gestartet || !z.eingang) return PA_ANGEHALTEN;
    // Counted before the queued code is taken, so failed reads still advance the frame number.
    ++z.gelesen;
    int code = pa::KEIN_FEHLER;
    if (!z.lese_codes.empty()) {
        code = z.lese_codes.front();
        z.lese_codes.pop_front();
    }
    // An overflow still delivers data; any other failure leaves the buffer untouched.
    if (code != pa::KEIN_FEHLER && code != pa::EINGANG_UEBERLAUF) return code;
    const auto rahmen = lesefrage(z.gelesen);
    auto* aus = static_cast<std::uint8_t*>(ziel);
    // Cycles through one frame's samples, so a request longer than RAHMEN_8K repeats the pattern.
    for (unsigned long i = 0; i < frames; ++i) std::memcpy(aus + 2 * i, rahmen.data() + 2 * (i % stimme::RAHMEN_8K), 2);
    // The readable count only falls, never below 0; nothing refills it.
    z.lesbar = std::max(0L, z.lesbar - static_cast<long>(frames));
    return code;
}

long PortAudioAttrappe::lesbar(pa::Strom strom) {
    std::lock_guard<std::mutex> lk(m_);
    if (lesbar_fehler) return PA_HOST_FEHLER;
    return zustand(strom).lesbar;
}

int PortAudioAttrappe::schreiben(pa::Strom strom, const void* quelle, unsigned long frames) {
    if (getaktet) schreib_gitter_.warten();
    std::lock_guard<std::mutex> lk(m_);
    StromZustand& z = zustand(strom);
    if (z.geschlossen || !z.gestartet || z.eingang) return PA_ANGEHALTEN;
    int code = pa::KEIN_FEHLER;
    if (!z.schreib_codes.empty()) {
        code = z.schreib_codes.front();
        z.schreib_codes.pop_front();
    }
    // An underflow still records the write.
    if (code != pa::KEIN_FEHLER && code != pa::AUSGANG_UNTERLAUF) return code;
    const auto* ein = static_cast<const std::uint8_t*>(quelle);
    z.geschrieben.emplace_back(ein, ein + 2 * frames);
    z.schreib_quellen.push_back(quelle);
    return code;
}

std::string PortAudioAttrappe::fehlertext(int code) {
    const auto it = TEXTE.find(code);
    return it != TEXTE.end() ? it->second : "Invalid error code";
}

std::size_t PortAudioAttrappe::stroeme() const {
    std::lock_guard<std::mutex> lk(m_);
    return stroeme_.size();
}

PortAudioAttrappe::StromZustand& PortAudioAttrappe::strom(std::size_t k) {
    std::lock_guard<std::mutex> lk(m_);
    // at() throws std::out_of_range past the streams opened; the lock covers only the lookup, not
    // later use of the reference.
    return *stroeme_.at(k);
}

}  // namespace tolven::hilfen
