// Feeds arbitrary datagrams to the packet parser, the piece cutter, the participant list reader
// and the jitter buffer. The input is read twice: whole, as one datagram, and as a run of
// datagrams each prefixed by its length byte, filed 20 ms apart into one jitter buffer; an
// empty one stands for a silence longer than the end time, so that transmissions break off
// and streams come back after their end.
#include "netz/paket.hpp"
#include "netz/zitterpuffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tolven::netz;

namespace {

void pruefe(bool bedingung) {
    if (!bedingung) __builtin_trap();
}

void datagramm(ByteSicht roh) {
    const auto k = entpacken(roh);
    pruefe(k.has_value() == (roh.size() >= KOPF_LAENGE && roh[0] == 'T' && roh[1] == 'O' &&
                             roh[2] == 'L' && roh[3] == 'V' && roh[4] == VERSION));
    if (!k) return;
    pruefe(k->nutzlast.size() == roh.size() - KOPF_LAENGE);
    const auto stuecke = rahmen_teilen(*k);
    pruefe(stuecke.size() <= k->anzahl);
    for (const auto& s : stuecke)
        pruefe(!s.empty() && s.size() * stuecke.size() <= k->nutzlast.size());
    (void)text(*k);
    (void)art_name(k->art);
    const auto liste = liste_lesen(k->nutzlast);
    for (const auto& name : liste.namen) pruefe(!name.empty() && liste.arten.count(name) == 1);

    // What the station sends must read back as sent, with an ASCII callsign of at most 9 bytes.
    const Bytes wieder = packen(k->typ, k->kanal, k->codec, k->flags, k->anzahl, k->strom_id,
                                k->folge, k->ruf, k->nutzlast, k->ttl, k->rahmen_laenge, k->art);
    const auto zurueck = entpacken(wieder);
    pruefe(zurueck.has_value() && zurueck->nutzlast == k->nutzlast &&
           zurueck->ruf.size() <= RUF_MAX);
    for (char z : zurueck->ruf) pruefe(static_cast<unsigned char>(z) < 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    const ByteSicht alles(daten, groesse);
    datagramm(alles);
    (void)liste_lesen(alles);
    (void)ruf_ascii(std::string_view(reinterpret_cast<const char*>(daten), groesse));

    Zitterpuffer puffer;
    double jetzt = 0.0;
    std::size_t pos = 0;
    while (pos < groesse) {
        const std::size_t laenge = std::min<std::size_t>(daten[pos], groesse - pos - 1);
        const ByteSicht roh(daten + pos + 1, laenge);
        pos += 1 + laenge;
        datagramm(roh);
        if (const auto k = entpacken(roh); k && k->typ == TYP_SPRACHE) puffer.sprache(*k, jetzt);
        // Bounded whatever arrives, and nothing is held without a transmission to hold it.
        pruefe(puffer.wartet() <= PUFFER_GRENZE_RAHMEN);
        pruefe(puffer.spricht_jemand() || puffer.wartet() == 0);
        puffer.durchgang_pruefen(jetzt);
        const bool jemand = puffer.spricht_jemand().has_value();
        pruefe(!puffer.abholen(jetzt) || jemand);
        (void)puffer.ende_abholen();
        pruefe(puffer.wartet() <= PUFFER_GRENZE_RAHMEN);
        jetzt += laenge == 0 ? 0.25 : 0.02;
    }
    return 0;
}
