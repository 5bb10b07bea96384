#pragma once

// One reflector's relay rules driven by hand on a clock of the test's own: datagrams in with a
// source, what it sends back out as parsed packets.

#include "reflektor/reflektor.hpp"

#include <string>
#include <vector>

namespace tolven::reflektor {

constexpr Adresse A = adresse(0x7F000001, 5001);
constexpr Adresse B = adresse(0x7F000001, 5002);
constexpr Adresse C = adresse(0x7F000001, 5003);

struct Raus {
    Adresse ziel;
    netz::Bytes roh;
    netz::Kopf kopf;
};

// One reflector driven by hand: each call returns what it sent.
class Pult {
public:
    explicit Pult(Einstellungen e = {}) : r(std::move(e), [this](const std::string& z) { zeilen.push_back(z); }) {}

    std::vector<Raus> rein(Adresse von, const netz::Bytes& roh) {
        r.empfangen(von, roh, jetzt, aus);
        return raus();
    }
    std::vector<Raus> leben(Adresse von, std::string_view ruf, int kanal, netz::Art art = netz::ART_DESKTOP) {
        return rein(von, netz::packen(netz::TYP_LEBEN, kanal, 2, 0, 0, 0, 0, ruf, {}, 8, 0, art));
    }
    std::vector<Raus> sprache(Adresse von, std::string_view ruf, int kanal, std::uint32_t strom, int folge,
                              int flags = 0, int ttl = 8, int anzahl = 3, netz::Art art = netz::ART_DESKTOP) {
        const netz::Bytes stuecke(static_cast<std::size_t>(anzahl) * 60, static_cast<std::uint8_t>(folge));
        return rein(von,
                    netz::packen(netz::TYP_SPRACHE, kanal, 2, flags, anzahl, strom, folge, ruf, stuecke, ttl, 60, art));
    }
    std::vector<Raus> takt(double bis) {
        jetzt = bis;
        r.takt(jetzt, aus);
        return raus();
    }
    std::vector<Raus> raus() {
        std::vector<Raus> liste;
        for (const auto& s : aus.sendungen()) {
            netz::Bytes roh(aus.zeiger(s.stueck), aus.zeiger(s.stueck) + s.stueck.laenge);
            liste.push_back({s.ziel, roh, *netz::entpacken(roh)});
        }
        aus.leeren();
        if (mitschnitt) mitschnitt->insert(mitschnitt->end(), liste.begin(), liste.end());
        return liste;
    }

    Reflektor r;
    Ausgang aus;
    double jetzt = 1000.0;
    std::vector<std::string> zeilen;
    // When set, everything sent is also appended here.
    std::vector<Raus>* mitschnitt = nullptr;
};

inline std::vector<Raus> vom_typ(const std::vector<Raus>& alle, int typ, Adresse an) {
    std::vector<Raus> aus;
    for (const auto& r : alle) {
        if (r.kopf.typ == typ && r.ziel == an) aus.push_back(r);
    }
    return aus;
}

}  // namespace tolven::reflektor
