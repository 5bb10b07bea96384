/*
 * Reads messages from the net, hands them from the client's thread to the relay loop, and keeps
 * the other reflectors' rosters. nachricht_lesen yields a FernNachricht only when subject, headers
 * and payload all match. Eingang::ablegen then checks the trust list and the origin's token bucket
 * in HerkunftBremsen, queues the message and afterwards calls the wake-up function. The relay loop
 * drains the queue with abholen. FernListen keeps roster entries per channel and origin, and
 * tracks their total size in belegt_ so that setzen, ablaufen and vergessen keep it within
 * FERN_LISTEN_MAX_BYTE.
 */
#include "reflektor/verbund.hpp"

#include "reflektor/sichtbar.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>

namespace tolven::reflektor {

namespace {

// Upper bound for a voice payload; the roster bound below leaves room for the packet header inside
// the same size.
constexpr std::size_t DATAGRAMM_GRENZE_BYTE = 2048;
// The roster text fits one list datagram.
constexpr std::size_t TEILNEHMER_MAX_BYTE = DATAGRAMM_GRENZE_BYTE - netz::KOPF_LAENGE;
// Origins silent this long give their bucket up when a new one needs the room.
constexpr double BREMSE_VERGESSEN_S = 10.0;

// Plain decimal digits, no sign, no blanks, no leading zero (but "0" itself).
template <typename T>
std::optional<T> ziffern(std::string_view text, T max) {
    // The digit loop rejects signs and blanks that from_chars would otherwise see, and the
    // leading-zero rule gives each number one spelling: "7" passes, while "07" and "-7" give
    // nothing.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    for (char z : text) {
        if (z < '0' || z > '9') return std::nullopt;
    }
    T wert{};
    // Even all-digit text can fail here: too many digits for T gives result_out_of_range.
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    // The max bound catches values that parse but are out of range: channel "256" parses yet
    // exceeds 255.
    if (fehler != std::errc{} || ende != text.data() + text.size() || wert > max)
        return std::nullopt;
    return wert;
}

// Exactly eight lowercase hex digits, so one stream id has one spelling: "0000002a" gives 42,
// while "0000002A" and "2a" give nothing. Eight shifts of 4 bits fill the 32 bits exactly, so
// nothing overflows.
std::optional<std::uint32_t> hex8(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    std::uint32_t wert = 0;
    for (char z : text) {
        int ziffer;
        if (z >= '0' && z <= '9')
            ziffer = z - '0';
        else if (z >= 'a' && z <= 'f')
            ziffer = z - 'a' + 10;
        else
            return std::nullopt;
        wert = (wert << 4) | static_cast<std::uint32_t>(ziffer);
    }
    return wert;
}

}  // namespace

// The monotonic time parameter is unused; the signature only matches Wanduhr.
std::int64_t wanduhr_system(double) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool netz_gueltig(std::string_view netz) {
    if (netz.empty() || netz.size() > NAME_MAX_BYTE) return false;
    return std::all_of(netz.begin(), netz.end(), [](char z) {
        return (z >= 'a' && z <= 'z') || (z >= 'A' && z <= 'Z') || (z >= '0' && z <= '9') ||
               z == '-' || z == '_';
    });
}

bool name_gueltig(std::string_view name) {
    if (name.empty() || name.size() > NAME_MAX_BYTE) return false;
    // Non-ASCII bytes fail either way: they are negative where char is signed and at least 0x80
    // where it is unsigned.
    return std::all_of(name.begin(), name.end(), [](char z) { return z > 0x20 && z < 0x7F; });
}

std::string betreff_kanal(std::string_view netz, int kanal) {
    return std::string(netz) + ".kanal." + std::to_string(kanal);
}

std::string betreff_teilnehmer(std::string_view netz, int kanal) {
    return std::string(netz) + ".teilnehmer." + std::to_string(kanal);
}

std::optional<FernNachricht> nachricht_lesen(std::string_view netz, std::string_view betreff,
                                             const KopfLeser& kopf, netz::ByteSicht daten) {
    // The subject must be the net name, a dot and something more: with net "tolven",
    // "tolven.kanal.7" passes, while "tolvenx.kanal.7" and "tolven." do not.
    if (betreff.size() <= netz.size() + 1 || betreff.substr(0, netz.size()) != netz ||
        betreff[netz.size()] != '.')
        return std::nullopt;
    std::string_view rest = betreff.substr(netz.size() + 1);
    FernNachricht n;
    constexpr std::string_view KANAL = "kanal.";
    constexpr std::string_view TEILNEHMER = "teilnehmer.";
    if (rest.starts_with(KANAL)) {
        n.art = FernNachricht::Art::sprache;
        rest.remove_prefix(KANAL.size());
    } else if (rest.starts_with(TEILNEHMER)) {
        n.art = FernNachricht::Art::teilnehmer;
        rest.remove_prefix(TEILNEHMER.size());
    } else {
        return std::nullopt;
    }
    // The 0–255 bound also keeps every later kanaele_.at call in FernListen within its 256 maps.
    const auto kanal = ziffern<int>(rest, 255);
    if (!kanal) return std::nullopt;
    n.kanal = *kanal;

    const auto herkunft = kopf(KOPF_HERKUNFT);
    if (!herkunft || !name_gueltig(*herkunft)) return std::nullopt;
    n.herkunft = std::string(*herkunft);

    if (n.art == FernNachricht::Art::teilnehmer) {
        // A roster must fit one list datagram after the header, or it is dropped.
        if (daten.size() > TEILNEHMER_MAX_BYTE) return std::nullopt;
    } else {
        if (daten.size() > DATAGRAMM_GRENZE_BYTE) return std::nullopt;
        // The packet must agree with the subject: subject channel 7 with a packet for channel 8 is
        // dropped, as is a stream id of 0.
        const auto k = netz::entpacken(daten);
        if (!k || k->typ != netz::TYP_SPRACHE || k->kanal != n.kanal || k->strom_id == 0)
            return std::nullopt;
        const auto beginn = kopf(KOPF_BEGINN);
        const auto strom = kopf(KOPF_STROM);
        if (!beginn || !strom) return std::nullopt;
        const auto ms = ziffern<std::int64_t>(*beginn, INT64_MAX);
        const auto id = hex8(*strom);
        // The hex stream header must name the same stream as the packet itself, so the id used for
        // ranking cannot differ from the forwarded one.
        if (!ms || !id || *id != k->strom_id) return std::nullopt;
        n.beginn_ms = *ms;
    }
    // The payload is copied whole: the datagram for voice, the list text for a roster.
    n.daten.assign(daten.begin(), daten.end());
    return n;
}

std::vector<std::string> teilnehmer_lesen(netz::ByteSicht text) {
    std::vector<std::string> aus;
    const std::string_view alles(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t anfang = 0;
    // Using <= makes the text after the last comma, even an empty one, a final entry; the
    // empty-callsign check below skips it. When ende is the text's end, anfang becomes size+1 and
    // the loop ends.
    while (anfang <= alles.size()) {
        std::size_t ende = alles.find(',', anfang);
        if (ende == std::string_view::npos) ende = alles.size();
        const std::string_view eintrag = alles.substr(anfang, ende - anfang);
        anfang = ende + 1;
        const std::size_t doppelpunkt = eintrag.find(':');
        // Without a colon, substr(0, npos) takes the whole entry and the kind stays 0.
        // "A:3,,B:999" gives A with kind 3 and B with kind 0, and the empty middle entry is
        // skipped.
        std::string ruf = fuer_liste(eintrag.substr(0, doppelpunkt));
        // The cut applies to the text already made safe, so the limit counts what actually goes
        // into the list.
        if (ruf.size() > netz::RUF_MAX) ruf.resize(netz::RUF_MAX);
        if (ruf.empty()) continue;
        netz::Art art = 0;
        if (doppelpunkt != std::string_view::npos) {
            art = ziffern<netz::Art>(eintrag.substr(doppelpunkt + 1), 255).value_or(0);
        }
        aus.push_back(ruf + ':' + std::to_string(art));
    }
    return aus;
}

// A strict order: if all three fields are equal, neither goes first. Same start with stream ids 5
// and 9: 5 wins.
bool geht_vor(const Rang& a, const Rang& b) {
    if (a.beginn_ms != b.beginn_ms) return a.beginn_ms < b.beginn_ms;
    if (a.strom_id != b.strom_id) return a.strom_id < b.strom_id;
    return a.herkunft < b.herkunft;
}

bool HerkunftBremsen::nehmen(const std::string& herkunft, double jetzt) {
    // A rate of 0 or below turns the limit off for every origin.
    if (je_s_ <= 0.0) return true;
    auto it = bremsen_.find(herkunft);
    if (it == bremsen_.end()) {
        // With the table full, origins silent for BREMSE_VERGESSEN_S are forgotten first. If none
        // are, the new origin is refused, and Eingang counts that as a rate drop.
        if (bremsen_.size() >= HERKUENFTE_MAX) {
            std::erase_if(bremsen_, [jetzt](const auto& e) {
                return jetzt - e.second.zuletzt >= BREMSE_VERGESSEN_S;
            });
            if (bremsen_.size() >= HERKUENFTE_MAX) return false;
        }
        // A new origin starts with a full burst.
        it = bremsen_.emplace(herkunft, Eimer{stoss_, jetzt}).first;
    }
    Eimer& e = it->second;
    // The bucket refills by elapsed time times rate, up to stoss_: at 5000 per second, an empty
    // bucket holds 500 after 0.1 s. Clamping at 0, and never moving zuletzt back, keep an earlier
    // jetzt from taking tokens away.
    e.vorrat = std::min(stoss_, e.vorrat + std::max(0.0, jetzt - e.zuletzt) * je_s_);
    e.zuletzt = std::max(e.zuletzt, jetzt);
    if (e.vorrat < 1.0) return false;
    e.vorrat -= 1.0;
    return true;
}

// With max_ at least 1, a full queue always holds an element for the eviction in ablegen to erase.
Eingang::Eingang(std::size_t max, double je_s, double stoss)
    : max_(std::max<std::size_t>(max, 1)), bremsen_(je_s, stoss) {}

void Eingang::wecker_setzen(std::function<void()> wecker) {
    std::lock_guard<std::mutex> lock(schloss_);
    wecker_ = std::move(wecker);
}

void Eingang::_wecken() {
    // Under the lock: once wecker_setzen has replaced it, the old one is never called again
    // (the relay loop closes what it writes to). It only writes to an eventfd, and never waits.
    std::lock_guard<std::mutex> lock(schloss_);
    if (wecker_) wecker_();
}

// Replaces the whole list; an empty list accepts every origin.
void Eingang::vertrauen(std::vector<std::string> namen) {
    std::lock_guard<std::mutex> lock(schloss_);
    vertraut_ = std::move(namen);
}

bool Eingang::ablegen(FernNachricht n, double jetzt) {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        // Origin names are what the senders write: with a list of trusted ones, invented names
        // take no place among the origins.
        const bool fremd = !vertraut_.empty() && std::find(vertraut_.begin(), vertraut_.end(),
                                                           n.herkunft) == vertraut_.end();
        if (fremd || !bremsen_.nehmen(n.herkunft, jetzt)) {
            ++verworfen_bremse_;
            return false;
        }
        // Eviction takes the first voice message from the front, which is the oldest one. If only
        // rosters wait, the oldest roster goes. The queue then stays at max_ after the push.
        if (schlange_.size() >= max_) {
            auto alt = std::find_if(schlange_.begin(), schlange_.end(), [](const auto& m) {
                return m.art == FernNachricht::Art::sprache;
            });
            if (alt == schlange_.end()) alt = schlange_.begin();
            schlange_.erase(alt);
            ++verworfen_voll_;
        }
        schlange_.push_back(std::move(n));
    }
    // Called after the block has released the lock; _wecken takes the lock again for the call.
    _wecken();
    return true;
}

void Eingang::zustand_melden(Zustand z, std::string text) {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        // Only changes reach the operator; a flapping link is bounded by the client's back-off,
        // and this list by dropping its oldest entries.
        if (zustaende_.size() >= 16) zustaende_.erase(zustaende_.begin());
        zustaende_.emplace_back(z, std::move(text));
    }
    _wecken();
}

void Eingang::abholen(std::vector<FernNachricht>& ziel) {
    // ziel is cleared outside the lock; the caller may reuse one vector to keep its capacity.
    ziel.clear();
    std::lock_guard<std::mutex> lock(schloss_);
    ziel.reserve(schlange_.size());
    for (auto& n : schlange_) ziel.push_back(std::move(n));
    schlange_.clear();
}

std::vector<std::pair<Eingang::Zustand, std::string>> Eingang::zustaende_abholen() {
    std::lock_guard<std::mutex> lock(schloss_);
    // Leaves the list empty and returns every entry, in order.
    return std::exchange(zustaende_, {});
}

std::uint64_t Eingang::verworfen_voll() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return verworfen_voll_;
}

std::uint64_t Eingang::verworfen_bremse() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return verworfen_bremse_;
}

// Each entry counts its bytes plus FERN_EINTRAG_ZUSCHLAG_BYTE: two 10-byte entries count 84.
std::size_t FernListen::_groesse(const std::vector<std::string>& eintraege) {
    std::size_t n = 0;
    for (const auto& e : eintraege) n += e.size() + FERN_EINTRAG_ZUSCHLAG_BYTE;
    return n;
}

bool FernListen::setzen(const std::string& herkunft, int kanal, std::vector<std::string> eintraege,
                        double jetzt) {
    auto& listen = kanaele_.at(static_cast<std::size_t>(kanal));
    auto it = listen.find(herkunft);
    // An empty roster removes the origin's entries and reports a change only if there were any.
    if (eintraege.empty()) {
        if (it == listen.end()) return false;
        belegt_ -= _groesse(it->second.eintraege);
        listen.erase(it);
        return true;
    }
    const std::size_t alt = it == listen.end() ? 0 : _groesse(it->second.eintraege);
    const std::size_t neu = _groesse(eintraege);
    // The budget counts the replaced roster as freed. belegt_ always includes alt, so the
    // subtraction cannot wrap. A refused roster still refreshes an existing one's time, so it does
    // not expire while its origin keeps sending.
    if (belegt_ - alt + neu > FERN_LISTEN_MAX_BYTE) {
        ++verworfen_;
        if (it != listen.end()) it->second.zuletzt = jetzt;
        return false;
    }
    if (it == listen.end()) {
        // Each channel holds at most HERKUENFTE_MAX origins; further new ones are dropped and
        // counted.
        if (listen.size() >= HERKUENFTE_MAX) {
            ++verworfen_;
            return false;
        }
        belegt_ += neu;
        listen.emplace(herkunft, Liste{std::move(eintraege), jetzt});
        return true;
    }
    it->second.zuletzt = jetzt;
    // An unchanged roster only refreshes its time and reports no change.
    if (it->second.eintraege == eintraege) return false;
    belegt_ = belegt_ - alt + neu;
    it->second.eintraege = std::move(eintraege);
    return true;
}

bool FernListen::kennt(const std::string& herkunft, int kanal) const {
    return kanaele_.at(static_cast<std::size_t>(kanal)).contains(herkunft);
}

void FernListen::ablaufen(double jetzt, std::vector<int>& geaendert) {
    for (std::size_t kanal = 0; kanal < kanaele_.size(); ++kanal) {
        // Rosters last refreshed FERN_LISTE_LEBEN_S or longer ago are removed, and their size is
        // released inside the predicate. Each channel that lost any is appended once; geaendert is
        // not cleared first.
        if (std::erase_if(kanaele_[kanal], [this, jetzt](const auto& e) {
                const bool alt = jetzt - e.second.zuletzt >= FERN_LISTE_LEBEN_S;
                if (alt) belegt_ -= _groesse(e.second.eintraege);
                return alt;
            }) > 0) {
            geaendert.push_back(static_cast<int>(kanal));
        }
    }
}

void FernListen::vergessen(int kanal) {
    auto& listen = kanaele_.at(static_cast<std::size_t>(kanal));
    // Sizes are released before clearing so belegt_ stays the sum of what is stored.
    for (const auto& [herkunft, liste] : listen) belegt_ -= _groesse(liste.eintraege);
    listen.clear();
}

void FernListen::anhaengen(int kanal, std::string& text, std::size_t max_byte) const {
    // Iterating the std::map gives origins in name order.
    for (const auto& [herkunft, liste] : kanaele_.at(static_cast<std::size_t>(kanal))) {
        for (const std::string& eintrag : liste.eintraege) {
            const std::size_t mit_komma = text.size() + (text.empty() ? 0 : 1) + eintrag.size();
            // The first entry that does not fit ends the whole append, and later shorter entries
            // are not tried. With max 20 and text "A:0", a 17-byte entry needs 3+1+17 = 21 bytes
            // and stops it.
            if (mit_komma > max_byte) return;
            if (!text.empty()) text += ',';
            text += eintrag;
        }
    }
}

}  // namespace tolven::reflektor
