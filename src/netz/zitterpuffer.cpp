#include "netz/zitterpuffer.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tolven::netz {

namespace {

constexpr double LANGE_HER = -std::numeric_limits<double>::infinity();
constexpr std::int64_t KEIN_BODEN = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::string_view ende_text(EndeArt art) { return art == EndeArt::sauber ? "sauber" : "abriss"; }

std::int64_t Zitterpuffer::folge_entfalten(std::uint16_t folge) const {
    const auto abstand = static_cast<std::int16_t>(folge - static_cast<std::uint16_t>(letzte_folge_));
    return letzte_folge_ + abstand;
}

void Zitterpuffer::sprache(const Kopf& k, double jetzt) {
    std::int64_t folge = k.folge;
    if (!empfang_strom_ || *empfang_strom_ != k.strom_id) {
        if (std::find(fruehere_.begin(), fruehere_.end(), k.strom_id) != fruehere_.end()) return;
        if (vorgaenger_ && vorgaenger_->strom_id == k.strom_id) {
            // A late copy of the transmission that has already ended. Only after a silence end
            // may it go on, and then only with frames that were not yet due.
            if (empfang_strom_ || !vorgaenger_->fortsetzbar) return;
            letzte_folge_ = vorgaenger_->letzte_folge;
            folge = folge_entfalten(k.folge);
            const auto anzahl = static_cast<std::int64_t>(rahmen_teilen(k).size());
            if (anzahl == 0 || folge * RAHMEN_JE_PAKET + anzahl - 1 < vorgaenger_->naechster) return;
        }
        if (empfang_strom_) {
            // Cut off by another stream: this transmission, too, gets its one end report.
            ende_art_ = strom_ende_ ? EndeArt::sauber : EndeArt::abriss;
            vorgaenger_setzen({*empfang_strom_, false, 0, 0});
        }
        const bool fortsetzung = vorgaenger_ && vorgaenger_->strom_id == k.strom_id;
        wechsel_ = k.ruf != sprecher_zuletzt_;
        sprecher_zuletzt_ = k.ruf;
        sprecher_ = k.ruf;
        empfang_strom_ = k.strom_id;
        puffer_.clear();
        naechster_ = 0;
        spielt_ = false;
        strom_ende_ = false;
        letztes_haeppchen_.reset();
        boden_ = fortsetzung ? vorgaenger_->naechster : KEIN_BODEN;
        letzte_folge_ = folge;
    } else {
        folge = folge_entfalten(k.folge);
    }
    letzte_folge_ = std::max(letzte_folge_, folge);
    empfang_letztes_ = jetzt;
    empfang_codec_.store(k.codec, std::memory_order_relaxed);

    auto stuecke = rahmen_teilen(k);
    for (std::size_t i = 0; i < stuecke.size(); ++i) {
        const std::int64_t nummer = folge * RAHMEN_JE_PAKET + static_cast<std::int64_t>(i);
        // Frames already passed over would never be handed out and would keep the buffer
        // from running dry, so late and repeated pieces go no further.
        if (nummer < boden_ || (spielt_ && nummer < naechster_)) continue;
        puffer_[nummer] = std::move(stuecke[i]);
    }
    if (k.flags & FLAG_ENDE) {
        strom_ende_ = true;
        empfang_letztes_ = LANGE_HER;
    }
}

void Zitterpuffer::durchgang_pruefen(double jetzt) {
    if (!sprecher_) return;
    if (jetzt - empfang_letztes_ > DURCHGANG_STILL_S && puffer_.empty()) {
        ende_art_ = strom_ende_ ? EndeArt::sauber : EndeArt::abriss;
        vorgaenger_setzen({*empfang_strom_, !strom_ende_, std::max(naechster_, boden_), letzte_folge_});
        sprecher_.reset();
        empfang_strom_.reset();
        spielt_ = false;
    }
}

void Zitterpuffer::vorgaenger_setzen(const Vorgaenger& v) {
    if (vorgaenger_ && vorgaenger_->strom_id != v.strom_id) {
        fruehere_.push_back(vorgaenger_->strom_id);
        if (fruehere_.size() > FRUEHERE_MERKEN) fruehere_.pop_front();
    }
    vorgaenger_ = v;
}

std::optional<Bytes> Zitterpuffer::abholen(double jetzt) {
    if (!spielt_) {
        if (puffer_.empty()) return std::nullopt;
        // A short transmission that lost its end packet would never reach the prebuffer:
        // once the silence time has passed, it is played out as it is.
        const bool still = jetzt - empfang_letztes_ > DURCHGANG_STILL_S;
        if (puffer_.size() < VORHALT_RAHMEN && !strom_ende_ && !still) return std::nullopt;
        spielt_ = true;
        naechster_ = puffer_.begin()->first;
    }
    if (puffer_.size() > MAX_PUFFER_RAHMEN && !strom_ende_) {
        const std::int64_t ziel = puffer_.rbegin()->first - static_cast<std::int64_t>(VORHALT_RAHMEN) + 1;
        if (ziel > naechster_) {
            uebersprungen_.fetch_add(static_cast<std::uint64_t>(ziel - naechster_), std::memory_order_relaxed);
            puffer_.erase(puffer_.begin(), puffer_.lower_bound(ziel));
            naechster_ = ziel;
        }
    }
    if (auto it = puffer_.find(naechster_); it != puffer_.end()) {
        Bytes haeppchen = std::move(it->second);
        puffer_.erase(it);
        ++naechster_;
        letztes_haeppchen_ = haeppchen;
        return haeppchen;
    }
    if (!puffer_.empty() && puffer_.rbegin()->first > naechster_) {
        ++naechster_;
        verloren_.fetch_add(1, std::memory_order_relaxed);
        if (letztes_haeppchen_) {
            verschleiert_.fetch_add(1, std::memory_order_relaxed);
            return letztes_haeppchen_;
        }
    }
    return std::nullopt;
}

std::optional<EndeArt> Zitterpuffer::ende_abholen() { return std::exchange(ende_art_, std::nullopt); }

}  // namespace tolven::netz
