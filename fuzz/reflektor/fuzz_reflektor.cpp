// Feeds the relay a run of datagrams from eight sources, each with its source, a step of the
// clock and its length in front; half of them get the protocol's magic and version, so that
// the fuzzer reaches the rules behind the parser. Whatever comes in, what goes out is a packet
// of the protocol within the datagram limit, to a signed-on station, and no more stations are
// kept than allowed.
#include "netz/paket.hpp"
#include "reflektor/reflektor.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace tolven;

namespace {

void pruefe(bool bedingung) {
    if (!bedingung) __builtin_trap();
}

constexpr std::size_t QUELLEN = 8;
constexpr std::size_t HOECHSTENS = 6;

reflektor::Adresse quelle(std::size_t i) {
    return reflektor::adresse(0x7F000001, static_cast<std::uint16_t>(40000 + i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    reflektor::Einstellungen e;
    e.stationen_max = HOECHSTENS;
    e.echo_kanal = 3;
    reflektor::Reflektor r(e, [](const std::string& zeile) {
        for (char z : zeile) pruefe(static_cast<unsigned char>(z) >= 0x20 && z != 0x7F);
    });
    reflektor::Ausgang aus;
    double jetzt = 1000.0;
    std::size_t pos = 0;
    netz::Bytes roh;
    while (pos + 3 <= groesse) {
        const std::uint8_t kopf = daten[pos];
        jetzt += daten[pos + 1] * 0.01;
        const std::size_t laenge = std::min<std::size_t>(daten[pos + 2] * 8u, groesse - pos - 3);
        roh.clear();
        if (kopf & 0x08) roh.insert(roh.end(), {'T', 'O', 'L', 'V', netz::VERSION});
        roh.insert(roh.end(), daten + pos + 3, daten + pos + 3 + laenge);
        pos += 3 + laenge;

        r.empfangen(quelle(kopf % QUELLEN), roh, jetzt, aus);
        r.takt(jetzt, aus);
        pruefe(r.stationen() <= HOECHSTENS);
        for (const auto& s : aus.sendungen()) {
            pruefe(s.stueck.laenge <= reflektor::LISTE_MAX_BYTE);
            bool bekannt = false;
            for (std::size_t i = 0; i < QUELLEN; ++i) bekannt = bekannt || s.ziel == quelle(i);
            pruefe(bekannt);
            const auto k = netz::entpacken(netz::ByteSicht(aus.zeiger(s.stueck), s.stueck.laenge));
            pruefe(k.has_value());
            pruefe(k->typ == netz::TYP_SPRACHE || k->typ == netz::TYP_LISTE ||
                   k->typ == netz::TYP_BESETZT);
            if (k->typ == netz::TYP_LISTE) {
                for (const auto& name : netz::liste_lesen(k->nutzlast).namen) {
                    for (char z : name) pruefe(z >= 0x20 && z < 0x7F && z != ',' && z != ':');
                }
            }
        }
        aus.leeren();
    }
    return 0;
}
