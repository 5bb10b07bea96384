#pragma once

// A Windows program of the cross build run under wine64 as a child process, for the tests that
// drive the programs under Wine from Linux:
//   TOLVEN_WINE=<wine64>  TOLVEN_WINDOWS_SPRECHSTELLE=<sprechstelle.exe>  (and the like)
// Its standard output (and, when asked, its standard error) comes through a pipe, line by line.

#include "hilfen/prozess.hpp"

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
#include <sys/wait.h>
#include <unistd.h>

namespace tolven::pruefung {

using namespace std::chrono_literals;

inline std::string umgebung(const char* name) {
    const char* wert = std::getenv(name);
    if (!wert || !*wert) throw std::runtime_error(std::string(name) + " is not set");
    return wert;
}

// wine64 with the program and its arguments, standard output on a pipe.
class WineProgramm {
public:
    // The program named by the variable `programm` with its arguments; `fehler_auch` puts its
    // standard error on the same pipe.
    explicit WineProgramm(const std::vector<std::string>& argumente,
                          const char* programm = "TOLVEN_WINDOWS_SPRECHSTELLE", bool fehler_auch = false) {
        int aus[2];
        if (::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> alle{umgebung("TOLVEN_WINE"), umgebung(programm)};
        alle.insert(alle.end(), argumente.begin(), argumente.end());
        aus_ = aus[0];
        aus_leser_ = hilfen::Zeilenleser(aus_, true);
        pid_ = hilfen::starten(alle, aus[1], fehler_auch ? aus[1] : hilfen::WIE_HIER);
        ::close(aus[1]);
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
    std::optional<std::string> zeile(std::chrono::milliseconds frist) { return aus_leser_.zeile(frist); }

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
    pid_t pid() const { return pid_; }

    // Every line up to the end, at most `frist`, then the exit status (nothing if it still runs).
    std::optional<int> alles(std::vector<std::string>& zeilen, std::chrono::milliseconds frist) {
        const auto bis = std::chrono::steady_clock::now() + frist;
        for (;;) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(bis - std::chrono::steady_clock::now());
            if (rest.count() <= 0) break;
            auto z = zeile(rest);
            if (!z) break;
            zeilen.push_back(*z);
        }
        return ende(std::max(std::chrono::milliseconds(100), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 bis - std::chrono::steady_clock::now())));
    }

private:
    pid_t pid_ = -1;
    int aus_ = -1;
    hilfen::Zeilenleser aus_leser_{-1};
    std::optional<int> status_;
};

}  // namespace tolven::pruefung
