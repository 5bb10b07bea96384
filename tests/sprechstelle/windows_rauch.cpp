// The headless program of the Windows cross build, run under Wine: it signs on to the loopback
// reflector over Winsock, prints its status lines, hears a PCM16 transmission and ends on
// Ctrl-C. Not a CTest test: scripts/test runs it after the cross build with
//   TOLVEN_WINE=<wine64>  TOLVEN_WINDOWS_SPRECHSTELLE=<sprechstelle.exe>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"

extern char** environ;

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::ReflektorAttrappe;

std::string umgebung(const char* name) {
    const char* wert = std::getenv(name);
    if (!wert || !*wert) throw std::runtime_error(std::string(name) + " is not set");
    return wert;
}

// wine64 with the program and its arguments, standard output on a pipe.
class WineProgramm {
public:
    explicit WineProgramm(const std::vector<std::string>& argumente) {
        int aus[2];
        if (::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
        std::vector<std::string> alle{umgebung("TOLVEN_WINE"), umgebung("TOLVEN_WINDOWS_SPRECHSTELLE")};
        alle.insert(alle.end(), argumente.begin(), argumente.end());
        std::vector<char*> argv;
        for (auto& a : alle) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int r = ::posix_spawn(&pid_, argv[0], &aktionen, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&aktionen);
        ::close(aus[1]);
        aus_ = aus[0];
        if (r != 0) throw std::runtime_error("posix_spawn " + alle[0]);
    }
    ~WineProgramm() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int s = 0;
            ::waitpid(pid_, &s, 0);
        }
        ::close(aus_);
    }

    // The next line without its line break (a CR before it too); nothing at the end or after `frist`.
    std::optional<std::string> zeile(std::chrono::milliseconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        for (;;) {
            if (auto nl = puffer_.find('\n'); nl != std::string::npos) {
                std::string z = puffer_.substr(0, nl);
                puffer_.erase(0, nl + 1);
                if (!z.empty() && z.back() == '\r') z.pop_back();
                return z;
            }
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
            if (rest.count() <= 0) return std::nullopt;
            pollfd p{aus_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(rest.count())) <= 0) continue;
            char stueck[512];
            const ssize_t n = ::read(aus_, stueck, sizeof stueck);
            if (n <= 0) return std::nullopt;
            puffer_.append(stueck, static_cast<std::size_t>(n));
        }
    }

    // Waits up to `frist` for the end; the exit status, or nothing if it still runs.
    std::optional<int> ende(std::chrono::milliseconds frist) {
        const auto bis = std::chrono::steady_clock::now() + frist;
        while (std::chrono::steady_clock::now() < bis) {
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) {
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return status_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    void signal(int nummer) { ::kill(pid_, nummer); }

private:
    pid_t pid_ = -1;
    int aus_ = -1;
    std::string puffer_;
    std::optional<int> status_;
};

TEST(WindowsProgramm, SignsOnOverWinsockShowsATransmissionAndEndsOnCtrlC) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    WineProgramm p(
        {"--server", "127.0.0.1", "--port", port, "--ruf", "wine1", "--kanal", "5", "--codec", "pcm", "--attrappe"});
    // Wine's first start in a fresh prefix sets the prefix up first.
    EXPECT_EQ(p.zeile(60s), "angemeldet als wine1 auf Kanal 5 bei 127.0.0.1:" + port + " -- Strg-C beendet");
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1, 10s));
    const auto leben = reflektor.pakete(netz::TYP_LEBEN).front();
    EXPECT_EQ(leben.ruf, "WINE1");
    EXPECT_EQ(leben.kanal, 5);
    EXPECT_EQ(leben.codec, 0);
    EXPECT_EQ(leben.art, netz::ART_DESKTOP);

    EXPECT_EQ(p.zeile(3s), "  still                    Teilnehmer: ");
    reflektor.liste_senden(5, "WINE1:1,DL1ABC:0");

    // Two seconds of PCM16 voice from another station.
    std::thread sprecher([&] {
        const netz::Bytes drei(3 * 320, 0x11);
        for (int folge = 0; folge < 34; ++folge) {
            reflektor.an_kanal_senden(5, netz::packen(netz::TYP_SPRACHE, 5, 0, folge == 0 ? netz::FLAG_ANFANG : 0, 3,
                                                      77, folge, "DL1ABC", drei));
            std::this_thread::sleep_for(60ms);
        }
        reflektor.an_kanal_senden(5, netz::packen(netz::TYP_SPRACHE, 5, 0, netz::FLAG_ENDE, 0, 77, 34, "DL1ABC"));
    });
    const std::string spricht = "  spricht: DL1ABC          Teilnehmer: WINE1, DL1ABC";
    std::vector<std::string> zeilen;
    for (int i = 0; i < 7; ++i) {
        auto z = p.zeile(2500ms);
        if (!z) break;
        zeilen.push_back(*z);
        const bool gehoert = std::find(zeilen.begin(), zeilen.end(), spricht) != zeilen.end();
        if (gehoert && z->rfind("  still", 0) == 0) break;
    }
    sprecher.join();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), spricht), zeilen.end()) << ::testing::PrintToString(zeilen);
    ASSERT_FALSE(zeilen.empty());
    EXPECT_EQ(zeilen.back(), "  still                    Teilnehmer: WINE1, DL1ABC");

    // Wine hands SIGINT to the console program as Ctrl-C.
    p.signal(SIGINT);
    std::optional<std::string> z;
    do {
        z = p.zeile(3s);
    } while (z && *z != "Ende");
    EXPECT_EQ(z, "Ende");
    EXPECT_EQ(p.ende(10s), 0);
}

}  // namespace
}  // namespace tolven::pruefung
