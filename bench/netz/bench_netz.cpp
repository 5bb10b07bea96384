#include "netz/knoten.hpp"
#include "netz/paket.hpp"
#include "netz/zitterpuffer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolven::netz;

// A voice packet as Opus sends it: three 60-byte pieces, 208 bytes with the header.
const Bytes OPUS_NUTZLAST(3 * 60, 0x5A);

void packen_opus(benchmark::State& state) {
    std::uint16_t folge = 0;
    for (auto _ : state) {
        Bytes paket = packen(TYP_SPRACHE, 7, 2, 0, 3, 0x12345678, folge++, "DL1ABC", OPUS_NUTZLAST, 8, 60, ART_DESKTOP);
        benchmark::DoNotOptimize(paket.data());
    }
}
BENCHMARK(packen_opus);

void entpacken_opus(benchmark::State& state) {
    const Bytes paket = packen(TYP_SPRACHE, 7, 2, 0, 3, 0x12345678, 9, "DL1ABC", OPUS_NUTZLAST, 8, 60, ART_DESKTOP);
    for (auto _ : state) {
        auto k = entpacken(paket);
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(entpacken_opus);

// Filing one packet and handing out its three pieces under a lock, as the node does; the
// figure per frame is the time divided by three (items per second counts frames).
void sprache_und_abholen(benchmark::State& state) {
    Zitterpuffer puffer;
    std::mutex schloss;
    Kopf k = *entpacken(packen(TYP_SPRACHE, 7, 2, 0, 3, 0x12345678, 0, "DL1ABC", OPUS_NUTZLAST, 8, 60));
    double jetzt = 0.0;
    std::uint16_t folge = 0;
    for (auto _ : state) {
        k.folge = folge++;
        {
            std::lock_guard<std::mutex> lock(schloss);
            puffer.sprache(k, jetzt);
            puffer.durchgang_pruefen(jetzt);
        }
        for (int i = 0; i < RAHMEN_JE_PAKET; ++i) {
            std::lock_guard<std::mutex> lock(schloss);
            auto h = puffer.abholen(jetzt);
            benchmark::DoNotOptimize(h);
        }
        jetzt += 0.06;
    }
    state.SetItemsProcessed(state.iterations() * RAHMEN_JE_PAKET);
}
BENCHMARK(sprache_und_abholen);

// Datagrams the system dropped because a socket's receive buffer was full, over all sockets
// of the machine (Linux), read from the UDP line of /proc/net/snmp.
double udp_ueberlauf() {
    std::ifstream snmp("/proc/net/snmp");
    std::string zeile;
    std::vector<std::string> namen;
    while (std::getline(snmp, zeile)) {
        if (zeile.rfind("Udp: ", 0) != 0) continue;
        std::istringstream felder(zeile.substr(5));
        std::vector<std::string> werte{std::istream_iterator<std::string>(felder), {}};
        if (namen.empty()) {
            namen = werte;
            continue;
        }
        for (std::size_t i = 0; i < namen.size() && i < werte.size(); ++i) {
            if (namen[i] == "RcvbufErrors") return std::stod(werte[i]);
        }
    }
    return 0.0;
}

// A stand-in reflector sends one stream of Opus voice packets over loopback at a paced rate to
// a real node. The jitter buffer keeps at most 16 pieces, so what the node failed to read is
// taken from the system's count of datagrams dropped for a full receive buffer; a participant
// list sent last tells when the node's receive thread has worked through the rest.
void knoten_empfang(benchmark::State& state) {
    const auto rate = static_cast<double>(state.range(0));
    constexpr int PAKETE = 50000;
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof a;
    ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &laenge);

    double verloren = 0;
    double erreicht = 0;
    double verarbeitet = 0;
    for (auto _ : state) {
        Knoten knoten("127.0.0.1", ntohs(a.sin_port), "DL1ABC", 7, 2, 60, ART_DESKTOP);
        std::uint8_t puffer[2048];
        sockaddr_in knoten_adresse{};
        socklen_t l = sizeof knoten_adresse;
        ::recvfrom(sock, puffer, sizeof puffer, 0, reinterpret_cast<sockaddr*>(&knoten_adresse), &l);

        const double ueberlauf_vorher = udp_ueberlauf();
        const auto takt = std::chrono::duration<double>(1.0 / rate);
        const auto anfang = std::chrono::steady_clock::now();
        for (int p = 0; p < PAKETE; ++p) {
            const auto faellig = anfang + std::chrono::duration_cast<std::chrono::steady_clock::duration>(takt * p);
            while (std::chrono::steady_clock::now() < faellig) {}
            const Bytes paket = packen(TYP_SPRACHE, 7, 2, p == 0 ? FLAG_ANFANG : 0, 3, 0xABCDEF01, p, "OE3XYZ",
                                       OPUS_NUTZLAST, 8, 60, ART_DESKTOP);
            ::sendto(sock, paket.data(), paket.size(), 0, reinterpret_cast<sockaddr*>(&knoten_adresse), l);
        }
        const double dauer = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        const Bytes marke = packen(TYP_LISTE, 7, 0, 0, 0, 0, 0, "", Bytes{'E', 'N', 'D', 'E'});
        for (int i = 0; i < 250 && knoten.teilnehmer()->namen.empty(); ++i) {
            ::sendto(sock, marke.data(), marke.size(), 0, reinterpret_cast<sockaddr*>(&knoten_adresse), l);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        verarbeitet = PAKETE / std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
        verloren = udp_ueberlauf() - ueberlauf_vorher;
        erreicht = PAKETE / dauer;
    }
    ::close(sock);
    state.counters["pakete_je_s"] = erreicht;
    state.counters["verarbeitet_je_s"] = verarbeitet;
    state.counters["verloren"] = verloren;
}
BENCHMARK(knoten_empfang)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
