#include "sprechstelle/ton_portaudio.hpp"

#include "gemein/text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <utility>

namespace tolven::sprechstelle::portaudio {

// A frame travels as little-endian bytes and PortAudio takes samples in the machine's order:
// on a little-endian machine the two are the same, so the bytes go to the stream as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

// A whole decimal number in ASCII digits; one too large for an index names no device either,
// so it becomes the largest index, which opening rejects.
std::optional<int> dezimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (fehler == std::errc::result_out_of_range) return INT_MAX;
    if (fehler != std::errc{} || ende != text.data() + text.size()) return std::nullopt;
    return wert;
}

// Opens and starts a stream on the device that `geraet` stands for. A stream that opened but
// would not start is closed again.
Strom strom_oeffnen(Naht& pa, const std::string& geraet, bool eingang) {
    auto fehler = [&](int code) {
        return Tonfehler(std::string(eingang ? "Aufnahme" : "Wiedergabe") + " auf '" + geraet +
                         "': " + pa.fehlertext(code));
    };
    if (const int code = pa.bereit(); code != KEIN_FEHLER) throw fehler(code);
    const auto index = _index(geraet, pa);
    const int nr = index ? *index : pa.vorgabe(eingang);
    Strom strom = nullptr;
    if (const int code = pa.oeffnen(strom, nr, eingang); code != KEIN_FEHLER) throw fehler(code);
    if (const int code = pa.starten(strom); code != KEIN_FEHLER) {
        pa.schliessen(strom);
        throw fehler(code);
    }
    return strom;
}

void strom_schliessen(Naht& pa, std::atomic<Strom>& strom) {
    if (Strom s = strom.exchange(nullptr)) {
        pa.anhalten(s);
        pa.schliessen(s);
    }
}

// An overflow means frames were lost before this read; the frame read is sound.
bool gelesen(int code) { return code == KEIN_FEHLER || code == EINGANG_UEBERLAUF; }

}  // namespace

void Grund::setzen(std::string text) {
    std::lock_guard<std::mutex> lk(m_);
    text_ = std::move(text);
}

std::string Grund::text() const {
    std::lock_guard<std::mutex> lk(m_);
    return text_.empty() ? "unbekannt" : text_;
}

Aufnahme::Aufnahme(std::string geraet, Naht& pa)
    : pa_(pa), name_(std::move(geraet)), verwurf_(RAHMEN_BYTE) {
    verworfen_zuruecksetzen();
    strom_ = strom_oeffnen(pa_, name_, true);
    // What the stream gathered while it started is old by now.
    abraeumen(0);
}

Aufnahme::~Aufnahme() { schliessen(); }

std::optional<Bytes> Aufnahme::rahmen() {
    const Strom s = strom_.load();
    if (!s) return std::nullopt;
    // PortAudio reads straight into the frame that is handed on: no copy of our own.
    Bytes daten(RAHMEN_BYTE);
    const int code = pa_.lesen(s, daten.data(), stimme::RAHMEN_8K);
    if (!gelesen(code)) {
        grund_.setzen(pa_.fehlertext(code));
        return std::nullopt;
    }
    return daten;
}

int Aufnahme::stau() {
    const Strom s = strom_.load();
    if (!s) return 0;
    const long frames = pa_.lesbar(s);
    if (frames < 0) return 0;
    return static_cast<int>(std::min<long>(frames / static_cast<long>(stimme::RAHMEN_8K), INT_MAX));
}

bool Aufnahme::rahmen_verwerfen() {
    const Strom s = strom_.load();
    // A failed read ends the drain; the reason is left to the reads that deliver frames.
    return s && gelesen(pa_.lesen(s, verwurf_.data(), stimme::RAHMEN_8K));
}

void Aufnahme::schliessen() { strom_schliessen(pa_, strom_); }

Wiedergabe::Wiedergabe(std::string geraet, Naht& pa, Takt takt)
    : pa_(pa), name_(std::move(geraet)), takt_(std::move(takt)) {
    strom_ = strom_oeffnen(pa_, name_, false);
}

Wiedergabe::~Wiedergabe() { schliessen(); }

bool Wiedergabe::schreiben(std::span<const std::uint8_t> daten) {
    takt_.warten();
    const Strom s = strom_.load();
    if (!s) return false;
    const unsigned long frames = daten.size() / 2;
    if (frames == 0) return true;
    const int code = pa_.schreiben(s, daten.data(), frames);
    // An underflow means the device ran dry before this write; the write itself went through.
    if (code != KEIN_FEHLER && code != AUSGANG_UNTERLAUF) {
        grund_.setzen(pa_.fehlertext(code));
        return false;
    }
    return true;
}

void Wiedergabe::schliessen() { strom_schliessen(pa_, strom_); }

Geraeteliste geraete(bool aufnehmen, Naht& pa, System system) {
    Geraeteliste liste{{"default", "System-Standard"}};
    if (pa.bereit() != KEIN_FEHLER) return liste;
    // A failure part way ends the list with what was found so far.
    const int zahl = pa.geraete_zahl();
    for (int i = 0; i < zahl; ++i) {
        const auto info = pa.geraet_info(i);
        if (!info) break;
        if ((aufnehmen ? info->eingaenge : info->ausgaenge) <= 0) continue;
        const std::string name = info->name.value_or("Geraet " + std::to_string(i));
        std::string label = std::to_string(i) + ": " + name;
        if (system == System::windows) {
            // Windows lists one card once per host API (MME, DirectSound, WASAPI, ...).
            const auto api = pa.host_api_name(info->host_api);
            if (api && !api->empty()) label += " [" + *api + "]";
        }
        liste.emplace_back(std::move(label), name);
    }
    return liste;
}

std::optional<int> _index(std::string_view geraet, Naht& pa) {
    if (geraet.empty() || geraet == "default") return std::nullopt;
    // A label of the list gives back its own leading index.
    if (const auto nr = dezimal(getrimmt(geraet.substr(0, geraet.find(':'))))) return nr;
    // Otherwise a device's exact name; a name carried over from Linux matches none and means
    // the default device.
    if (pa.bereit() != KEIN_FEHLER) return std::nullopt;
    const int zahl = pa.geraete_zahl();
    for (int i = 0; i < zahl; ++i) {
        const auto info = pa.geraet_info(i);
        if (!info) return std::nullopt;
        if (info->name && *info->name == geraet) return i;
    }
    return std::nullopt;
}

}  // namespace tolven::sprechstelle::portaudio
