#include "reflektor/reflektor.hpp"

#include "netz/text.hpp"
#include "reflektor/sichtbar.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tolven::reflektor {

namespace {

struct CodecName {
    int kennung;
    std::string_view name;
};

constexpr std::array<CodecName, 3> CODEC_NAMEN{{
    {0, "PCM16"},
    {1, "Codec2-3200"},
    {2, "Opus-24k"},
}};

constexpr std::size_t TTL_STELLE = 10;

// Client information as the page may show it: no control characters, at most INFO_MAX_BYTE,
// never cut inside a character.
std::string info_text(const netz::Bytes& nutzlast) {
    std::string text = netz::ohne_steuerzeichen(
        std::string_view(reinterpret_cast<const char*>(nutzlast.data()), nutzlast.size()));
    if (text.size() > INFO_MAX_BYTE) {
        std::size_t ende = INFO_MAX_BYTE;
        while (ende > 0 && (static_cast<unsigned char>(text[ende]) & 0xC0) == 0x80) --ende;
        text.resize(ende);
    }
    return text;
}

Ende ende_nach_grund(std::string_view grund) {
    if (grund.empty()) return Ende::sauber;
    return grund == "Zeitlimit" ? Ende::zeitlimit : Ende::abriss;
}

std::string sekunden(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

}  // namespace

std::string codec_name(int kennung) {
    for (const auto& eintrag : CODEC_NAMEN) {
        if (eintrag.kennung == kennung) return std::string(eintrag.name);
    }
    return "Codec " + std::to_string(kennung);
}

bool Bremse::nehmen(double jetzt, double je_s, double stoss) {
    if (vorrat < 0.0) {
        vorrat = stoss;
        zuletzt = jetzt;
    }
    vorrat = std::min(stoss, vorrat + std::max(0.0, jetzt - zuletzt) * je_s);
    zuletzt = std::max(zuletzt, jetzt);
    if (vorrat < 1.0) return false;
    vorrat -= 1.0;
    return true;
}

Reflektor::Reflektor(Einstellungen e, Protokoll protokoll)
    : einst_(std::move(e)), protokoll_(std::move(protokoll)), zufall_(std::random_device{}()) {}

void Reflektor::_zeile(const std::string& text) const {
    if (protokoll_) protokoll_(text);
}

void Reflektor::empfangen(Adresse von, netz::ByteSicht roh, double jetzt, Ausgang& aus) {
    ++verkehr_.rein;
    if (roh.size() > DATAGRAMM_MAX_BYTE) {
        ++verkehr_.fehlerhaft;
        return;
    }
    const auto station = stationen_.find(von);
    const bool bekannt = station != stationen_.end();
    // The bucket is looked at before parsing, so a flooding station costs a lookup a datagram.
    if (bekannt && einst_.pakete_je_s > 0.0 &&
        !station->second.bremse.nehmen(jetzt, einst_.pakete_je_s, einst_.stoss_pakete)) {
        ++verkehr_.bremse;
        return;
    }
    const auto k = netz::entpacken(roh);
    if (!k) {
        ++verkehr_.fehlerhaft;
        return;
    }
    switch (k->typ) {
        case netz::TYP_LEBEN: _leben(von, *k, jetzt); break;
        case netz::TYP_SPRACHE:
            if (bekannt)
                _sprache(station->second, *k, roh, jetzt, aus);
            else
                ++verkehr_.unbekannt;
            break;
        default: ++verkehr_.fehlerhaft; break;
    }
}

void Reflektor::_leben(Adresse von, const netz::Kopf& k, double jetzt) {
    if (k.ruf.empty()) {
        ++verkehr_.fehlerhaft;
        return;
    }
    auto it = stationen_.find(von);
    if (it == stationen_.end()) {
        if (stationen_.size() >= einst_.stationen_max) {
            ++verkehr_.voll;
            return;
        }
        Station neu;
        neu.adresse = von;
        neu.ruf = k.ruf;
        neu.ruf_liste = fuer_liste(k.ruf);
        neu.ruf_zeile = netz::ohne_steuerzeichen(k.ruf);
        neu.info = info_text(k.nutzlast);
        neu.art = k.art;
        neu.zuletzt = jetzt;
        if (einst_.pakete_je_s > 0.0)
            neu.bremse.nehmen(jetzt, einst_.pakete_je_s, einst_.stoss_pakete);
        nach_alter_.push_back(von);
        neu.alter = std::prev(nach_alter_.end());
        Station& s = stationen_.emplace(von, std::move(neu)).first->second;
        _beitreten(s, k.kanal);
        _zeile("angemeldet " + s.ruf_zeile + " (" + netz::art_name(s.art) + ") auf Kanal " +
               std::to_string(s.kanal) + " von " + adresse_text(von));
        return;
    }
    Station& s = it->second;
    s.zuletzt = jetzt;
    nach_alter_.splice(nach_alter_.end(), nach_alter_, s.alter);
    if (k.ruf != s.ruf || k.art != s.art) {
        s.ruf = k.ruf;
        s.ruf_liste = fuer_liste(k.ruf);
        s.ruf_zeile = netz::ohne_steuerzeichen(k.ruf);
        s.art = k.art;
        _liste_faellig(s.kanal);
        ++stand_;
    }
    // Keepalives after a channel change (and a headless station's) carry none: the last stays.
    if (!k.nutzlast.empty()) {
        if (std::string info = info_text(k.nutzlast); info != s.info) {
            s.info = std::move(info);
            ++stand_;
        }
    }
    if (k.kanal != s.kanal) {
        const int alt = s.kanal;
        _verlassen(s);
        _beitreten(s, k.kanal);
        _zeile("Kanalwechsel " + s.ruf_zeile + " von Kanal " + std::to_string(alt) + " auf Kanal " +
               std::to_string(s.kanal));
    }
}

void Reflektor::_beitreten(Station& s, int kanal) {
    s.kanal = kanal;
    s.seit = s.zuletzt;
    Kanal& c = kanaele_[static_cast<std::size_t>(kanal)];
    c.mitglieder.push_back(s.adresse);
    _liste_faellig(kanal);
    ++stand_;
}

void Reflektor::_verlassen(Station& s) {
    Kanal& c = kanaele_[static_cast<std::size_t>(s.kanal)];
    std::erase(c.mitglieder, s.adresse);
    _liste_faellig(s.kanal);
    ++stand_;
    if (c.sprecher && c.sprecher->von == s.adresse) _freigeben(c, s.kanal, "Abriss");
    if (const auto echo = echos_.find(s.adresse); echo != echos_.end()) {
        // A station that has left the echo channel drops what would come back on it anyway.
        if (echo->second.stand() == Echo::Stand::aufnahme) _echo_zeile(s, echo->second);
        echos_.erase(echo);
    }
}

void Reflektor::_abmelden(Adresse a) {
    Station& s = stationen_.at(a);
    _zeile("abgemeldet " + s.ruf_zeile + " von Kanal " + std::to_string(s.kanal) + " (" +
           sekunden(ABMELDEN_S) + " ohne Lebenszeichen)");
    _verlassen(s);
    nach_alter_.erase(s.alter);
    stationen_.erase(a);
}

void Reflektor::_sprache(Station& s, const netz::Kopf& k, netz::ByteSicht roh, double jetzt,
                         Ausgang& aus) {
    if (k.kanal != s.kanal) {
        ++verkehr_.falscher_kanal;
        return;
    }
    const std::size_t n =
        k.rahmen_laenge != 0 ? k.rahmen_laenge : netz::nutzlast_je_codec(k.codec).value_or(0);
    if (k.ttl == 0 || k.strom_id == 0 || k.anzahl > netz::RAHMEN_JE_PAKET || n == 0) {
        ++verkehr_.fehlerhaft;
        return;
    }
    if (_ist_echo(s.kanal)) {
        _echo(s, k, n, jetzt, aus);
        return;
    }

    Kanal& c = kanaele_[static_cast<std::size_t>(s.kanal)];
    // The hold is judged at the packet's arrival, not only at the next look at the timers.
    if (c.sprecher) _ablaufen(c, s.kanal, jetzt);
    if (c.sprecher && c.sprecher->von != s.adresse) {
        ++verkehr_.besetzt;
        _besetzt(s, c.sprecher->ruf_liste, jetzt, aus);
        return;
    }
    if (k.strom_id == s.gesperrter_strom) {
        // Past the time limit: the station is told to stop, as it would be by a busy channel.
        ++verkehr_.besetzt;
        _besetzt(s, s.ruf_liste, jetzt, aus);
        return;
    }
    if (k.strom_id == s.beendeter_strom) {  // a straggler after its own end packet
        ++verkehr_.nachzuegler;
        return;
    }
    if (c.sprecher && c.sprecher->strom_id != k.strom_id) {
        // The same station starts anew; its last end packet went missing.
        _freigeben(c, s.kanal, "Abriss");
    }
    if (!c.sprecher) {
        c.sprecher =
            Durchgang{s.adresse, k.strom_id, jetzt, jetzt, k.codec, 0, s.ruf_zeile, s.ruf_liste};
        ++stand_;
    }

    Durchgang& d = *c.sprecher;
    d.letztes = jetzt;
    d.rahmen += std::min<std::size_t>(k.anzahl, k.nutzlast.size() / n);
    const Ausgang::Stueck stueck = aus.ablegen(roh);
    aus.zeiger(stueck)[TTL_STELLE] = static_cast<std::uint8_t>(k.ttl - 1);
    for (Adresse m : c.mitglieder) {
        if (m != s.adresse) aus.senden(m, stueck);
    }
    if (k.flags & netz::FLAG_ENDE) {
        s.beendeter_strom = k.strom_id;
        _freigeben(c, s.kanal, {});
    }
}

void Reflektor::_echo(Station& s, const netz::Kopf& k, std::size_t stueck_byte, double jetzt,
                      Ausgang& aus) {
    auto it = echos_.find(s.adresse);
    if (it != echos_.end() && it->second.strom_id() == k.strom_id) {
        it->second.aufnehmen(k, jetzt);
        return;
    }
    if (k.strom_id == s.echo_strom) {  // a straggler of a recording already played back
        ++verkehr_.nachzuegler;
        return;
    }
    if (it == echos_.end() && echos_.size() >= ECHO_PLAETZE) {
        ++verkehr_.besetzt;
        _besetzt(s, einst_.echo_ruf, jetzt, aus);
        return;
    }
    if (it != echos_.end()) {
        if (it->second.stand() == Echo::Stand::aufnahme) _echo_zeile(s, it->second);
        it->second.abbrechen(s.adresse, s.kanal, einst_.echo_ruf, aus);
        echos_.erase(it);
    }
    s.echo_strom = k.strom_id;
    echos_.emplace(s.adresse, Echo(k, stueck_byte, jetzt));
    ++verkehr_.echo_aufnahmen;
}

void Reflektor::_echo_zeile(const Station& s, const Echo& e) {
    const double dauer = static_cast<double>(e.rahmen()) * 0.02;
    zuletzt_.eintragen(Gehoert{s.ruf_zeile, s.kanal, e.codec(), dauer,
                               e.ende_kam() ? Ende::sauber : Ende::abriss, true, e.letztes(), {}});
    ++verkehr_.durchgaenge;
    ++stand_;
    _zeile("Durchgang " + s.ruf_zeile + " auf Kanal " + std::to_string(s.kanal) + ", " +
           codec_name(e.codec()) + ", " + sekunden(static_cast<double>(e.rahmen()) * 0.02) +
           ", Echo");
}

void Reflektor::_besetzt(Station& s, const std::string& sprecher_ruf, double jetzt, Ausgang& aus) {
    if (jetzt - s.besetzt_gemeldet < BESETZT_ABSTAND_S) return;
    s.besetzt_gemeldet = jetzt;
    aus.senden(s.adresse, netz::packen(netz::TYP_BESETZT, s.kanal, 0, 0, 0, 0, 0, sprecher_ruf));
}

void Reflektor::_freigeben(Kanal& c, int nummer, std::string_view grund) {
    const Durchgang& d = *c.sprecher;
    std::string zeile = "Durchgang " + d.ruf + " auf Kanal " + std::to_string(nummer) + ", " +
                        codec_name(d.codec) + ", " + sekunden(static_cast<double>(d.rahmen) * 0.02);
    if (!grund.empty()) {
        zeile += ", ";
        zeile += grund;
    }
    zuletzt_.eintragen(Gehoert{d.ruf, nummer, d.codec, static_cast<double>(d.rahmen) * 0.02,
                               ende_nach_grund(grund), false, d.letztes, {}});
    ++verkehr_.durchgaenge;
    ++stand_;
    c.sprecher.reset();
    _zeile(zeile);
}

void Reflektor::_liste_bauen(Kanal& c, int nummer) {
    std::string text;
    for (Adresse m : c.mitglieder) {
        const Station& s = stationen_.at(m);
        const std::string eintrag = s.ruf_liste + ':' + std::to_string(s.art);
        const std::size_t mit_komma = text.size() + (text.empty() ? 0 : 1) + eintrag.size();
        if (netz::KOPF_LAENGE + mit_komma > LISTE_MAX_BYTE) break;
        if (!text.empty()) text += ',';
        text += eintrag;
    }
    const netz::Bytes nutzlast(text.begin(), text.end());
    c.liste = netz::packen(netz::TYP_LISTE, nummer, 0, 0, 0, 0, 0, "", nutzlast);
}

void Reflektor::_liste_faellig(int nummer) {
    Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
    if (!c.liste_neu) neue_listen_.push_back(nummer);
    c.liste_neu = true;
}

void Reflektor::_liste_senden(Kanal& c, double jetzt, Ausgang& aus) {
    c.naechste_liste = jetzt + LISTE_WIEDERHOLEN_S;
    const Ausgang::Stueck stueck = aus.ablegen(c.liste);
    for (Adresse m : c.mitglieder) aus.senden(m, stueck);
}

void Reflektor::takt(double jetzt, Ausgang& aus) {
    _echos(jetzt, aus);
    if (jetzt >= naechste_pruefung_) {
        naechste_pruefung_ = jetzt + PRUEFEN_S;
        _pruefen(jetzt, aus);
    }
    // Lists of a changed membership go out at once, one per channel however many changes came.
    for (int nummer : neue_listen_) {
        Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (!c.liste_neu) continue;
        c.liste_neu = false;
        if (c.mitglieder.empty()) continue;
        _liste_bauen(c, nummer);
        _liste_senden(c, jetzt, aus);
    }
    neue_listen_.clear();
}

void Reflektor::_pruefen(double jetzt, Ausgang& aus) {
    while (!nach_alter_.empty() &&
           jetzt - stationen_.at(nach_alter_.front()).zuletzt >= ABMELDEN_S) {
        _abmelden(nach_alter_.front());
    }
    for (int nummer = 0; nummer < KANAELE; ++nummer) {
        Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (c.sprecher) _ablaufen(c, nummer, jetzt);
        if (!c.liste_neu && !c.mitglieder.empty() && jetzt >= c.naechste_liste)
            _liste_senden(c, jetzt, aus);
    }
}

void Reflektor::_ablaufen(Kanal& c, int nummer, double jetzt) {
    if (jetzt - c.sprecher->beginn > SPRECHER_MAX_S) {
        if (auto s = stationen_.find(c.sprecher->von); s != stationen_.end()) {
            s->second.gesperrter_strom = c.sprecher->strom_id;
        }
        _freigeben(c, nummer, "Zeitlimit");
    } else if (jetzt - c.sprecher->letztes >= SPRECHER_STILL_S) {
        _freigeben(c, nummer, "Abriss");
    }
}

void Reflektor::_echos(double jetzt, Ausgang& aus) {
    for (auto it = echos_.begin(); it != echos_.end();) {
        const Station& s = stationen_.at(it->first);
        Echo& e = it->second;
        const bool nahm_auf = e.stand() == Echo::Stand::aufnahme;
        std::uint32_t neue_id = 0;
        if (nahm_auf) {
            std::uniform_int_distribution<std::uint32_t> verteilung(1, 0xFFFFFFFFu);
            do neue_id = verteilung(zufall_);
            while (neue_id == e.strom_id());
        }
        e.takt(jetzt, s.adresse, s.kanal, einst_.echo_ruf, neue_id, aus);
        if (nahm_auf && e.stand() != Echo::Stand::aufnahme) _echo_zeile(s, e);
        it = e.stand() == Echo::Stand::fertig ? echos_.erase(it) : std::next(it);
    }
}

}  // namespace tolven::reflektor

namespace tolven::reflektor {

void Reflektor::lage_fuellen(Lage& lage) const {
    lage.kanaele.clear();
    lage.stationen = stationen_.size();
    std::size_t gelistet = 0;
    for (int nummer = 0; nummer < KANAELE; ++nummer) {
        const Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (c.mitglieder.empty()) continue;
        KanalBild& bild = lage.kanaele.emplace_back();
        bild.kanal = nummer;
        bild.stationen = c.mitglieder.size();
        for (Adresse m : c.mitglieder) {
            if (gelistet >= LAGE_STATIONEN_MAX) break;
            const Station& s = stationen_.at(m);
            bild.gelistet.push_back(StationBild{s.ruf_zeile, s.art, s.info, s.seit});
            ++gelistet;
        }
        if (c.sprecher) bild.sprecher = SprecherBild{c.sprecher->ruf, c.sprecher->codec, c.sprecher->beginn};
    }
    lage.zuletzt = zuletzt_.liste();
}

std::size_t Reflektor::sprechende_kanaele() const {
    return static_cast<std::size_t>(
        std::count_if(kanaele_.begin(), kanaele_.end(), [](const Kanal& c) { return c.sprecher.has_value(); }));
}

}  // namespace tolven::reflektor
