// The repeater's two latencies, end to end with the program, a FIFO pair fed in 1 ms pieces
// at real time (as a radio hands out its samples) and the loopback reflector:
//   - from the first sample of a carrier with speech to the first voice packet at the reflector;
//   - from a station's first voice packet to its speech on the IQ output.
// Each is measured over several overs; prints min, median and max in milliseconds.
//
//     build/default/bench/relais/relais_latenz

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "hilfen/warten.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "relais/funksignal.hpp"
#include "relais/strecke.hpp"
#include "signal/tonanteil.hpp"

namespace {

using namespace tolven;
using namespace tolven::relais;
using namespace std::chrono_literals;
using Zeit = std::chrono::steady_clock::time_point;

constexpr int KANAL = 3;
constexpr std::size_t STUECK_IQ = dsp::SR_HZ / 1000;  // 1 ms

void zeigen(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s min %6.1f  median %6.1f  max %6.1f ms  (%zu Durchgänge)\n", name, ms.front(), ms[ms.size() / 2],
                ms.back(), ms.size());
}

}  // namespace

int main() {
    hilfen::ReflektorAttrappe reflektor;
    std::string ordner = (std::filesystem::temp_directory_path() / "relais-latenz-XXXXXX").string();
    if (!::mkdtemp(ordner.data())) return 1;
    const std::string ein = ordner + "/ein", aus = ordner + "/aus";
    ::mkfifo(ein.c_str(), 0600);
    ::mkfifo(aus.c_str(), 0600);
    ::signal(SIGPIPE, SIG_IGN);
    pruefung::Programm p({"--iq-ein", ein, "--iq-aus", aus, "--server", "127.0.0.1", "--port",
                          std::to_string(reflektor.port()), "--ruf", "DB0LAT", "--kanal", std::to_string(KANAL),
                          "--codec", "opus", "--kennung-min", "0"});

    // Five overs of 1 s speech on a carrier, 2 s of noise between them, then 10 s of noise
    // while five station transmissions come in.
    constexpr int DURCHGAENGE = 5;
    pruefung::Sender s(0.02, 5);
    std::vector<std::size_t> traeger_ab;
    s.rauschen(50);
    for (int d = 0; d < DURCHGAENGE; ++d) {
        traeger_ab.push_back(s.iq().size());
        s.traeger(pruefung::sprache_nf(50));
        s.rauschen(100);
    }
    const std::size_t netz_ab = s.iq().size();
    s.rauschen(DURCHGAENGE * 100 + 50);
    const auto& iq = s.iq();

    std::vector<Zeit> geschrieben_um(iq.size() / STUECK_IQ + 1);
    std::thread schreiber([&] {
        const int fd = ::open(ein.c_str(), O_WRONLY | O_CLOEXEC);
        const auto beginn = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k * STUECK_IQ < iq.size(); ++k) {
            std::this_thread::sleep_until(beginn + std::chrono::milliseconds(k));
            geschrieben_um[k] = std::chrono::steady_clock::now();
            if (::write(fd, iq.data() + k * STUECK_IQ, STUECK_IQ * sizeof(Iq)) <= 0) break;
        }
        ::close(fd);
    });
    std::mutex schloss;
    std::vector<Iq> gesendet;
    std::vector<Zeit> rahmen_um;  // when each output frame was complete
    std::thread leser([&] {
        const int fd = ::open(aus.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<Iq> puffer(RAHMEN_IQ);
        for (;;) {
            const ssize_t n = ::read(fd, puffer.data(), puffer.size() * sizeof(Iq));
            if (n <= 0) break;
            const auto jetzt = std::chrono::steady_clock::now();
            std::lock_guard lock(schloss);
            gesendet.insert(gesendet.end(), puffer.begin(), puffer.begin() + n / sizeof(Iq));
            while (rahmen_um.size() < gesendet.size() / RAHMEN_IQ) rahmen_um.push_back(jetzt);
        }
        ::close(fd);
    });

    // Net voice: a 700 Hz tone in Opus from a station, 1 s per transmission.
    hilfen::warten_bis([&] { return !reflektor.stationen().empty(); }, 5000ms);
    auto codec = stimme::codec_nach_namen("opus");
    std::vector<Zeit> netz_beginn;
    hilfen::warten_bis([&] { return geschrieben_um[netz_ab / STUECK_IQ + 100] != Zeit{}; }, 60000ms, 1ms);
    for (int d = 0; d < DURCHGAENGE; ++d) {
        netz_beginn.push_back(std::chrono::steady_clock::now());
        for (int folge = 0; folge < 17; ++folge) {
            netz::Bytes drei;
            for (int r = 0; r < 3; ++r) {
                std::vector<std::int16_t> pcm(160);
                for (int i = 0; i < 160; ++i)
                    pcm[i] = static_cast<std::int16_t>(
                        12000 * std::sin(2 * std::numbers::pi * 700.0 * ((folge * 3 + r) * 160 + i) / 8000.0));
                const auto stueck = codec->kodieren(pcm);
                drei.insert(drei.end(), stueck.begin(), stueck.end());
            }
            reflektor.an_kanal_senden(
                KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 2, folge == 0 ? netz::FLAG_ANFANG : 0, 3, 100 + d, folge,
                                    "OE3XYZ", drei, 8, 60));
            std::this_thread::sleep_for(60ms);
        }
        reflektor.an_kanal_senden(
            KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 2, netz::FLAG_ENDE, 0, 100 + d, 17, "OE3XYZ", {}, 8, 60));
        std::this_thread::sleep_for(1000ms);
    }
    schreiber.join();
    p.ende(20000ms);
    leser.join();

    // 1: carrier on to the first voice packet of each over.
    std::vector<double> hin;
    const auto pakete = reflektor.empfangen();
    for (std::size_t d = 0; d < traeger_ab.size(); ++d) {
        const Zeit an = geschrieben_um[traeger_ab[d] / STUECK_IQ];
        for (const auto& g : pakete) {
            if (!g.kopf || g.kopf->typ != netz::TYP_SPRACHE || g.kopf->ruf != "DB0LAT" || g.ankunft < an) continue;
            hin.push_back(std::chrono::duration<double, std::milli>(g.ankunft - an).count());
            break;
        }
    }
    // 2: a station's first packet to its tone on the output, frame by frame.
    std::vector<double> her;
    dsp::Kette kette;
    std::vector<bool> ton;
    for (std::size_t i = 0; i + RAHMEN_IQ <= gesendet.size(); i += RAHMEN_IQ) {
        const auto erg = kette.verarbeiten(std::span(gesendet).subspan(i, RAHMEN_IQ));
        ton.push_back(hilfen::tonanteil(erg.nf_hz, 700.0, dsp::SR_NF).amplitude > 1000.0);
    }
    for (const Zeit beginn : netz_beginn) {
        for (std::size_t r = 0; r < ton.size() && r < rahmen_um.size(); ++r) {
            if (rahmen_um[r] < beginn || !ton[r]) continue;
            // The tone starts somewhere in this frame; the frame was complete at rahmen_um[r].
            her.push_back(std::chrono::duration<double, std::milli>(rahmen_um[r] - beginn).count());
            break;
        }
    }
    if (hin.empty() || her.empty()) {
        std::printf("keine Messung: %zu %zu\n%s\n", hin.size(), her.size(), p.fehlerausgabe().c_str());
        return 1;
    }
    zeigen("Träger an -> erstes Sprachpaket am Reflektor", hin);
    zeigen("erstes Paket einer Station -> Sprache am IQ-Ausgang", her);
    std::filesystem::remove_all(ordner);
}
