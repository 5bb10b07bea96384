#include "netz/zitterpuffer.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tolven::netz {

namespace {

constexpr double LANGE_HER = -std::numeric_limits<double>::infinity();
constexpr std::int64_t KEIN_BODEN = std::numeric_limits<std::int64_t>::min();

// The 16-bit sequence number placed next to `bezug`: up to 32768 ahead or 32767 behind, so
// that a jump of exactly half the range counts as ahead like any other far jump.
std::int64_t entfalten(std::int64_t bezug, std::uint16_t folge) {
    const int vor = static_cast<std::uint16_t>(folge - static_cast<std::uint16_t>(bezug));
    return bezug + (vor > 32768 ? vor - 65536 : vor);
}

}  // namespace

std::string_view ende_text(EndeArt art) { return art == EndeArt::sauber ? "sauber" : "abriss"; }

std::optional<std::string> Zitterpuffer::spricht_jemand() const {
    if (!laufend_) return std::nullopt;
    return laufend_->ruf;
}

void Zitterpuffer::sprache(const Kopf& k, double jetzt) {
    if (laufend_ && laufend_->strom_id == k.strom_id) {
        const std::int64_t folge = entfalten(laufend_->letzte_folge, k.folge);
        // Nothing comes after the end packet: a stream that goes on sending is not listened to.
        if (laufend_->ende_bei && folge * RAHMEN_JE_PAKET >= *laufend_->ende_bei) return;
        einordnen(k, folge, jetzt);
        return;
    }
    std::int64_t folge = k.folge;
    std::int64_t boden = KEIN_BODEN;
    if (const Beendet* alt = beendet(k.strom_id)) {
        // After its end flag a stream has said its last word. After a break it goes on with
        // what it had not sent yet, once no other transmission runs; what it had sent is a
        // late copy and would only start a phantom transmission.
        if (alt->mit_endflag || laufend_) return;
        folge = entfalten(alt->letzte_folge, k.folge);
        if (folge <= alt->letzte_folge) return;
        boden = (alt->letzte_folge + 1) * RAHMEN_JE_PAKET;
    }
    // Cut off by another stream, the running transmission gets its one end report as well.
    if (laufend_) beenden();
    beginnen(k, folge, boden);
    einordnen(k, folge, jetzt);
}

void Zitterpuffer::beginnen(const Kopf& k, std::int64_t folge, std::int64_t boden) {
    wechsel_ = k.ruf != sprecher_zuletzt_;
    sprecher_zuletzt_ = k.ruf;
    Durchgang neu;
    neu.strom_id = k.strom_id;
    neu.ruf = k.ruf;
    neu.naechster = boden;
    neu.letzte_folge = folge;
    laufend_ = std::move(neu);
}

void Zitterpuffer::einordnen(const Kopf& k, std::int64_t folge, double jetzt) {
    Durchgang& d = *laufend_;
    d.letzte_folge = std::max(d.letzte_folge, folge);
    empfang_codec_.store(k.codec, std::memory_order_relaxed);

    auto stuecke = rahmen_teilen(k);
    const std::int64_t erster = folge * RAHMEN_JE_PAKET;
    if ((k.flags & FLAG_ENDE) && !d.ende_bei) {
        d.ende_bei = erster + static_cast<std::int64_t>(stuecke.size());
        // Pieces numbered beyond the end packet, filed before it came, were never part of it.
        d.puffer.erase(d.puffer.lower_bound(*d.ende_bei), d.puffer.end());
    }
    d.letztes_paket = d.ende_bei ? LANGE_HER : jetzt;

    // Frames already passed over would never be handed out and would keep the buffer from
    // running dry. After the end flag only the frames just before the end may still come, so
    // that no stream can keep itself playing by filling in below a far-ahead end.
    const std::int64_t unten =
        d.ende_bei ? *d.ende_bei - static_cast<std::int64_t>(PUFFER_GRENZE_RAHMEN) : KEIN_BODEN;
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        const std::int64_t nummer = erster + static_cast<std::int64_t>(i);
        if (nummer < d.naechster || nummer < unten || (d.ende_bei && nummer >= *d.ende_bei))
            continue;
        d.puffer[nummer] = std::move(stuecke[i]);
        if (d.puffer.size() > PUFFER_GRENZE_RAHMEN) {
            ueberspringen(d.puffer.rbegin()->first - static_cast<std::int64_t>(VORHALT_RAHMEN) + 1);
        }
    }
}

// Cuts the backlog: every frame number below `ziel` is passed over and counted.
void Zitterpuffer::ueberspringen(std::int64_t ziel) {
    Durchgang& d = *laufend_;
    const std::int64_t von = d.spielt ? d.naechster : d.puffer.begin()->first;
    if (ziel <= von) return;
    uebersprungen_.fetch_add(static_cast<std::uint64_t>(ziel - von), std::memory_order_relaxed);
    d.puffer.erase(d.puffer.begin(), d.puffer.lower_bound(ziel));
    d.naechster = ziel;
}

void Zitterpuffer::durchgang_pruefen(double jetzt) {
    if (laufend_ && laufend_->puffer.empty() && jetzt - laufend_->letztes_paket > DURCHGANG_STILL_S)
        beenden();
}

void Zitterpuffer::beenden() {
    const Durchgang& d = *laufend_;
    const std::int64_t rahmen =
        d.ende_bei ? *d.ende_bei
                   : (d.letzte_folge + 1) * static_cast<std::int64_t>(RAHMEN_JE_PAKET);
    ende_ = Durchgangsende{d.ende_bei ? EndeArt::sauber : EndeArt::abriss, d.ruf,
                           empfang_codec_.load(std::memory_order_relaxed),
                           static_cast<double>(std::max<std::int64_t>(rahmen, 0)) * RAHMEN_DAUER_S};
    // A stream heard again replaces its own record; otherwise the oldest record goes.
    auto platz = std::find_if(beendete_.begin(), beendete_.end(),
                              [&](const auto& b) { return b && b->strom_id == d.strom_id; });
    if (platz == beendete_.end()) {
        platz = beendete_.begin() + static_cast<std::ptrdiff_t>(beendete_pos_);
        beendete_pos_ = (beendete_pos_ + 1) % beendete_.size();
    }
    *platz = Beendet{d.strom_id, d.letzte_folge, d.ende_bei.has_value()};
    laufend_.reset();
}

const Zitterpuffer::Beendet* Zitterpuffer::beendet(std::uint32_t strom_id) const {
    for (const auto& b : beendete_) {
        if (b && b->strom_id == strom_id) return &*b;
    }
    return nullptr;
}

std::optional<Bytes> Zitterpuffer::abholen(double jetzt) {
    if (!laufend_ || laufend_->puffer.empty()) return std::nullopt;
    Durchgang& d = *laufend_;
    if (!d.spielt) {
        // A short transmission that lost its end packet would never reach the prebuffer:
        // once the silence time has passed, it is played out as it is.
        const bool still = jetzt - d.letztes_paket > DURCHGANG_STILL_S;
        if (d.puffer.size() < VORHALT_RAHMEN && !d.ende_bei && !still) return std::nullopt;
        d.spielt = true;
        d.naechster = d.puffer.begin()->first;
    }
    if (d.puffer.size() > MAX_PUFFER_RAHMEN && !d.ende_bei) {
        ueberspringen(d.puffer.rbegin()->first - static_cast<std::int64_t>(VORHALT_RAHMEN) + 1);
    }
    // While playing, nothing below `naechster` is buffered.
    auto erstes = d.puffer.begin();
    if (const std::int64_t luecke = erstes->first - d.naechster; luecke > 0) {
        if (luecke <= static_cast<std::int64_t>(MAX_PUFFER_RAHMEN)) {
            ++d.naechster;
            verloren_.fetch_add(1, std::memory_order_relaxed);
            if (!d.letztes_haeppchen) return std::nullopt;
            verschleiert_.fetch_add(1, std::memory_order_relaxed);
            return d.letztes_haeppchen;
        }
        // A gap wider than the backlog limit is not bridged frame by frame: playback goes on
        // after it, as a cut of the backlog would have done had the missing pieces come.
        verloren_.fetch_add(static_cast<std::uint64_t>(luecke), std::memory_order_relaxed);
        d.naechster = erstes->first;
    }
    Bytes haeppchen = std::move(erstes->second);
    d.puffer.erase(erstes);
    ++d.naechster;
    d.letztes_haeppchen = haeppchen;
    return haeppchen;
}

std::optional<EndeArt> Zitterpuffer::ende_abholen() {
    auto ende = std::exchange(ende_, std::nullopt);
    if (!ende) return std::nullopt;
    return ende->art;
}

std::optional<Durchgangsende> Zitterpuffer::bericht_abholen() {
    return std::exchange(ende_, std::nullopt);
}

}  // namespace tolven::netz
