// The main window's costs: a cold start of a fresh process up to the window on screen, one
// poll of the window thread (disconnected, connected with a participant list, transmitting),
// and the memory of the idle window. Offscreen, on the fake ALSA tools, against the loopback
// reflector, with a temporary HOME.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "alsa/alsa_attrappe.hpp"
#include "dovoderu/fenster.hpp"
#include "dovoderu/fenster_zugang.hpp"
#include "heim/heim.hpp"
#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"

extern char** environ;

namespace tolven::dovoderu {
namespace {

using Uhr = std::chrono::steady_clock;

std::string selbst;

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string zeile;
    while (std::getline(status, zeile))
        if (zeile.starts_with("VmRSS:")) return std::strtol(zeile.c_str() + 6, nullptr, 10);
    return -1;
}

// The child of Kaltstart: a fresh process that builds the window and shows it, then prints the
// monotonic clock at that moment (the same clock as its parent's) and its memory after a second
// of idling.
int kaltstart(int argc, char** argv) {
    QApplication app(argc, argv);
    Fenster fenster;
    fenster.show();
    if (!QTest::qWaitForWindowExposed(&fenster)) return 1;
    QApplication::processEvents();
    const auto gezeigt = Uhr::now().time_since_epoch();
    QTest::qWait(1000);
    std::printf("%lld %ld\n", static_cast<long long>(std::chrono::nanoseconds(gezeigt).count()), rss_kib());
    return 0;
}

void Kaltstart(benchmark::State& state) {
    long rss = 0;
    for (auto _ : state) {
        int rohr[2];
        if (::pipe(rohr) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_adddup2(&aktionen, rohr[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
        char* args[] = {selbst.data(), const_cast<char*>("--kaltstart"), nullptr};
        pid_t pid = 0;
        const auto anfang = Uhr::now();
        const int fehler = posix_spawn(&pid, selbst.c_str(), &aktionen, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&aktionen);
        ::close(rohr[1]);
        std::string ausgabe;
        char puffer[128];
        for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) ausgabe.append(puffer, n);
        ::close(rohr[0]);
        int status = 0;
        if (fehler == 0) ::waitpid(pid, &status, 0);
        long long gezeigt_ns = 0;
        if (fehler != 0 || std::sscanf(ausgabe.c_str(), "%lld %ld", &gezeigt_ns, &rss) != 2) {
            state.SkipWithError("the child did not show its window");
            break;
        }
        const auto dauer = Uhr::time_point(std::chrono::nanoseconds(gezeigt_ns)) - anfang;
        state.SetIterationTime(std::chrono::duration<double>(dauer).count());
    }
    state.counters["rss_leerlauf_kib"] = static_cast<double>(rss);
}
BENCHMARK(Kaltstart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// liste_neu: connected, and every poll finds the participant list changed and rebuilds it.
enum class Lage { getrennt, verbunden, sendend, liste_neu };

void Takt(benchmark::State& state) {
    const auto lage = static_cast<Lage>(state.range(0));
    hilfen::ReflektorAttrappe reflektor;
    Fenster fenster;
    fenster.show();
    if (!QTest::qWaitForWindowExposed(&fenster)) {
        state.SkipWithError("the window was not shown");
        return;
    }
    FensterZugang zugang{fenster};
    auto& teile = zugang.teile();
    // The bench calls the poll itself.
    zugang.zeitgeber_anhalten();

    if (lage != Lage::getrennt) {
        teile.f_server->setText("127.0.0.1");
        teile.f_port->setText(QString::number(reflektor.port()));
        teile.f_ruf->setText("DL1ABC");
        zugang.verbinden();
        if (!zugang.stelle().verbunden()) {
            state.SkipWithError(teile.l_meldung->text().toStdString().c_str());
            return;
        }
        reflektor.warten_auf(netz::TYP_LEBEN, 1);
        reflektor.liste_senden(0, "DL1ABC:1,OE3XYZ:2,DB0TOL:0,DM7ABC:1,OE1HND:2");
        QTest::qWait(200);
        if (lage == Lage::sendend) zugang.ptt(true);
    }
    zugang.takt();
    QApplication::processEvents();

    for (auto _ : state) {
        if (lage == Lage::liste_neu) zugang.liste_vergessen();
        zugang.takt();
    }
    zugang.zeitgeber_anhalten();
    state.counters["rss_kib"] = static_cast<double>(rss_kib());
}
BENCHMARK(Takt)->Arg(static_cast<int>(Lage::getrennt))->Name("Takt/getrennt")->Unit(benchmark::kMicrosecond);
BENCHMARK(Takt)->Arg(static_cast<int>(Lage::verbunden))->Name("Takt/verbunden")->Unit(benchmark::kMicrosecond);
BENCHMARK(Takt)->Arg(static_cast<int>(Lage::sendend))->Name("Takt/sendend")->Unit(benchmark::kMicrosecond);
BENCHMARK(Takt)->Arg(static_cast<int>(Lage::liste_neu))->Name("Takt/liste_neu")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolven::dovoderu

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::string_view(argv[1]) == "--kaltstart") return tolven::dovoderu::kaltstart(argc, argv);

    tolven::dovoderu::selbst = argv[0];
    // The fake tools stay first on PATH for the children of Kaltstart as well.
    tolven::hilfen::AlsaAttrappe alsa;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
