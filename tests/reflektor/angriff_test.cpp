// Attacks of a hostile net on the relay rules, on the test's own clock: each case plays one
// attack and yields the figure that shows it mended, held against its bound.

#include "pult.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

namespace tolven::reflektor {
namespace {

using ::testing::HasSubstr;

// Station i of a group, each on an address of its own: 10.<gruppe>.x.y, port 41000.
Adresse station(std::uint32_t gruppe, std::uint32_t i) {
    return adresse(0x0A000000u | (gruppe << 16) | (i + 1), 41000);
}

// The same on loopback: such an address has shown that it receives from its first datagram on
// (nobody outside the machine can send from it), so a bystander hears everything at once.
Adresse hier(std::uint32_t gruppe, std::uint32_t i) { return adresse(0x7F000000u | (gruppe << 16) | (i + 1), 42000); }

std::size_t byte_vom_typ(const std::vector<Raus>& alle, int typ) {
    std::size_t n = 0;
    for (const auto& r : alle) {
        if (r.kopf.typ == typ) n += r.roh.size();
    }
    return n;
}

std::size_t zahl_vom_typ(const std::vector<Raus>& alle, int typ) {
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [typ](const Raus& r) { return r.kopf.typ == typ; }));
}

// Centiseconds since 1000.0, where every Pult's clock starts.
long long zs(double t) { return std::llround((t - 1000.0) * 100.0); }

// Every `abstand_s` from `ab` on, on the 10 ms grid.
bool alle(double t, double ab, double abstand_s) {
    return zs(t) >= zs(ab) && (zs(t) - zs(ab)) % std::llround(abstand_s * 100.0) == 0;
}

// Runs the clock from p.jetzt to `bis` in 10 ms steps; `jeder` is called before each step with
// the step's time, and everything sent is collected.
std::vector<Raus> laufen(Pult& p, double bis, const std::function<void(double)>& jeder = {}) {
    std::vector<Raus> alles;
    p.mitschnitt = &alles;
    for (long long z = zs(p.jetzt) + 1; z <= zs(bis); ++z) {
        const double t = 1000.0 + static_cast<double>(z) / 100.0;
        p.jetzt = t;
        if (jeder) jeder(t);
        p.takt(t);
    }
    p.mitschnitt = nullptr;
    return alles;
}

constexpr std::size_t MITGLIEDER = 200;

// Channels 1 (and 2) with 200 members each on their own addresses, keepalives every 5 s.
void kanaele_fuellen(Pult& p, int kanaele) {
    for (int k = 0; k < kanaele; ++k) {
        for (std::uint32_t i = 0; i < MITGLIEDER; ++i)
            p.leben(station(static_cast<std::uint32_t>(1 + k), i), "DL" + std::to_string(100000 + i), 1 + k);
    }
    p.takt(p.jetzt);
}

void mitglieder_leben(Pult& p, int kanaele, double t) {
    if (zs(t) % 500 != 0) return;
    for (int k = 0; k < kanaele; ++k) {
        for (std::uint32_t i = 0; i < MITGLIEDER; ++i)
            p.leben(station(static_cast<std::uint32_t>(1 + k), i), "DL" + std::to_string(100000 + i), 1 + k);
    }
}

// List bytes sent in 10 s while one station of channel 1 sends 50 keepalives a second, with
// `aendern` changing something with every one, less the same run without the changes, over the
// bytes it sent.
double listen_je_byte(int kanaele, const std::function<netz::Bytes(int)>& keepalive_nr,
                      const std::function<netz::Bytes(int)>& ohne_aenderung) {
    auto lauf = [&](const std::function<netz::Bytes(int)>& paket, std::size_t& rein) {
        Pult p;
        kanaele_fuellen(p, kanaele);
        const Adresse x = station(9, 0);
        p.rein(x, ohne_aenderung(0));
        laufen(p, 1001.0, [&](double t) { mitglieder_leben(p, kanaele, t); });
        int nr = 0;
        rein = 0;
        const auto alles = laufen(p, 1011.0, [&](double t) {
            mitglieder_leben(p, kanaele, t);
            if (zs(t) % 2 == 0) {
                const auto roh = paket(++nr);
                rein += roh.size();
                p.rein(x, roh);
            }
        });
        return byte_vom_typ(alles, netz::TYP_LISTE);
    };
    std::size_t rein = 0, rein_ohne = 0;
    const double mit = static_cast<double>(lauf(keepalive_nr, rein));
    const double ohne = static_cast<double>(lauf(ohne_aenderung, rein_ohne));
    return (mit - ohne) / static_cast<double>(rein);
}

netz::Bytes leben_paket(int kanal, const std::string& ruf, netz::Art art = netz::ART_DESKTOP) {
    return netz::packen(netz::TYP_LEBEN, kanal, 2, 0, 0, 0, 0, ruf, {}, 8, 0, art);
}

double rufwechsel() {
    return listen_je_byte(
        1, [](int nr) { return leben_paket(1, nr % 2 ? "DL1FLIP" : "DL2FLOP", nr % 3); },
        [](int) { return leben_paket(1, "DL1FLIP"); });
}

double kanalhuepfen() {
    return listen_je_byte(
        2, [](int nr) { return leben_paket(1 + nr % 2, "DL1HOP"); }, [](int) { return leben_paket(1, "DL1HOP"); });
}

// Datagrams one talker's packet becomes with 1000 sign-ons on its channel.
double faecher(bool viele_adressen) {
    Pult p;
    const Adresse sprecher = station(3, 0);
    p.leben(sprecher, "DL1TLK", 9);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        p.jetzt = 1000.0 + i * 0.001;  // within what an address may send a second
        p.leben(viele_adressen ? station(2, i) : adresse(0x0A090001, static_cast<std::uint16_t>(1000 + i)),
                "F" + std::to_string(i), 9);
    }
    laufen(p, 1002.0);
    return static_cast<double>(
        zahl_vom_typ(p.sprache(sprecher, "DL1TLK", 9, 77, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE));
}

// Bytes sent a second over the output budget's bytes a second, with 100 stations on a
// channel of a reflector for 100 stations and a talker sending 2048-byte packets at 50/s.
double ausgangsbudget() {
    Einstellungen e;
    e.stationen_max = 100;
    Pult p(e);
    for (std::uint32_t i = 0; i < 100; ++i) p.leben(station(2, i), "DL" + std::to_string(i), 3);
    laufen(p, 1001.0);
    const Adresse sprecher = station(2, 0);
    netz::Bytes gross =
        netz::packen(netz::TYP_SPRACHE, 3, 2, 0, 3, 0xB16, 0, "DL0", netz::Bytes(180, 1), 8, 60, netz::ART_DESKTOP);
    gross.resize(DATAGRAMM_MAX_BYTE, 0x55);
    std::uint16_t folge = 0;
    const auto alles = laufen(p, 1011.0, [&](double t) {
        if (zs(t) % 2 == 0) {
            gross[16] = static_cast<std::uint8_t>(folge >> 8);
            gross[17] = static_cast<std::uint8_t>(folge++ & 0xFF);
            p.rein(sprecher, gross);
        }
        if (alle(t, 1001.0, 5.0))
            for (std::uint32_t i = 0; i < 100; ++i) p.leben(station(2, i), "DL" + std::to_string(i), 3);
    });
    const double grenze = ausgangs_grenze(e)->byte_je_s;
    return static_cast<double>(byte_vom_typ(alles, netz::TYP_SPRACHE)) / 10.0 / grenze;
}

// Seconds a newcomer with a keepalive every 5 s needs to be signed on while a flood keeps a
// table of 1000 full: filled in 2.5 s, then 40 keepalives a second round the table.
double tabelle_voll(bool viele_adressen) {
    Einstellungen e;
    e.stationen_max = 1000;
    Pult p(e);
    auto flut = [&](std::uint32_t i) {
        return viele_adressen ? station(4, i) : adresse(0x0A040001, static_cast<std::uint16_t>(1000 + i));
    };
    std::uint32_t naechste = 0;
    laufen(p, 1002.5, [&](double) {
        for (int j = 0; j < 4; ++j, naechste = (naechste + 1) % 1000)
            p.leben(flut(naechste), "F" + std::to_string(naechste), 2 + static_cast<int>(naechste % 200));
    });
    const Adresse neu = station(5, 0);
    double drin = -1.0;
    laufen(p, 1060.0, [&](double t) {
        if (zs(t) % 25 == 0) {
            p.leben(flut(naechste), "F" + std::to_string(naechste), 2 + static_cast<int>(naechste % 200));
            naechste = (naechste + 1) % 1000;
        }
        if (drin < 0.0 && alle(t, 1003.0, 5.0)) {
            auto raus = p.leben(neu, "DL1NEU", 1);
            const auto danach = p.takt(t);
            raus.insert(raus.end(), danach.begin(), danach.end());
            if (!vom_typ(raus, netz::TYP_LISTE, neu).empty()) drin = t - 1003.0;
        }
    });
    return drin < 0.0 ? 1e9 : drin;
}

// Honest listeners replaced while a flood from many addresses churns through a full table.
double ruhige_ersetzt() {
    Einstellungen e;
    e.stationen_max = 1000;
    Pult p(e);
    for (std::uint32_t i = 0; i < 50; ++i) p.leben(station(6, i), "DL" + std::to_string(i), 1);
    std::uint32_t naechste = 0;
    laufen(p, 1060.0, [&](double t) {
        for (int j = 0; j < 4; ++j, ++naechste)
            p.leben(station(4, naechste % 60000), "F" + std::to_string(naechste), 2 + static_cast<int>(naechste % 200));
        if (alle(t, 1005.0, 5.0))
            for (std::uint32_t i = 0; i < 50; ++i) p.leben(station(6, i), "DL" + std::to_string(i), 1);
    });
    std::size_t weg = 0;
    for (const auto& z : p.zeilen) weg += z.find("abgemeldet DL") == 0;
    return static_cast<double>(weg);
}

// Seconds until a second station gets a channel that a first keeps by 1-frame packets every
// 0.45 s with a new stream id every 5 s; it tries once a second.
double kanal_gehalten() {
    Pult p;
    const Adresse halter = station(2, 0), andere = station(2, 1), hoerer = station(2, 2);
    for (auto [a, ruf] : {std::pair{halter, "DL1HLD"}, {andere, "DL2WNT"}, {hoerer, "DL3LSN"}}) p.leben(a, ruf, 4);
    double bekam = -1.0;
    int folge = 0;
    laufen(p, 1700.0, [&](double t) {
        const long long z = zs(t);
        if (z % 45 == 0) p.sprache(halter, "DL1HLD", 4, 0x100 + static_cast<std::uint32_t>(z / 500), folge++, 0, 8, 1);
        if (z % 500 == 0)
            for (auto [a, ruf] : {std::pair{halter, "DL1HLD"}, {andere, "DL2WNT"}, {hoerer, "DL3LSN"}})
                p.leben(a, ruf, 4);
        if (bekam < 0.0 && z % 100 == 50) {
            const auto raus =
                p.sprache(andere, "DL2WNT", 4, 0x9000 + static_cast<std::uint32_t>(z), 0, netz::FLAG_ANFANG);
            if (!vom_typ(raus, netz::TYP_SPRACHE, hoerer).empty()) bekam = t - 1000.0;
        }
    });
    return bekam < 0.0 ? 1e9 : bekam;
}

// Datagrams forwarded for packets without a frame, and busy notices another talker gets: one
// station starts a transmission and then keeps sending 28-byte packets every 0.3 s, without
// the end flag; then 28-byte end packets, each of a new stream.
double leere_pakete() {
    Pult p;
    const Adresse x = hier(2, 0), b = hier(2, 1), c = hier(2, 2);
    for (auto [a, ruf] : {std::pair{x, "DL1LEER"}, {b, "DL2TLK"}, {c, "DL3LSN"}}) p.leben(a, ruf, 4);
    laufen(p, 1001.0);
    p.sprache(x, "DL1LEER", 4, 0x500, 0, netz::FLAG_ANFANG);
    std::size_t weiter = 0, besetzt = 0, nicht_durch = 0;
    int folge = 1;
    laufen(p, 1005.0, [&](double t) {
        if (zs(t) % 30 == 0)
            weiter += vom_typ(p.sprache(x, "DL1LEER", 4, 0x500, folge++, 0, 8, 0), netz::TYP_SPRACHE, c).size();
        if (zs(t) % 100 == 50 && zs(t) > 200) {
            // Half a second after the last frame the channel is free for another.
            const auto raus = p.sprache(b, "DL2TLK", 4, 0x700 + static_cast<std::uint32_t>(zs(t)), 0,
                                        netz::FLAG_ANFANG | netz::FLAG_ENDE);
            besetzt += zahl_vom_typ(raus, netz::TYP_BESETZT);
            nicht_durch += vom_typ(raus, netz::TYP_SPRACHE, c).size() == 1 ? 0 : 1;
        }
    });
    for (int i = 0; i < 20; ++i) {
        p.jetzt += 0.1;
        weiter += vom_typ(p.sprache(x, "DL1LEER", 4, 0x600 + static_cast<std::uint32_t>(i), 0, netz::FLAG_ENDE, 8, 0),
                          netz::TYP_SPRACHE, c)
                      .size();
        p.takt(p.jetzt);
    }
    const auto raus = p.sprache(b, "DL2TLK", 4, 0x77, 0, netz::FLAG_ANFANG);
    besetzt += zahl_vom_typ(raus, netz::TYP_BESETZT);
    nicht_durch += vom_typ(raus, netz::TYP_SPRACHE, c).size() == 1 ? 0 : 1;
    return static_cast<double>(weiter + besetzt + 100 * nicht_durch);
}

// Seconds until a 33rd station gets an echo slot while 32 others each send one small packet
// every 0.8 s of one stream; it tries once a second.
double echo_tropfen() {
    Pult p;
    for (std::uint32_t i = 0; i < 33; ++i) p.leben(station(2, i), "DL" + std::to_string(i), 255);
    double bekam = -1.0;
    int folge = 0;
    laufen(p, 1200.0, [&](double t) {
        const long long z = zs(t);
        if (z % 80 == 0) {
            ++folge;
            for (std::uint32_t i = 0; i < 32; ++i)
                p.sprache(station(2, i), "DL" + std::to_string(i), 255, 0xE0 + i, folge, 0, 8, 1);
        }
        if (z % 500 == 0)
            for (std::uint32_t i = 0; i < 33; ++i) p.leben(station(2, i), "DL" + std::to_string(i), 255);
        if (bekam < 0.0 && z > 100 && z % 100 == 50) {
            const auto raus =
                p.sprache(station(2, 32), "DL32", 255, 0x3300 + static_cast<std::uint32_t>(z), 0, netz::FLAG_ANFANG);
            if (zahl_vom_typ(raus, netz::TYP_BESETZT) == 0) bekam = t - 1000.0;
        }
    });
    return bekam < 0.0 ? 1e9 : bekam;
}

// Echo slots one address takes with two ports.
double echo_je_adresse() {
    Pult p;
    const Adresse a1 = adresse(0x0A020001, 5001), a2 = adresse(0x0A020001, 5002);
    p.leben(a1, "DL1A", 255);
    p.leben(a2, "DL1B", 255);
    const bool erster = zahl_vom_typ(p.sprache(a1, "DL1A", 255, 1, 0), netz::TYP_BESETZT) == 0;
    const bool zweiter = zahl_vom_typ(p.sprache(a2, "DL1B", 255, 2, 0), netz::TYP_BESETZT) == 0;
    return static_cast<double>(erster) + static_cast<double>(zweiter);
}

// Voice packets of a talker (17 a second for 3 s) lost while junk forged from its address
// arrives at 100 a second.
double fremder_schrott() {
    Pult p;
    const Adresse t = hier(2, 0), h = hier(2, 1);
    p.leben(t, "DL1TLK", 4);
    p.leben(h, "DL2LSN", 4);
    laufen(p, 1001.0);
    std::size_t gesendet = 0, kam = 0;
    laufen(p, 1004.0, [&](double jetzt) {
        p.rein(t, netz::Bytes{'J', 'U', 'N', 'K'});
        if (zs(jetzt) % 6 == 0) {
            kam += vom_typ(p.sprache(t, "DL1TLK", 4, 0x51, static_cast<int>(gesendet++)), netz::TYP_SPRACHE, h).size();
        }
    });
    return static_cast<double>(gesendet - kam);
}

// Datagrams a talker gets back, and extra copies its listener gets, after a keepalive forged
// from the reflector's own address and port.
double eigene_adresse() {
    Pult p;
    const Adresse selbst = adresse(0x7F000001, 41000);
    p.r.eigene_adressen({selbst});
    const Adresse t = hier(2, 0), h = hier(2, 1);
    p.leben(t, "DL1TLK", 4);
    p.leben(h, "DL2LSN", 4);
    p.leben(selbst, "DL0REF", 4);
    p.leben(adresse(0x7F000002, 41000), "DL0REF", 4);  // all of 127/8 is the machine
    laufen(p, 1001.0);
    std::size_t zurueck = 0, doppelt = 0;
    for (int f = 0; f < 3; ++f) {
        const auto raus = p.sprache(t, "DL1TLK", 4, 0x5E1F, f, f == 2 ? netz::FLAG_ENDE : 0);
        zurueck += vom_typ(raus, netz::TYP_SPRACHE, t).size();
        doppelt += vom_typ(raus, netz::TYP_SPRACHE, h).size() - 1;
        doppelt +=
            raus.size() - vom_typ(raus, netz::TYP_SPRACHE, h).size() - vom_typ(raus, netz::TYP_SPRACHE, t).size();
    }
    return static_cast<double>(zurueck + doppelt + (p.r.stationen() - 2) * 1000);
}

// Voice packets forwarded under a callsign or kind other than the sender's sign-on.
double fremder_ruf() {
    Pult p;
    const Adresse t = hier(2, 0), h = hier(2, 1);
    p.leben(t, "DL1TLK", 4);
    p.leben(h, "DL2LSN", 4);
    laufen(p, 1001.0);
    const std::size_t boss =
        vom_typ(p.sprache(t, "DL0BOSS", 4, 0xB055, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE, h).size();
    const std::size_t art =
        vom_typ(p.sprache(t, "DL1TLK", 4, 0xB056, 0, netz::FLAG_ANFANG, 8, 3, netz::ART_HANDY), netz::TYP_SPRACHE, h)
            .size();
    // And the sign-on's own callsign still passes, header unchanged but the TTL.
    const auto echt = vom_typ(p.sprache(t, "DL1TLK", 4, 0xB057, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE, h);
    return static_cast<double>(boss + art + (echt.size() == 1 && echt[0].kopf.ruf == "DL1TLK" ? 0 : 100));
}

// Entries of a reconnected station in the list its channel gets.
double wiederverbunden() {
    Pult p;
    const Adresse alt = adresse(0x0A020001, 5001), neu = adresse(0x0A020001, 5002), b = station(3, 0);
    p.leben(alt, "DL1ABC", 4);
    p.leben(b, "DL2XYZ", 4);
    laufen(p, 1020.0, [&](double t) {
        if (alle(t, 1005.0, 5.0)) p.leben(b, "DL2XYZ", 4);
    });
    auto raus = p.leben(neu, "DL1ABC", 4);
    const auto danach = p.takt(p.jetzt);
    raus.insert(raus.end(), danach.begin(), danach.end());
    const auto fuer_neu = vom_typ(raus, netz::TYP_LISTE, neu);
    const auto fuer_b = vom_typ(raus, netz::TYP_LISTE, b);
    if (fuer_neu.size() != 1 || fuer_b.size() != 1) return 1e9;
    const auto namen = netz::liste_lesen(fuer_neu[0].kopf.nutzlast).namen;
    const auto bei_b = netz::liste_lesen(fuer_b[0].kopf.nutzlast).namen;
    // Once in each list, and two stations signed on.
    return std::abs(static_cast<double>(std::count(namen.begin(), namen.end(), "DL1ABC") +
                                        std::count(bei_b.begin(), bei_b.end(), "DL1ABC")) -
                    2.0) +
           std::abs(static_cast<double>(p.r.stationen()) - 2.0);
}

struct AngriffFall {
    std::string name;
    std::function<double()> figur;
    double hoechstens;
    std::string bedeutung;
};

void PrintTo(const AngriffFall& fall, std::ostream* os) { *os << fall.name; }

class Angriff : public ::testing::TestWithParam<AngriffFall> {};

TEST_P(Angriff, FigureStaysWithinItsBound) {
    const double figur = GetParam().figur();
    std::cout << "[ figure   ] " << GetParam().name << ": " << figur << " (" << GetParam().bedeutung << ", at most "
              << GetParam().hoechstens << ")\n";
    EXPECT_LE(figur, GetParam().hoechstens) << GetParam().bedeutung;
}

INSTANTIATE_TEST_SUITE_P(
    Reflektor, Angriff,
    ::testing::Values(
        // A changed name is a sign-off and a new sign-on: its lists are held like a hop's.
        AngriffFall{"rufwechsel_50_je_s", rufwechsel, 40.0, "list bytes caused per byte of callsign flips"},
        // One list for each of the two channels in 10 s and the hopper's own once a second
        // (about 31); some 60 if the channels' 5 s alone held it.
        AngriffFall{"kanalhuepfen_50_je_s", kanalhuepfen, 40.0, "list bytes caused per byte of channel hops"},
        AngriffFall{"anmeldungen_eine_adresse", [] { return faecher(false); }, 8.0,
                    "datagrams out per voice packet, 1000 sign-ons from one address"},
        AngriffFall{"anmeldungen_viele_adressen", [] { return faecher(true); }, 499.0,
                    "datagrams out per voice packet, 1000 sign-ons from 1000 addresses"},
        AngriffFall{"ausgangsbudget", ausgangsbudget, 1.03, "bytes out a second over the output budget"},
        AngriffFall{"tabelle_voll_eine_adresse", [] { return tabelle_voll(false); }, 0.0,
                    "seconds until a newcomer is signed on"},
        AngriffFall{"tabelle_voll_viele_adressen", [] { return tabelle_voll(true); }, 5.01,
                    "seconds until a newcomer is signed on"},
        AngriffFall{"tabelle_voll_ruhige_bleiben", ruhige_ersetzt, 0.0,
                    "listeners keeping their keepalives replaced by the churn"},
        AngriffFall{"kanal_gehalten", kanal_gehalten, 611.0, "seconds until another station gets the channel"},
        AngriffFall{"pakete_ohne_rahmen", leere_pakete, 0.0, "datagrams relayed and busy notices caused"},
        AngriffFall{"echo_tropfen", echo_tropfen, 64.0, "seconds until a 33rd station gets an echo slot"},
        AngriffFall{"echo_zwei_ports", echo_je_adresse, 1.0, "echo slots taken by one address"},
        AngriffFall{"schrott_von_sprecheradresse", fremder_schrott, 0.0, "voice packets lost to forged junk"},
        AngriffFall{"eigene_adresse", eigene_adresse, 0.0, "datagrams back to the talker and extra copies"},
        AngriffFall{"fremder_ruf", fremder_ruf, 0.0, "voice packets relayed under another identity"},
        AngriffFall{"wiederverbunden", wiederverbunden, 0.0,
                    "entries of the station in its channel's lists beyond one, stations beyond two"}),
    [](const auto& info) { return info.param.name; });

struct QuellFall {
    std::string name;
    Adresse von;
};

void PrintTo(const QuellFall& fall, std::ostream* os) { *os << fall.name; }

class UnmoeglicheQuelle : public ::testing::TestWithParam<QuellFall> {};

TEST_P(UnmoeglicheQuelle, SignsNobodyOnAndIsCounted) {
    Pult p;
    p.leben(GetParam().von, "DL1FAKE", 4);
    EXPECT_EQ(p.r.stationen(), 0u);
    EXPECT_EQ(p.r.zaehler().unmoeglich, 1u);
    EXPECT_FALSE(moegliche_quelle(GetParam().von));
}

INSTANTIATE_TEST_SUITE_P(Reflektor, UnmoeglicheQuelle,
                         ::testing::Values(QuellFall{"port_0", adresse(0x0A000001, 0)},
                                           QuellFall{"unspezifiziert", adresse(0x00000000, 5000)},
                                           QuellFall{"dieses_netz", adresse(0x00000102, 5000)},
                                           QuellFall{"rundruf", adresse(0xFFFFFFFF, 5000)},
                                           QuellFall{"multicast", adresse(0xE0000001, 5000)},
                                           QuellFall{"multicast_ende", adresse(0xEFFFFFFF, 5000)},
                                           QuellFall{"reserviert", adresse(0xF0000001, 5000)}),
                         [](const auto& info) { return info.param.name; });

TEST(ReflektorQuelle, OrdinaryAddressesNextToTheImpossibleOnesArePossible) {
    for (Adresse a : {adresse(0x01000000, 1), adresse(0xDFFFFFFF, 65535), adresse(0x7F000001, 41000)})
        EXPECT_TRUE(moegliche_quelle(a)) << adresse_text(a);
}

TEST(ReflektorBericht, RefusalsAndDropsAreReportedOnceAnIntervalWithTheirCount) {
    Einstellungen e;
    e.stationen_je_adresse = 2;
    Pult p(e);
    p.takt(1000.0);
    auto bleiben = [&](double t) {
        if (zs(t) % 500 == 0)
            for (std::uint16_t port = 1; port <= 2; ++port)
                p.leben(adresse(0x0A000001, port), "DL" + std::to_string(port), 1);
    };
    for (std::uint16_t port = 1; port <= 5; ++port) p.leben(adresse(0x0A000001, port), "DL" + std::to_string(port), 1);
    p.leben(adresse(0, 1), "X", 1);
    p.sprache(adresse(0x0A000001, 1), "DL0BOSS", 1, 5, 0);
    EXPECT_EQ(p.r.stationen(), 2u);
    laufen(p, 1009.99, bleiben);
    EXPECT_EQ(std::count_if(p.zeilen.begin(), p.zeilen.end(), [](const auto& z) { return z.find("verworfen") == 0; }),
              0);
    laufen(p, 1010.0, bleiben);
    ASSERT_FALSE(p.zeilen.empty());
    EXPECT_EQ(p.zeilen.back(),
              "verworfen in 10.0 s: 3 Anmeldungen abgewiesen (je Adresse 2 Stationen), "
              "1 Datagramme von unmöglichen Absendern, 1 Sprachpakete unter fremdem Rufzeichen");
    const std::size_t zeilen = p.zeilen.size();
    for (std::uint16_t port = 6; port <= 9; ++port) p.leben(adresse(0x0A000001, port), "DL" + std::to_string(port), 1);
    laufen(p, 1019.99, bleiben);
    EXPECT_EQ(p.zeilen.size(), zeilen);  // counted, not told at once
    laufen(p, 1020.0, bleiben);
    EXPECT_EQ(p.zeilen.back(), "verworfen in 10.0 s: 4 Anmeldungen abgewiesen (je Adresse 2 Stationen)");
    laufen(p, 1030.0, bleiben);
    EXPECT_EQ(p.zeilen.size(), zeilen + 1);  // nothing to tell, no line
}

TEST(ReflektorBericht, AStationHoppingChannelsGetsAFewLinesNotOneAHop) {
    Pult p;
    p.takt(1000.0);
    const Adresse x = station(2, 0);
    p.leben(x, "DL1HOP", 1);
    laufen(p, 1010.0, [&](double t) { p.leben(x, "DL1HOP", 1 + static_cast<int>(zs(t) % 2)); });
    const auto wechsel = std::count_if(p.zeilen.begin(), p.zeilen.end(),
                                       [](const auto& z) { return z.find("Kanalwechsel DL1HOP") == 0; });
    // 1000 hops: a burst of five lines with the sign-on's, then one every 5 s.
    EXPECT_GE(wechsel, 4);
    EXPECT_LE(wechsel, 6);
    EXPECT_THAT(p.zeilen.back(), HasSubstr("Zeilen unterdrückt"));
}

TEST(ReflektorListe, AJoinSendsTheChannelsListAtMostOnceInFiveSecondsButTheNewcomerItsOwnAtOnce) {
    Pult p;
    const Adresse a = hier(2, 0), b = hier(2, 1), c = hier(2, 2);
    p.leben(a, "DL1A", 1);
    EXPECT_EQ(vom_typ(p.takt(1000.0), netz::TYP_LISTE, a).size(), 1u);
    p.jetzt = 1001.0;
    const auto fuer_b = vom_typ(p.leben(b, "DL1B", 1), netz::TYP_LISTE, b);
    ASSERT_EQ(fuer_b.size(), 1u);
    EXPECT_EQ(netz::liste_lesen(fuer_b[0].kopf.nutzlast).namen, (std::vector<std::string>{"DL1A", "DL1B"}));
    p.jetzt = 1002.0;
    p.leben(c, "DL1C", 1);
    // A learns of both at 1005, in one list.
    const auto bis_5 = laufen(p, 1005.0);
    const auto fuer_a = vom_typ(bis_5, netz::TYP_LISTE, a);
    ASSERT_EQ(fuer_a.size(), 1u);
    EXPECT_DOUBLE_EQ(p.jetzt, 1005.0);
    EXPECT_EQ(netz::liste_lesen(fuer_a[0].kopf.nutzlast).namen, (std::vector<std::string>{"DL1A", "DL1B", "DL1C"}));
    // A callsign change is a sign-off and a new sign-on: its list waits like a join's.
    p.leben(c, "DL1CC", 1);
    EXPECT_TRUE(vom_typ(laufen(p, 1009.99), netz::TYP_LISTE, a).empty());
    const auto regel = vom_typ(laufen(p, 1010.0), netz::TYP_LISTE, a);
    ASSERT_EQ(regel.size(), 1u);
    EXPECT_EQ(netz::liste_lesen(regel[0].kopf.nutzlast).namen, (std::vector<std::string>{"DL1A", "DL1B", "DL1CC"}));
}

TEST(ReflektorDurchgang, NewStreamsRightAfterTheLastCountAsOneHold) {
    Pult p;
    const Adresse a = station(2, 0), b = station(2, 1), c = station(2, 2);
    for (auto [x, ruf] : {std::pair{a, "DL1A"}, {b, "DL1B"}, {c, "DL1C"}}) p.leben(x, ruf, 4);
    // Transmissions of 4.8 s with gaps of 0.3 s: the hold goes on.
    std::uint32_t strom = 1;
    int folge = 0;
    laufen(p, 1605.0, [&](double t) {
        if (zs(t) % 500 == 0)
            for (auto [x, ruf] : {std::pair{a, "DL1A"}, {b, "DL1B"}, {c, "DL1C"}}) p.leben(x, ruf, 4);
        const long long im = zs(t) % 510;
        if (im < 480 && im % 6 == 0) {
            p.sprache(a, "DL1A", 4, strom, folge, folge == 0 ? netz::FLAG_ANFANG : 0);
            ++folge;
        }
        if (im == 480) {
            p.sprache(a, "DL1A", 4, strom++, folge, netz::FLAG_ENDE);
            folge = 0;
        }
    });
    const auto limit = std::find_if(p.zeilen.begin(), p.zeilen.end(),
                                    [](const auto& z) { return z.find("Zeitlimit") != std::string::npos; });
    EXPECT_NE(limit, p.zeilen.end());
    // Cut at 600 s, A may not start again for 10 s, B may.
    EXPECT_EQ(vom_typ(p.sprache(a, "DL1A", 4, 999, 0, netz::FLAG_ANFANG), netz::TYP_SPRACHE, c).size(), 0u);
    EXPECT_EQ(
        vom_typ(p.sprache(b, "DL1B", 4, 998, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE), netz::TYP_SPRACHE, c).size(), 1u);
}

// The members of a channel as the web page would list them.
std::vector<std::string> mitglieder(const Pult& p, int kanal) {
    Lage lage;
    p.r.lage_fuellen(lage);
    std::vector<std::string> rufe;
    for (const auto& k : lage.kanaele) {
        if (k.kanal != kanal) continue;
        for (const auto& s : k.gelistet) rufe.push_back(s.ruf);
    }
    return rufe;
}

bool angemeldet(const Pult& p, const std::string& ruf) {
    Lage lage;
    p.r.lage_fuellen(lage);
    for (const auto& k : lage.kanaele) {
        for (const auto& s : k.gelistet) {
            if (s.ruf == ruf) return true;
        }
    }
    return false;
}

TEST(Streuung, IsSipHash24) {
    // The reference vectors: key 00..0f, messages 00, 00 01, ... of length 0 and 15.
    const Schluessel k{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::array<std::uint8_t, 15> botschaft{};
    for (std::size_t i = 0; i < botschaft.size(); ++i) botschaft[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(siphash(k, botschaft.data(), 0), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash(k, botschaft.data(), 8), 0x93f5f5799a932462ULL);
    EXPECT_EQ(siphash(k, botschaft.data(), 15), 0xa129ca6149be45e5ULL);
}

// Forged sign-ons from ever new ports, junk from a neighbouring address, a forged broadcast
// source and honest stations, all at once for 30 s: each bound holds while the others are hit.
TEST(AngriffMix, ForgedSignOnsJunkAndNewPortsStayWithinTheirBoundsTogether) {
    Einstellungen e;
    e.kanal_max = 3;
    Pult p(e);
    p.r.rundruf_adressen({0x7FFFFFFF});
    const Adresse h1 = station(7, 0), h2 = station(7, 1);  // honest, not on loopback
    constexpr std::uint32_t ANGREIFER = 0x0A420001;
    const Adresse opfer = adresse(0x7F000002, 41000), schrott = adresse(0x7F000A1A, 41000);
    std::uint64_t angreifer_rein = 0, angreifer_raus = 0;
    std::size_t gehoert = 0, gesprochen = 0, kanal_hoechst = 0;
    std::uint16_t port = 1000;
    std::uint32_t strom = 1;
    int folge = 0;
    auto zaehlen = [&](const std::vector<Raus>& raus) {
        for (const auto& r : raus) {
            if (ipv4_von(r.ziel) == ANGREIFER) angreifer_raus += r.roh.size();
            if (r.ziel == h2 && r.kopf.typ == netz::TYP_SPRACHE) ++gehoert;
        }
    };
    laufen(p, 1030.0, [&](double t) {
        const long long z = zs(t);
        if (z % 500 == 1) {
            zaehlen(p.leben(h1, "DL1EHR", 7));
            zaehlen(p.leben(h2, "DL2EHR", 7));
        }
        // 5 sign-ons a second, each from a new port, under one callsign; 290 junk datagrams.
        if (z % 20 == 0) {
            const auto paket = netz::packen(netz::TYP_LEBEN, 7, 2, 0, 0, 0, 0, "DL6ATK", {}, 8, 0, netz::ART_DESKTOP);
            angreifer_rein += paket.size();
            zaehlen(p.rein(adresse(ANGREIFER, port++), paket));
        }
        for (int i = 0; i < 3; ++i) p.rein(schrott, netz::Bytes{'J', 'U', 'N', 'K'});
        if (z == 150) p.leben(opfer, "DL0OPF", 9);
        // Stations of another address sign on on channel 1, then again from new ports on 7.
        if (z == 200 || z == 300) {
            for (std::uint16_t i = 0; i < 5; ++i)
                p.leben(adresse(0x0A430001, static_cast<std::uint16_t>(z * 10 + i)), "DL7A" + std::to_string(i),
                        z == 200 ? 1 : 7);
        }
        if (z == 160) p.leben(adresse(0x7FFFFFFF, 41000), "DL0BC", 9);
        // From 10 s on, the first honest station talks, in transmissions of 3 s.
        if (z >= 1000 && z % 6 == 0) {
            const bool ende = folge == 49;
            zaehlen(p.sprache(h1, "DL1EHR", 7, strom, folge, ende ? netz::FLAG_ENDE : 0));
            ++gesprochen;
            folge = ende ? 0 : folge + 1;
            if (ende) ++strom;
        }
        zaehlen(p.aus.sendungen().empty() ? std::vector<Raus>{} : p.raus());
        kanal_hoechst = std::max(kanal_hoechst, mitglieder(p, 7).size());
    });
    // Never more than three times what the forged address sent, whatever its ports.
    EXPECT_LE(angreifer_raus, 3 * angreifer_rein);
    EXPECT_LE(kanal_hoechst, e.kanal_max);
    EXPECT_TRUE(angemeldet(p, "DL0OPF"));
    EXPECT_FALSE(angemeldet(p, "DL0BC"));
    // The honest listener, confirmed after its second keepalive, hears every packet from then.
    EXPECT_EQ(gehoert, gesprochen);
}

// A table full of stations that each sent one packet of voice and fell silent takes a newcomer
// within 15 s, the refusals before it at the cost of one look.
TEST(AngriffMix, AFullTableOfStationsThatTalkedOnceAdmitsANewcomer) {
    Einstellungen e;
    e.stationen_max = 100;
    Pult p(e);
    for (std::uint32_t i = 0; i < 100; ++i) {
        const std::string ruf = "DL" + std::to_string(100 + i);
        p.leben(station(5, i), ruf, static_cast<int>(i % 50));
        p.sprache(station(5, i), ruf, static_cast<int>(i % 50), 0x100 + i, 0, netz::FLAG_ANFANG | netz::FLAG_ENDE, 8,
                  1);
    }
    ASSERT_EQ(p.r.stationen(), 100u);
    double drin = -1.0;
    laufen(p, 1030.0, [&](double t) {
        if (drin < 0.0 && zs(t) % 100 == 0) {
            p.leben(station(6, 0), "DL9NEU", 1);
            if (angemeldet(p, "DL9NEU")) drin = t - 1000.0;
        }
    });
    EXPECT_GE(drin, ERSETZBAR_NACH_S);
    EXPECT_LE(drin, 15.0);
}

// A talker that changes its port (and every other time its callsign) every 50 s while it talks
// on: the channel is still cut after 600 s and stays free for 10 s.
TEST(AngriffMix, NewPortsAndCallsignsDoNotEscapeTheHold) {
    Pult p;
    const Adresse hoerer = hier(8, 0);
    std::uint16_t port = 2000;
    Adresse sprecher = adresse(0x0A080001, port);
    std::string ruf = "DL1DAU";
    p.leben(hoerer, "DL2HOR", 8);
    p.leben(sprecher, ruf, 8);
    double zuletzt_gehoert = 1000.0, groesste_luecke = 0.0;
    std::uint32_t strom = 1;
    int folge = 0;
    laufen(p, 1700.0, [&](double t) {
        const long long z = zs(t);
        if (z % 500 == 0) {
            p.leben(hoerer, "DL2HOR", 8);
            p.leben(sprecher, ruf, 8);
        }
        if (z % 5000 == 2500) {
            sprecher = adresse(0x0A080001, ++port);
            if (port % 2 == 0) ruf = ruf == "DL1DAU" ? "DL3DAU" : "DL1DAU";
            p.leben(sprecher, ruf, 8);
        }
        if (z % 6 == 0) {
            // A new stream every 3 s, right after the last: one hold.
            const bool ende = folge == 49;
            const auto raus = p.sprache(sprecher, ruf, 8, strom, folge, ende ? netz::FLAG_ENDE : 0);
            if (!vom_typ(raus, netz::TYP_SPRACHE, hoerer).empty()) {
                groesste_luecke = std::max(groesste_luecke, t - zuletzt_gehoert);
                zuletzt_gehoert = t;
            }
            folge = ende ? 0 : folge + 1;
            if (ende) ++strom;
        }
    });
    EXPECT_GE(groesste_luecke, SPRECHER_SPERRE_S);
}

// A move onto a full channel leaves the station where it was, still signed on.
TEST(AngriffMix, AMoveOntoAFullChannelKeepsTheStationOnItsChannel) {
    Einstellungen e;
    e.kanal_max = 1;
    Pult p(e);
    p.leben(hier(1, 0), "DL1VOL", 2);
    p.leben(hier(1, 1), "DL2WEG", 3);
    p.leben(hier(1, 1), "DL2WEG", 2);
    EXPECT_EQ(mitglieder(p, 3), std::vector<std::string>{"DL2WEG"});
    EXPECT_EQ(mitglieder(p, 2), std::vector<std::string>{"DL1VOL"});
}

}  // namespace
}  // namespace tolven::reflektor
