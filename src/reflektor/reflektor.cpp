#include "reflektor/reflektor.hpp"

#include "netz/text.hpp"
#include "reflektor/sichtbar.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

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

std::string sekunden(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

bool in_schleife(std::uint32_t ip) { return (ip >> 24) == 127; }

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

}  // namespace

std::string codec_name(int kennung) {
    for (const auto& eintrag : CODEC_NAMEN) {
        if (eintrag.kennung == kennung) return std::string(eintrag.name);
    }
    return "Codec " + std::to_string(kennung);
}

bool moegliche_quelle(Adresse a) {
    const std::uint32_t ip = ipv4_von(a);
    // 0.0.0.0/8 is "this host" and never a sender; 224/4 multicast; 240/4 reserved, with the
    // broadcast address 255.255.255.255.
    return port_von(a) != 0 && (ip >> 24) != 0 && (ip >> 28) != 0xE && (ip >> 28) != 0xF;
}

std::optional<AusgangsGrenze> ausgangs_grenze(const Einstellungen& e) {
    if (e.pakete_je_s <= 0.0) return std::nullopt;
    const double pakete = e.pakete_je_s * static_cast<double>(e.stationen_max);
    return AusgangsGrenze{pakete, pakete * AUSGANG_MITTEL_BYTE};
}

bool Bremse::nehmen(double jetzt, double je_s, double stoss, double menge) {
    if (vorrat < 0.0) {
        vorrat = stoss;
        zuletzt = jetzt;
    }
    vorrat = std::min(stoss, vorrat + std::max(0.0, jetzt - zuletzt) * je_s);
    zuletzt = std::max(zuletzt, jetzt);
    if (vorrat < menge) return false;
    vorrat -= menge;
    return true;
}

Reflektor::Reflektor(Einstellungen e, Protokoll protokoll)
    : einst_(std::move(e)),
      protokoll_(std::move(protokoll)),
      grenze_(ausgangs_grenze(einst_)),
      fremd_(FREMD_EIMER),
      anmeldung_(FREMD_EIMER),
      eigene_liste_je_ip_(FREMD_EIMER, -1e300),
      zufall_(std::random_device{}()) {}

void Reflektor::_zeile(const std::string& text, double jetzt, Station* s) {
    if (!protokoll_) return;
    // A station that hops channels or signs on over and over gets a few lines, not a flood.
    if ((s && !s->zeilen.nehmen(jetzt, 1.0 / ZEILE_ABSTAND_S, ZEILEN_STOSS)) ||
        !zeilen_.nehmen(jetzt, ZEILEN_JE_S, ZEILEN_JE_S)) {
        ++zaehler_.zeilen;
        return;
    }
    protokoll_(text);
}

Bremse& Reflektor::_fremd(Adresse von) {
    // A shared bucket only means two addresses share a budget, never that memory grows.
    return fremd_[streuen(ipv4_von(von), 0) % FREMD_EIMER];
}

Bremse& Reflektor::_anmeldung(Adresse von) {
    return anmeldung_[streuen(ipv4_von(von), 1) % FREMD_EIMER];
}

void Reflektor::empfangen(Adresse von, netz::ByteSicht roh, double jetzt, Ausgang& aus) {
    ++verkehr_.rein;
    if (roh.size() > DATAGRAMM_MAX_BYTE) {
        ++verkehr_.fehlerhaft;
        return;
    }
    const bool eigene = std::any_of(eigene_.begin(), eigene_.end(), [von](Adresse e) {
        return e == von || (port_von(e) == port_von(von) && in_schleife(ipv4_von(e)) &&
                            in_schleife(ipv4_von(von)));
    });
    const bool rundruf =
        std::find(rundrufe_.begin(), rundrufe_.end(), ipv4_von(von)) != rundrufe_.end();
    if (eigene || rundruf || !moegliche_quelle(von)) {
        ++zaehler_.unmoeglich;
        ++verkehr_.unmoeglich;
        return;
    }
    // Parsing is cheap and comes first: only a signed-on station's keepalives and its voice
    // under its own identity draw on its bucket, so junk forged from its address cannot
    // starve its voice. Everything else draws on its address's bucket.
    const auto k = netz::entpacken(roh);
    const auto station = stationen_.find(von);
    Station* s = station != stationen_.end() ? &station->second : nullptr;
    const bool eigen = s && k &&
                       ((k->typ == netz::TYP_LEBEN && !k->ruf.empty()) ||
                        (k->typ == netz::TYP_SPRACHE && k->ruf == s->ruf && k->art == s->art));
    if (einst_.pakete_je_s > 0.0) {
        Bremse& b = eigen ? s->bremse : _fremd(von);
        const bool anmeldung = !s && k && k->typ == netz::TYP_LEBEN && !k->ruf.empty();
        if (!b.nehmen(jetzt, einst_.pakete_je_s, einst_.stoss_pakete) &&
            !(anmeldung && _anmeldung(von).nehmen(jetzt, ANMELDUNG_JE_S, ANMELDUNG_STOSS))) {
            if (!eigen) ++zaehler_.fremd_gebremst;
            ++verkehr_.bremse;
            return;
        }
    }
    if (!k) {
        ++verkehr_.fehlerhaft;
        return;
    }
    if (eigen) s->rein_byte += roh.size();
    switch (k->typ) {
        case netz::TYP_LEBEN: _leben(von, *k, jetzt, aus); break;
        case netz::TYP_SPRACHE:
            if (!s) {
                ++verkehr_.unbekannt;
                break;
            }
            // Listeners show the packet's callsign as the speaker's: it must be the sign-on's.
            if (!eigen) {
                ++zaehler_.falscher_ruf;
                ++verkehr_.falscher_ruf;
                break;
            }
            _sprache(*s, *k, roh, jetzt, aus);
            break;
        default: ++verkehr_.fehlerhaft; break;
    }
}

bool Reflektor::_platz_fuer(Adresse von, const netz::Kopf& k, double jetzt) {
    if (const auto gleiche = je_adresse_.find(ipv4_von(von)); gleiche != je_adresse_.end()) {
        // The same callsign again from the same address is that station back with a new
        // port (a restart, a NAT that moved it): the old entry goes at once.
        // It signs on anew, under every limit like any newcomer.
        const auto alt = std::find_if(gleiche->second.begin(), gleiche->second.end(),
                                      [&](Adresse a) { return stationen_.at(a).ruf == k.ruf; });
        if (alt != gleiche->second.end()) {
            _abmelden(*alt, "neu angemeldet von " + adresse_text(von), jetzt);
        } else if (gleiche->second.size() >= einst_.stationen_je_adresse) {
            ++zaehler_.adresse_voll;
            return false;
        }
    }
    if (kanaele_[static_cast<std::size_t>(k.kanal)].mitglieder.size() >= einst_.kanal_max) {
        ++zaehler_.kanal_voll;
        return false;
    }
    if (stationen_.size() < einst_.stationen_max) return true;
    // A full table: forged sign-ons from many addresses cannot be told from real ones, so the
    // newcomer takes the place of the station heard least recently, if it has missed its
    // keepalives. A real station keeping its 5 s interval is never taken. Only the oldest is
    // looked at: a refusal costs the same however full the table is.
    if (!nach_alter_.empty()) {
        const Station& alt = stationen_.at(nach_alter_.front());
        if (jetzt - alt.zuletzt >= (alt.sprach ? ERSETZBAR_SPRECHER_NACH_S : ERSETZBAR_NACH_S)) {
            ++zaehler_.ersetzt;
            _abmelden(nach_alter_.front(), "ersetzt, Tabelle voll", jetzt);
            return true;
        }
    }
    ++zaehler_.tabelle_voll;
    return false;
}

void Reflektor::_leben(Adresse von, const netz::Kopf& k, double jetzt, Ausgang& aus) {
    if (k.ruf.empty()) {
        ++verkehr_.fehlerhaft;
        return;
    }
    auto it = stationen_.find(von);
    if (it == stationen_.end()) {
        if (!_platz_fuer(von, k, jetzt)) {
            ++verkehr_.voll;
            return;
        }
        Station neu;
        neu.adresse = von;
        neu.angemeldet = jetzt;
        neu.ruf = k.ruf;
        neu.ruf_liste = fuer_liste(k.ruf);
        neu.ruf_zeile = netz::ohne_steuerzeichen(k.ruf);
        neu.info = info_text(k.nutzlast);
        neu.art = k.art;
        neu.zuletzt = jetzt;
        neu.liste_ausgeloest = jetzt;
        neu.rein_byte = netz::KOPF_LAENGE + k.nutzlast.size();
        neu.bestaetigt = in_schleife(ipv4_von(von));
        if (einst_.pakete_je_s > 0.0)
            neu.bremse.nehmen(jetzt, einst_.pakete_je_s, einst_.stoss_pakete);
        nach_alter_.push_back(von);
        neu.alter = std::prev(nach_alter_.end());
        je_adresse_[ipv4_von(von)].push_back(von);
        Station& s = stationen_.emplace(von, std::move(neu)).first->second;
        _beitreten(s, k.kanal, jetzt, aus, true);
        _zeile("angemeldet " + s.ruf_zeile + " (" + netz::art_name(s.art) + ") auf Kanal " +
                   std::to_string(s.kanal) + " von " + adresse_text(von),
               jetzt, &s);
        return;
    }
    Station& s = it->second;
    if (k.ruf != s.ruf) {
        // Another callsign is another station: the old one signs off and the new one signs on,
        // under every limit and hold anew. What the address has earned and spent goes with it.
        const Station alt = s;
        _abmelden(von, "neu angemeldet als " + netz::ohne_steuerzeichen(k.ruf), jetzt);
        _leben(von, k, jetzt, aus);
        if (auto neu = stationen_.find(von); neu != stationen_.end()) {
            Station& n = neu->second;
            if (alt.bestaetigt) _bestaetigen(n);
            n.angemeldet = alt.angemeldet;
            n.rein_byte = alt.rein_byte;
            n.raus_byte = alt.raus_byte;
            n.bremse = alt.bremse;
            n.zeilen = alt.zeilen;
            n.eigene_liste = alt.eigene_liste;
            n.liste_ausgeloest = alt.liste_ausgeloest;
        }
        return;
    }
    s.zuletzt = jetzt;
    nach_alter_.splice(nach_alter_.end(), nach_alter_, s.alter);
    if (!s.bestaetigt && jetzt - s.angemeldet >= BESTAETIGT_NACH_S) {
        _bestaetigen(s);
        if (std::exchange(s.liste_offen, false)) {
            Kanal& c = kanaele_[static_cast<std::size_t>(s.kanal)];
            if (c.liste_alt) _liste_bauen(c, s.kanal);
            _raus(s, c.liste, jetzt, aus);
        }
    }
    if (k.art != s.art) {
        // Shown with the channel's next regular list: a station flipping its kind at the
        // per-source rate must not send a list to every member each time.
        s.art = k.art;
        kanaele_[static_cast<std::size_t>(s.kanal)].liste_alt = true;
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
        if (kanaele_[static_cast<std::size_t>(k.kanal)].mitglieder.size() >= einst_.kanal_max) {
            // It stays where it is.
            ++zaehler_.kanal_voll;
            ++verkehr_.voll;
            return;
        }
        const bool liste = jetzt - s.liste_ausgeloest >= LISTE_WIEDERHOLEN_S;
        if (liste) s.liste_ausgeloest = jetzt;
        _verlassen(s, jetzt, liste);
        _beitreten(s, k.kanal, jetzt, aus, liste);
        _zeile("Kanalwechsel " + s.ruf_zeile + " von Kanal " + std::to_string(alt) + " auf Kanal " +
                   std::to_string(s.kanal),
               jetzt, &s);
    }
}

void Reflektor::_liste_aendern(int nummer, bool senden) {
    Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
    c.liste_alt = true;
    if (!senden || c.aenderung) return;
    c.aenderung = true;
    neue_listen_.push_back(nummer);
}

void Reflektor::_beitreten(Station& s, int kanal, double jetzt, Ausgang& aus, bool liste) {
    s.kanal = kanal;
    s.seit = jetzt;
    Kanal& c = kanaele_[static_cast<std::size_t>(kanal)];
    c.mitglieder.push_back(s.adresse);
    if (!s.bestaetigt) ++c.unbestaetigt;
    _liste_aendern(kanal, liste);
    ++stand_;
    if (!c.abonniert && _im_netz(kanal)) {
        bruecke_->abonnieren(kanal, true);
        c.abonniert = true;
    }
    // The newcomer sees who is there at once, unless the channel's own list goes now anyway.
    // An address not yet confirmed that signs on from ever new ports gets no more lists than
    // one station would.
    const bool geht_gleich = c.aenderung && jetzt >= c.aenderung_frei;
    double& je_ip = eigene_liste_je_ip_[streuen(ipv4_von(s.adresse), 0) % FREMD_EIMER];
    if (geht_gleich || jetzt - s.eigene_liste < EIGENE_LISTE_ABSTAND_S ||
        (!s.bestaetigt && jetzt - je_ip < EIGENE_LISTE_ABSTAND_S))
        return;
    s.eigene_liste = jetzt;
    if (!s.bestaetigt) je_ip = jetzt;
    if (c.liste_alt) _liste_bauen(c, kanal);
    if (!_raus(s, c.liste, jetzt, aus) && !s.bestaetigt) s.liste_offen = true;
}

void Reflektor::_verlassen(Station& s, double jetzt, bool liste) {
    Kanal& c = kanaele_[static_cast<std::size_t>(s.kanal)];
    std::erase(c.mitglieder, s.adresse);
    if (!s.bestaetigt) --c.unbestaetigt;
    _liste_aendern(s.kanal, liste);
    ++stand_;
    if (c.sprecher && !c.sprecher->fern && c.sprecher->von == s.adresse)
        _freigeben(c, s.kanal, "Abriss", jetzt);
    if (c.mitglieder.empty() && _im_netz(s.kanal)) {
        // Nobody here listens any more: what comes from the net goes nowhere from now on, and
        // the net hears it with the channel's next list step (_pruefen).
        c.leer_seit = jetzt;
        fern_listen_.vergessen(s.kanal);
        if (c.sprecher) _freigeben(c, s.kanal, {}, jetzt);
    }
    if (const auto echo = echos_.find(s.adresse); echo != echos_.end()) {
        // A station that has left the echo channel drops what would come back on it anyway.
        if (echo->second.stand() == Echo::Stand::aufnahme) _echo_zeile(s, echo->second, jetzt);
        echos_.erase(echo);
    }
}

void Reflektor::_abmelden(Adresse a, const std::string& grund, double jetzt) {
    Station& s = stationen_.at(a);
    _zeile(
        "abgemeldet " + s.ruf_zeile + " von Kanal " + std::to_string(s.kanal) + " (" + grund + ")",
        jetzt, &s);
    _verlassen(s, jetzt, true);
    nach_alter_.erase(s.alter);
    const auto gleiche = je_adresse_.find(ipv4_von(a));
    std::erase(gleiche->second, a);
    if (gleiche->second.empty()) je_adresse_.erase(gleiche);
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
    const std::size_t rahmen = std::min<std::size_t>(k.anzahl, k.nutzlast.size() / n);
    const bool ende = (k.flags & netz::FLAG_ENDE) != 0;
    // A packet without a frame carries nothing but, as the last one of a transmission, its end.
    if (rahmen == 0 && !ende) {
        ++verkehr_.fehlerhaft;
        return;
    }
    if (_ist_echo(s.kanal)) {
        _echo(s, k, n, rahmen, jetzt, aus);
        return;
    }

    Kanal& c = kanaele_[static_cast<std::size_t>(s.kanal)];
    // The hold is judged at the packet's arrival, not only at the next look at the timers.
    if (c.sprecher) _ablaufen(c, s.kanal, jetzt);
    if (k.strom_id != s.rang_strom) {
        s.rang_strom = k.strom_id;
        s.rang_beginn_ms = wanduhr_ ? wanduhr_(jetzt) : 0;
    }
    if (k.strom_id == s.verdraengter_strom) {
        // It gave way to an earlier start elsewhere in the net: told to stop, as by a busy
        // channel, and taken no further.
        const bool fremder = c.sprecher && (c.sprecher->fern || c.sprecher->von != s.adresse);
        _besetzt(s, fremder ? c.sprecher->ruf_liste : s.ruf_liste, jetzt, aus);
        return;
    }
    if (c.sprecher && c.sprecher->fern) {
        // Across the net the earlier start holds the channel, whoever was heard here first.
        if (rahmen == 0) return;
        if (!geht_vor(Rang{s.rang_beginn_ms, k.strom_id, bruecke_->name()}, _rang(*c.sprecher))) {
            _besetzt(s, c.sprecher->ruf_liste, jetzt, aus);
            return;
        }
        _verdraengen(c, s.kanal, s.ruf_liste, jetzt, aus);
    }
    if (c.sprecher && c.sprecher->von != s.adresse) {
        ++verkehr_.besetzt;
        _besetzt(s, c.sprecher->ruf_liste, jetzt, aus);
        return;
    }
    const auto halt = halte_.find(_halt_schluessel(s.adresse, s.kanal));
    if (halt != halte_.end() && jetzt < halt->second.gesperrt_bis) {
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
        _freigeben(c, s.kanal, "Abriss", jetzt);
    }
    if (!c.sprecher) {
        if (rahmen == 0) {  // an empty end packet ends a transmission, it starts none
            ++verkehr_.nachzuegler;
            return;
        }
        if (halt == halte_.end() && halte_.size() >= HALTE_MAX) {
            ++verkehr_.besetzt;
            _besetzt(s, s.ruf_liste, jetzt, aus);
            return;
        }
        // A new stream right after the last one continues the hold, so fresh stream ids do
        // not reset its time limit.
        Halt& h =
            halt != halte_.end() ? halt->second : halte_[_halt_schluessel(s.adresse, s.kanal)];
        if (jetzt - h.ende >= HALT_LUECKE_S) h.beginn = jetzt;
        c.sprecher = Durchgang{s.adresse,   k.strom_id,  h.beginn, jetzt, k.codec,         0,
                               s.ruf_zeile, s.ruf_liste, false,    {},    s.rang_beginn_ms};
        ++stand_;
        if (jetzt - h.beginn > SPRECHER_MAX_S) {
            ++verkehr_.besetzt;
            _ablaufen(c, s.kanal, jetzt);
            _besetzt(s, s.ruf_liste, jetzt, aus);
            return;
        }
    }

    Durchgang& d = *c.sprecher;
    d.letztes = jetzt;
    d.rahmen += rahmen;
    halte_[_halt_schluessel(s.adresse, s.kanal)].ende = jetzt;
    s.sprach = true;
    const Ausgang::Stueck stueck = aus.ablegen(roh);
    aus.zeiger(stueck)[TTL_STELLE] = static_cast<std::uint8_t>(k.ttl - 1);
    _an_alle(c, stueck, jetzt, aus, s.adresse);
    if (_im_netz(s.kanal))
        bruecke_->sprache(s.kanal, netz::ByteSicht(aus.zeiger(stueck), stueck.laenge), d.beginn_ms);
    if (ende) {
        s.beendeter_strom = k.strom_id;
        _freigeben(c, s.kanal, {}, jetzt);
    }
}

void Reflektor::_echo(Station& s, const netz::Kopf& k, std::size_t stueck_byte, std::size_t rahmen,
                      double jetzt, Ausgang& aus) {
    auto it = echos_.find(s.adresse);
    if (it != echos_.end() && it->second.strom_id() == k.strom_id) {
        it->second.aufnehmen(k, jetzt);
        return;
    }
    if (k.strom_id == s.echo_strom || rahmen == 0) {  // a straggler, or nothing to record
        ++verkehr_.nachzuegler;
        return;
    }
    if (it == echos_.end()) {
        // One slot per address: the slots are few, and a host with many ports must not take them.
        const std::uint32_t ip = ipv4_von(s.adresse);
        const bool nachbar = std::any_of(echos_.begin(), echos_.end(),
                                         [ip](const auto& e) { return ipv4_von(e.first) == ip; });
        if (nachbar || echos_.size() >= ECHO_PLAETZE) {
            ++verkehr_.besetzt;
            _besetzt(s, einst_.echo_ruf, jetzt, aus);
            return;
        }
    }
    if (it != echos_.end()) {
        if (it->second.stand() == Echo::Stand::aufnahme) _echo_zeile(s, it->second, jetzt);
        it->second.abbrechen(s.adresse, s.kanal, einst_.echo_ruf, aus);
        echos_.erase(it);
    }
    s.echo_strom = k.strom_id;
    s.sprach = true;
    echos_.emplace(s.adresse, Echo(k, stueck_byte, jetzt));
    ++verkehr_.echo_aufnahmen;
}

void Reflektor::_echo_zeile(Station& s, const Echo& e, double jetzt) {
    zuletzt_.eintragen(Gehoert{s.ruf_zeile,
                               s.kanal,
                               e.codec(),
                               static_cast<double>(e.rahmen()) * 0.02,
                               e.ende_kam() ? Ende::sauber : Ende::abriss,
                               true,
                               e.letztes(),
                               {}});
    ++verkehr_.durchgaenge;
    ++stand_;
    _zeile("Durchgang " + s.ruf_zeile + " auf Kanal " + std::to_string(s.kanal) + ", " +
               codec_name(e.codec()) + ", " + sekunden(static_cast<double>(e.rahmen()) * 0.02) +
               ", Echo",
           jetzt, &s);
}

void Reflektor::_besetzt(Station& s, const std::string& sprecher_ruf, double jetzt, Ausgang& aus) {
    if (jetzt - s.besetzt_gemeldet < BESETZT_ABSTAND_S) return;
    s.besetzt_gemeldet = jetzt;
    _raus(s, netz::packen(netz::TYP_BESETZT, s.kanal, 0, 0, 0, 0, 0, sprecher_ruf), jetzt, aus);
}

void Reflektor::_freigeben(Kanal& c, int nummer, std::string_view grund, double jetzt) {
    const Durchgang d = std::move(*c.sprecher);
    c.sprecher.reset();
    zuletzt_.eintragen(Gehoert{d.ruf, nummer, d.codec, static_cast<double>(d.rahmen) * 0.02,
                               ende_nach_grund(grund), false, d.letztes, d.herkunft});
    ++verkehr_.durchgaenge;
    ++stand_;
    std::string zeile = "Durchgang " + d.ruf + " auf Kanal " + std::to_string(nummer) + ", " +
                        codec_name(d.codec) + ", " + sekunden(static_cast<double>(d.rahmen) * 0.02);
    if (d.fern) zeile += ", über " + d.herkunft;
    if (!grund.empty()) {
        zeile += ", ";
        zeile += grund;
    }
    const auto s = stationen_.find(d.von);
    _zeile(zeile, jetzt, s != stationen_.end() ? &s->second : nullptr);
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
    if (_im_netz(nummer)) {
        // The others' entries follow ours; the local part goes to the net with the channel's
        // coalesced lists (_liste_senden).
        c.lokal = text;
        fern_listen_.anhaengen(nummer, text, LISTE_MAX_BYTE - netz::KOPF_LAENGE);
    }
    const netz::Bytes nutzlast(text.begin(), text.end());
    c.liste = netz::packen(netz::TYP_LISTE, nummer, 0, 0, 0, 0, 0, "", nutzlast);
    c.liste_alt = false;
}

void Reflektor::_liste_senden(Kanal& c, int nummer, double jetzt, Ausgang& aus) {
    if (c.liste_alt) _liste_bauen(c, nummer);
    if (_im_netz(nummer) && c.lokal != c.eigene_liste) {
        c.eigene_liste = c.lokal;
        bruecke_->teilnehmer(nummer, c.eigene_liste);
    }
    // Whatever made it go, it carries every change so far: the next join/leave list waits.
    c.naechste_liste = jetzt + LISTE_WIEDERHOLEN_S;
    c.aenderung_frei = jetzt + LISTE_AENDERUNG_ABSTAND_S;
    c.aenderung = false;
    _an_alle(c, aus.ablegen(c.liste), jetzt, aus);
}

bool Reflektor::_raus(Adresse ziel, Ausgang::Stueck stueck, double jetzt, Ausgang& aus) {
    if (grenze_) {
        const double byte = static_cast<double>(stueck.laenge);
        if (!ausgang_pakete_.nehmen(jetzt, grenze_->pakete_je_s,
                                    grenze_->pakete_je_s * AUSGANG_STOSS_S) ||
            !ausgang_byte_.nehmen(jetzt, grenze_->byte_je_s, grenze_->byte_je_s * AUSGANG_STOSS_S,
                                  byte)) {
            ++zaehler_.ausgang_pakete;
            zaehler_.ausgang_byte += stueck.laenge;
            ++verkehr_.ausgang;
            return false;
        }
    }
    aus.senden(ziel, stueck);
    return true;
}

bool Reflektor::_raus(Station& s, Ausgang::Stueck stueck, double jetzt, Ausgang& aus) {
    // The anti-amplification rule: a forged source gets at most a small multiple of what was
    // sent in its name.
    if (!s.bestaetigt && s.raus_byte + stueck.laenge > UNBESTAETIGT_FAKTOR * s.rein_byte) {
        ++zaehler_.unbestaetigt;
        ++verkehr_.unbestaetigt;
        return false;
    }
    if (!_raus(s.adresse, stueck, jetzt, aus)) return false;
    s.raus_byte += stueck.laenge;
    return true;
}

bool Reflektor::_raus(Station& s, netz::ByteSicht daten, double jetzt, Ausgang& aus) {
    return _raus(s, aus.ablegen(daten), jetzt, aus);
}

void Reflektor::_an_alle(Kanal& c, Ausgang::Stueck stueck, double jetzt, Ausgang& aus,
                         Adresse ausser) {
    // Only a channel with members not yet confirmed looks each one up.
    if (c.unbestaetigt == 0) {
        for (Adresse m : c.mitglieder) {
            if (m != ausser) _raus(m, stueck, jetzt, aus);
        }
        return;
    }
    for (Adresse m : c.mitglieder) {
        if (m != ausser) _raus(stationen_.at(m), stueck, jetzt, aus);
    }
}

void Reflektor::_bestaetigen(Station& s) {
    if (s.bestaetigt) return;
    s.bestaetigt = true;
    --kanaele_[static_cast<std::size_t>(s.kanal)].unbestaetigt;
}

void Reflektor::takt(double jetzt, Ausgang& aus) {
    if (naechster_bericht_ < 0.0) naechster_bericht_ = jetzt + BERICHT_S;
    _echos(jetzt, aus);
    if (jetzt >= naechste_pruefung_) {
        naechste_pruefung_ = jetzt + PRUEFEN_S;
        _pruefen(jetzt, aus);
    }
    // Lists of a changed membership: one per channel however many changes came, and no
    // sooner than LISTE_AENDERUNG_ABSTAND_S after the channel's last one.
    std::erase_if(neue_listen_, [&](int nummer) {
        Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (!c.aenderung) return true;
        if (jetzt < c.aenderung_frei) return false;
        c.aenderung = false;
        if (!c.mitglieder.empty()) _liste_senden(c, nummer, jetzt, aus);
        return true;
    });
    if (jetzt >= naechster_bericht_) _berichten(jetzt);
}

void Reflektor::_pruefen(double jetzt, Ausgang& aus) {
    while (!nach_alter_.empty() &&
           jetzt - stationen_.at(nach_alter_.front()).zuletzt >= ABMELDEN_S) {
        _abmelden(nach_alter_.front(), sekunden(ABMELDEN_S) + " ohne Lebenszeichen", jetzt);
    }
    if (jetzt >= naechstes_ablaufen_) {
        naechstes_ablaufen_ = jetzt + 1.0;
        // A hold is forgotten once it can neither continue nor lock any more.
        std::erase_if(halte_, [jetzt](const auto& e) {
            return jetzt >= e.second.gesperrt_bis && jetzt - e.second.ende >= HALT_LUECKE_S;
        });
    }
    if (bruecke_ && jetzt >= naechstes_fern_ablaufen_) {
        naechstes_fern_ablaufen_ = jetzt + 1.0;
        std::vector<int> geaendert;
        fern_listen_.ablaufen(jetzt, geaendert);
        for (int nummer : geaendert) _liste_aendern(nummer, true);
    }
    for (int nummer = 0; nummer < KANAELE; ++nummer) {
        Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (c.sprecher) _ablaufen(c, nummer, jetzt);
        if (c.abonniert && c.mitglieder.empty() &&
            jetzt - c.leer_seit >= LISTE_AENDERUNG_ABSTAND_S) {
            c.abonniert = false;
            c.eigene_liste.clear();
            c.lokal.clear();
            if (bruecke_ != nullptr) {
                bruecke_->abonnieren(nummer, false);
                bruecke_->teilnehmer(nummer, {});
            }
        }
        if (!c.mitglieder.empty() && jetzt >= c.naechste_liste) {
            const bool im_netz = _im_netz(nummer);
            const std::string vorher = im_netz ? c.eigene_liste : std::string{};
            _liste_senden(c, nummer, jetzt, aus);
            // The roster goes out with the repeated list, unless building it just sent it.
            if (im_netz && c.eigene_liste == vorher) bruecke_->teilnehmer(nummer, c.eigene_liste);
        }
    }
}

void Reflektor::_ablaufen(Kanal& c, int nummer, double jetzt) {
    if (jetzt - c.sprecher->beginn > SPRECHER_MAX_S) {
        if (c.sprecher->fern) {
            _vorbei_merken(c, c.sprecher->herkunft, c.sprecher->strom_id);
        } else {
            halte_[_halt_schluessel(c.sprecher->von, nummer)].gesperrt_bis =
                jetzt + SPRECHER_SPERRE_S;
        }
        _freigeben(c, nummer, "Zeitlimit", jetzt);
    } else if (jetzt - c.sprecher->letztes >= SPRECHER_STILL_S) {
        _freigeben(c, nummer, "Abriss", jetzt);
    }
}

void Reflektor::_echos(double jetzt, Ausgang& aus) {
    for (auto it = echos_.begin(); it != echos_.end();) {
        Station& s = stationen_.at(it->first);
        Echo& e = it->second;
        const bool nahm_auf = e.stand() == Echo::Stand::aufnahme;
        std::uint32_t neue_id = 0;
        if (nahm_auf) {
            std::uniform_int_distribution<std::uint32_t> verteilung(1, 0xFFFFFFFFu);
            do neue_id = verteilung(zufall_);
            while (neue_id == e.strom_id());
        }
        e.takt(jetzt, s.adresse, s.kanal, einst_.echo_ruf, neue_id, aus);
        if (nahm_auf && e.stand() != Echo::Stand::aufnahme) _echo_zeile(s, e, jetzt);
        it = e.stand() == Echo::Stand::fertig ? echos_.erase(it) : std::next(it);
    }
}

void Reflektor::_berichten(double jetzt) {
    naechster_bericht_ = jetzt + BERICHT_S;
    if (zaehler_ == Zaehler{}) return;
    const Zaehler z = zaehler_;
    zaehler_ = {};
    std::string text;
    auto teil = [&text](std::uint64_t zahl, const std::string& was) {
        if (zahl == 0) return;
        text += text.empty() ? "" : ", ";
        text += std::to_string(zahl) + ' ' + was;
    };
    teil(z.adresse_voll, "Anmeldungen abgewiesen (je Adresse " +
                             std::to_string(einst_.stationen_je_adresse) + " Stationen)");
    teil(z.kanal_voll, "Anmeldungen oder Kanalwechsel abgewiesen (Kanal voll, " +
                           std::to_string(einst_.kanal_max) + " Stationen)");
    teil(z.tabelle_voll, "Anmeldungen abgewiesen (Tabelle voll)");
    teil(z.ersetzt, "Stationen ohne Sprache ersetzt (Tabelle voll)");
    teil(z.unmoeglich, "Datagramme von unmöglichen Absendern");
    teil(z.fremd_gebremst, "Datagramme über der Grenze je Adresse");
    teil(z.falscher_ruf, "Sprachpakete unter fremdem Rufzeichen");
    if (z.ausgang_pakete != 0)
        teil(z.ausgang_pakete,
             "Datagramme (" + std::to_string(z.ausgang_byte) + " Byte) über der Ausgangsgrenze");
    teil(z.unbestaetigt,
         "Datagramme an unbestätigte Adressen (über das Dreifache des Empfangenen)");
    teil(z.netz_rein, "Nachrichten aus dem Netz");
    teil(z.netz_raus, "Nachrichten ins Netz");
    teil(z.zeilen, "Zeilen unterdrückt");
    if (protokoll_) protokoll_("verworfen in " + sekunden(BERICHT_S) + ": " + text);
}

void Reflektor::verbinden(Bruecke* bruecke, Wanduhr wanduhr) {
    bruecke_ = bruecke;
    wanduhr_ = std::move(wanduhr);
    if (bruecke_ == nullptr) return;
    for (int nummer = 0; nummer < KANAELE; ++nummer) {
        Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (!c.mitglieder.empty() && _im_netz(nummer)) {
            bruecke_->abonnieren(nummer, true);
            c.abonniert = true;
            _liste_aendern(nummer, true);
        }
    }
}

void Reflektor::verbindung(Eingang::Zustand zustand, const std::string& text, double jetzt) {
    if (verbindung_ == zustand) return;
    verbindung_ = zustand;
    _zeile(text, jetzt);
    if (zustand != Eingang::Zustand::verbunden || bruecke_ == nullptr) return;
    for (int nummer = 0; nummer < KANAELE; ++nummer) {
        const Kanal& c = kanaele_[static_cast<std::size_t>(nummer)];
        if (!c.mitglieder.empty() && _im_netz(nummer)) bruecke_->teilnehmer(nummer, c.eigene_liste);
    }
}

void Reflektor::netz_verworfen(std::uint64_t rein, std::uint64_t raus) {
    zaehler_.netz_rein += rein - std::min(rein, netz_rein_bisher_);
    zaehler_.netz_raus += raus - std::min(raus, netz_raus_bisher_);
    netz_rein_bisher_ = rein;
    netz_raus_bisher_ = raus;
}

void Reflektor::abschied() {
    if (bruecke_ == nullptr) return;
    for (int nummer = 0; nummer < KANAELE; ++nummer) {
        if (kanaele_[static_cast<std::size_t>(nummer)].abonniert && _im_netz(nummer))
            bruecke_->teilnehmer(nummer, {});
    }
}

void Reflektor::fern(const FernNachricht& n, double jetzt, Ausgang& aus) {
    if (n.kanal < 0 || n.kanal >= KANAELE || !_im_netz(n.kanal) || n.herkunft == bruecke_->name())
        return;
    Kanal& c = kanaele_[static_cast<std::size_t>(n.kanal)];
    // Only channels with a station here are wanted; what was on its way when the last one left
    // goes no further.
    if (c.mitglieder.empty()) return;
    if (n.art == FernNachricht::Art::sprache) {
        _fern_sprache(c, n, jetzt, aus);
        return;
    }
    auto eintraege = teilnehmer_lesen(n.daten);
    const bool neu = !eintraege.empty() && !fern_listen_.kennt(n.herkunft, n.kanal);
    const std::uint64_t vorher = fern_listen_.verworfen();
    if (fern_listen_.setzen(n.herkunft, n.kanal, std::move(eintraege), jetzt))
        _liste_aendern(n.kanal, true);
    if (fern_listen_.verworfen() != vorher) {
        ++zaehler_.netz_rein;
        ++verkehr_.fern_listen;
    }
    // A reflector new on the channel learns our roster now, not in up to 10 s.
    if (neu && !c.eigene_liste.empty()) bruecke_->teilnehmer(n.kanal, c.eigene_liste);
}

Rang Reflektor::_rang(const Durchgang& d) const {
    return Rang{d.beginn_ms, d.strom_id, d.fern ? std::string_view(d.herkunft) : bruecke_->name()};
}

void Reflektor::_fern_sprache(Kanal& c, const FernNachricht& n, double jetzt, Ausgang& aus) {
    if (n.daten.size() > DATAGRAMM_MAX_BYTE) return;
    const auto k = netz::entpacken(n.daten);
    if (!k || k->typ != netz::TYP_SPRACHE || k->kanal != n.kanal || k->ttl == 0 ||
        k->strom_id == 0 || k->anzahl > netz::RAHMEN_JE_PAKET)
        return;
    const std::size_t stueck_byte =
        k->rahmen_laenge != 0 ? k->rahmen_laenge : netz::nutzlast_je_codec(k->codec).value_or(0);
    if (stueck_byte == 0) return;
    const std::size_t rahmen = std::min<std::size_t>(k->anzahl, k->nutzlast.size() / stueck_byte);
    const bool ende = (k->flags & netz::FLAG_ENDE) != 0;
    if (rahmen == 0 && !ende) return;
    const std::int64_t wand = wanduhr_(jetzt);
    if (n.beginn_ms > wand + BEGINN_VORAUS_MAX_MS || n.beginn_ms < wand - BEGINN_ALTER_MAX_MS)
        return;
    if (_ist_vorbei(c, n.herkunft, k->strom_id)) return;

    if (c.sprecher) _ablaufen(c, n.kanal, jetzt);
    const bool derselbe = c.sprecher && c.sprecher->fern && c.sprecher->herkunft == n.herkunft &&
                          c.sprecher->strom_id == k->strom_id;
    if (c.sprecher && !derselbe) {
        if (rahmen == 0) return;
        // A new stream of the same origin means its last one is over there; otherwise the
        // earlier start wins, and the loser is dropped here as at its own reflector.
        const bool nachfolger = c.sprecher->fern && c.sprecher->herkunft == n.herkunft;
        if (!nachfolger &&
            !geht_vor(Rang{n.beginn_ms, k->strom_id, n.herkunft}, _rang(*c.sprecher))) {
            _vorbei_merken(c, n.herkunft, k->strom_id);
            return;
        }
        _verdraengen(c, n.kanal, fuer_liste(k->ruf), jetzt, aus);
    }
    if (!c.sprecher) {
        if (rahmen == 0) return;  // an empty end packet ends a transmission, it starts none
        c.sprecher = Durchgang{0,
                               k->strom_id,
                               jetzt,
                               jetzt,
                               k->codec,
                               0,
                               netz::ohne_steuerzeichen(k->ruf),
                               fuer_liste(k->ruf),
                               true,
                               n.herkunft,
                               n.beginn_ms};
        ++stand_;
    }
    Durchgang& d = *c.sprecher;
    d.letztes = jetzt;
    d.rahmen += rahmen;
    const Ausgang::Stueck stueck = aus.ablegen(n.daten);
    aus.zeiger(stueck)[TTL_STELLE] = static_cast<std::uint8_t>(k->ttl - 1);
    _an_alle(c, stueck, jetzt, aus);
    if (ende) {
        _vorbei_merken(c, n.herkunft, k->strom_id);
        _freigeben(c, n.kanal, {}, jetzt);
    }
}

void Reflektor::_verdraengen(Kanal& c, int nummer, const std::string& sieger_ruf, double jetzt,
                             Ausgang& aus) {
    const Durchgang& d = *c.sprecher;
    if (d.fern) {
        _vorbei_merken(c, d.herkunft, d.strom_id);
    } else if (auto s = stationen_.find(d.von); s != stationen_.end()) {
        // The local talker lost to an earlier start elsewhere: told now, and its stream taken
        // no further, here or in the net.
        s->second.verdraengter_strom = d.strom_id;
        s->second.besetzt_gemeldet = -1e300;
        _besetzt(s->second, sieger_ruf, jetzt, aus);
    }
    _freigeben(c, nummer, "verdrängt", jetzt);
}

void Reflektor::_vorbei_merken(Kanal& c, const std::string& herkunft, std::uint32_t strom_id) {
    if (_ist_vorbei(c, herkunft, strom_id)) return;
    c.vorbei[c.vorbei_stelle] = Vorbei{herkunft, strom_id};
    c.vorbei_stelle = (c.vorbei_stelle + 1) % c.vorbei.size();
}

bool Reflektor::_ist_vorbei(const Kanal& c, const std::string& herkunft,
                            std::uint32_t strom_id) const {
    return std::any_of(c.vorbei.begin(), c.vorbei.end(), [&](const Vorbei& v) {
        return v.strom_id == strom_id && v.herkunft == herkunft;
    });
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
        if (c.sprecher)
            bild.sprecher = SprecherBild{c.sprecher->ruf, c.sprecher->codec, c.sprecher->beginn};
    }
    lage.zuletzt = zuletzt_.liste();
}

std::size_t Reflektor::sprechende_kanaele() const {
    return static_cast<std::size_t>(std::count_if(
        kanaele_.begin(), kanaele_.end(), [](const Kanal& c) { return c.sprecher.has_value(); }));
}

}  // namespace tolven::reflektor
