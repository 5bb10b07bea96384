/*
 * Records one station's stream on the echo channel and plays it back. aufnehmen stores each piece
 * under its frame number. takt switches to playback after the pause and releases packets on a
 * fixed grid. _paket packs up to RAHMEN_JE_PAKET recorded pieces into each outgoing packet. The
 * state runs aufnahme, wiedergabe, fertig; abbrechen jumps to fertig from any state.
 */
#include "reflektor/echo.hpp"

namespace tolven::reflektor {

Echo::Echo(const netz::Kopf& erstes, std::size_t stueck_byte, double jetzt)
    : strom_id_(erstes.strom_id),
      codec_(erstes.codec),
      stueck_byte_(stueck_byte),
      beginn_(jetzt),
      letztes_(jetzt) {
    // The first packet is recorded like every later one.
    aufnehmen(erstes, jetzt);
}

void Echo::aufnehmen(const netz::Kopf& k, double jetzt) {
    if (stand_ != Stand::aufnahme || ende_kam_ || jetzt - beginn_ >= ECHO_AUFNAHME_MAX_S ||
        k.strom_id != strom_id_ || k.codec != codec_)
        return;
    // The piece length comes from the header, or from the codec when the header gives 0. A
    // mismatch with the recording's length drops the whole packet.
    const std::size_t n =
        k.rahmen_laenge != 0 ? k.rahmen_laenge : netz::nutzlast_je_codec(k.codec).value_or(0);
    if (n != stueck_byte_) return;
    letztes_ = jetzt;
    if (k.flags & netz::FLAG_ENDE) ende_kam_ = true;
    // A count larger than the payload holds is cut: anzahl 3 with 100 bytes of 40-byte pieces
    // records 2.
    const std::size_t zahl = std::min<std::size_t>(k.anzahl, k.nutzlast.size() / n);
    for (std::size_t i = 0; i < zahl; ++i) {
        // With three pieces a packet, folge 5 places its pieces at frames 15, 16 and 17. A packet
        // that arrives late or twice lands in the same places.
        const std::size_t nummer = std::size_t{k.folge} * netz::RAHMEN_JE_PAKET + i;
        if (nummer >= ECHO_RAHMEN_MAX) break;
        if (aufnahme_.size() <= nummer) aufnahme_.resize(nummer + 1);
        netz::Bytes& platz = aufnahme_[nummer];
        // Only the first fill of a slot counts, so a repeated packet does not raise gezaehlt_.
        if (platz.empty()) ++gezaehlt_;
        const auto anfang = k.nutzlast.begin() + static_cast<std::ptrdiff_t>(i * n);
        platz.assign(anfang, anfang + static_cast<std::ptrdiff_t>(n));
    }
}

void Echo::takt(double jetzt, Adresse ziel, int kanal, const std::string& ruf,
                std::uint32_t neue_id, Ausgang& aus) {
    if (stand_ == Stand::aufnahme) {
        if (jetzt - letztes_ < ECHO_PAUSE_S) return;
        // Nothing was recorded: the turn ends without sending anything.
        if (gezaehlt_ == 0) {
            stand_ = Stand::fertig;
            return;
        }
        stand_ = Stand::wiedergabe;
        wiedergabe_id_ = neue_id;
        wiedergabe_beginn_ = jetzt;
    }
    // Packets keep their places on the 60 ms grid; after a stall the ones due go out at once.
    while (stand_ == Stand::wiedergabe &&
           jetzt >= wiedergabe_beginn_ + folge_ * ECHO_PAKET_ABSTAND_S) {
        _paket(ziel, kanal, ruf, aus);
    }
}

void Echo::_paket(Adresse ziel, int kanal, const std::string& ruf, Ausgang& aus) {
    sammler_.clear();
    int anzahl = 0;
    while (anzahl < netz::RAHMEN_JE_PAKET && naechster_rahmen_ < aufnahme_.size()) {
        const netz::Bytes& stueck = aufnahme_[naechster_rahmen_++];
        // Missing frames are skipped, not sent as silence.
        if (stueck.empty()) continue;
        sammler_.insert(sammler_.end(), stueck.begin(), stueck.end());
        ++anzahl;
    }
    // As a station sends: three pieces a packet, and the 0 to 2 left over with the end flag.
    const bool letztes = anzahl < netz::RAHMEN_JE_PAKET;
    // The first packet carries the start flag. A recording of exactly six pieces sends two full
    // packets and then an empty one that carries the end flag.
    int flags = folge_ == 0 ? netz::FLAG_ANFANG : 0;
    if (letztes) flags |= netz::FLAG_ENDE;
    aus.senden(ziel, netz::packen(netz::TYP_SPRACHE, kanal, codec_, flags, anzahl, wiedergabe_id_,
                                  folge_, ruf, sammler_, netz::TTL_VORGABE,
                                  static_cast<int>(stueck_byte_), netz::ART_REPEATER));
    ++folge_;
    if (letztes) stand_ = Stand::fertig;
}

void Echo::abbrechen(Adresse ziel, int kanal, const std::string& ruf, Ausgang& aus) {
    if (stand_ == Stand::wiedergabe) {
        // A bare end packet with no pieces, under the playback's id and its next sequence number.
        aus.senden(ziel, netz::packen(netz::TYP_SPRACHE, kanal, codec_, netz::FLAG_ENDE, 0,
                                      wiedergabe_id_, folge_, ruf, {}, netz::TTL_VORGABE,
                                      static_cast<int>(stueck_byte_), netz::ART_REPEATER));
    }
    stand_ = Stand::fertig;
}

}  // namespace tolven::reflektor
