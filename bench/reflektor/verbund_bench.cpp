// What one hop through NATS adds to a voice packet's way on loopback: a talker on reflector
// r1, one listener on r1 (the direct path) and one on r2 (through a nats-server of its own).
// Each packet's arrival is taken on both listeners; the added latency is their difference.
// A small timing program: bench_reflektor_verbund [packets] (default 5000, one every 5 ms).

#include "nats_hilfen.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace tolven;
using namespace tolven::reflektor;
using namespace tolven::reflektor::pruefung;
using Zeit = std::chrono::steady_clock::time_point;

double perzentil(std::vector<double> werte, double p) {
    if (werte.empty()) return 0.0;
    std::sort(werte.begin(), werte.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(werte.size() - 1));
    return werte[i];
}

// Takes the arrival time of every voice packet by its sequence number, until `stopp`.
class Hoerer {
public:
    Hoerer(Roh& station, std::size_t pakete) : ankunft_(pakete), station_(station) {
        faden_ = std::thread([this] {
            while (!stopp_.load()) {
                const auto roh = station_.naechstes(20ms);
                if (!roh) continue;
                const Zeit t = std::chrono::steady_clock::now();
                const auto k = netz::entpacken(*roh);
                if (k && k->typ == netz::TYP_SPRACHE && k->folge < ankunft_.size()) ankunft_[k->folge] = t;
            }
        });
    }
    ~Hoerer() {
        stopp_.store(true);
        faden_.join();
    }
    const std::vector<Zeit>& ankunft() const { return ankunft_; }

private:
    std::vector<Zeit> ankunft_;
    Roh& station_;
    std::atomic<bool> stopp_{false};
    std::thread faden_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t pakete = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    if (pakete == 0 || pakete > 65536) {
        std::fprintf(stderr, "1 bis 65536 Pakete\n");
        return 2;
    }
    NatsServer server(freier_port());
    Einstellungen ohne_grenze;
    ohne_grenze.pakete_je_s = 0.0;
    NetzReflektor r1("r1", {server.url()}, wanduhr_system, ohne_grenze);
    NetzReflektor r2("r2", {server.url()}, wanduhr_system, ohne_grenze);
    auto sprecher = r1.station("DL1AAA", 7);
    auto nah = r1.station("DL1NAH", 7);
    auto fern = r2.station("DL1FRN", 7);
    if (!liste_kommt(*fern, "DL1FRN:1,DL1AAA:1,DL1NAH:1", {&r1, &r2})) {
        std::fprintf(stderr, "die Reflektoren finden sich nicht\n");
        return 1;
    }
    nah->leeren();
    fern->leeren();

    std::vector<Zeit> gesendet(pakete);
    {
        Hoerer h_nah(*nah, pakete);
        Hoerer h_fern(*fern, pakete);
        const netz::Bytes stuecke(3 * 60, 0x5A);
        // One stream, a packet every 5 ms (the stations' rate limit is off for this).
        for (std::size_t i = 0; i < pakete; ++i) {
            const auto p = netz::packen(netz::TYP_SPRACHE, 7, 2, i == 0 ? netz::FLAG_ANFANG : 0, 3, 0xBE7C, i, "DL1AAA",
                                        stuecke, 8, 60, netz::ART_DESKTOP);
            // The stations stay signed on (30 s without a keepalive, on clocks that waiting for
            // the lists moved on), as real ones do with a keepalive every few seconds.
            if (i % 400 == 399) {
                sprecher->leben("DL1AAA", 7);
                nah->leben("DL1NAH", 7);
                fern->leben("DL1FRN", 7);
            }
            gesendet[i] = std::chrono::steady_clock::now();
            sprecher->senden(p);
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(100ms);

        std::vector<double> direkt, verbund, zusatz;
        std::size_t fehlend = 0, fehlt_nah = 0, fehlt_fern = 0;
        for (std::size_t i = 0; i < pakete; ++i) {
            const Zeit a = h_nah.ankunft()[i], b = h_fern.ankunft()[i];
            if (a == Zeit{} || b == Zeit{}) {
                if (a == Zeit{}) ++fehlt_nah;
                if (b == Zeit{}) ++fehlt_fern;
                ++fehlend;
                continue;
            }
            const auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
            direkt.push_back(us(a - gesendet[i]));
            verbund.push_back(us(b - gesendet[i]));
            zusatz.push_back(us(b - a));
        }
        std::printf("Pakete %zu, auf einem Weg fehlend %zu (nah %zu, fern %zu)\n", pakete, fehlend, fehlt_nah,
                    fehlt_fern);
        std::printf("direkt (Station -> r1 -> Station):        p50 %7.1f us  p99 %7.1f us\n", perzentil(direkt, 0.5),
                    perzentil(direkt, 0.99));
        std::printf("Verbund (Station -> r1 -> NATS -> r2 -> Station): p50 %7.1f us  p99 %7.1f us\n",
                    perzentil(verbund, 0.5), perzentil(verbund, 0.99));
        std::printf("Zusatz durch den Verbund:                 p50 %7.1f us  p99 %7.1f us  max %7.1f us\n",
                    perzentil(zusatz, 0.5), perzentil(zusatz, 0.99), perzentil(zusatz, 1.0));
    }
    return 0;
}
