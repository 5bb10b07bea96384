#pragma once

// The program `reflektor` as a child process with its standard output and error in pipes.

#include "hilfen/prozess.hpp"
#include "netz_hilfen.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolven::reflektor::pruefung {

class Kind {
public:
    explicit Kind(std::vector<std::string> argumente) {
        int aus[2], fehler[2];
        if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehler, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        argumente.insert(argumente.begin(), REFLEKTOR_PROGRAMM);
        pid_ = hilfen::starten(argumente, aus[1], fehler[1]);
        aus_schreiben_ = aus[1];  // kept until the test has no more use for it (verstopfen)
        ::close(fehler[1]);
        aus_ = aus[0];
        aus_leser_ = hilfen::Zeilenleser(aus_);
        fehler_ = fehler[0];
    }
    ~Kind() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(aus_);
        if (aus_schreiben_ >= 0) ::close(aus_schreiben_);
        ::close(fehler_);
    }

    // The next line of standard output within `frist`, without its newline.
    std::optional<std::string> zeile(std::chrono::milliseconds frist = 3000ms) { return aus_leser_.zeile(frist); }
    // Waits for the end (up to `frist`) and returns the exit code, or none.
    std::optional<int> ende(std::chrono::milliseconds frist = 3000ms) {
        schreibende_zu();
        warten_bis(
            [&] {
                int s = 0;
                if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = s;
                return status_.has_value();
            },
            frist);
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    // Everything still to come on both outputs; call after the end.
    std::string rest_aus() {
        schreibende_zu();
        return aus_leser_.rest();
    }
    std::string rest_fehler() { return hilfen::Zeilenleser::alles(fehler_); }
    void signal(int nummer) { ::kill(pid_, nummer); }
    // Shrinks the standard output pipe to one page and fills it from the test's side, so that
    // whatever the program writes next finds it full.
    void ausgabe_verstopfen() {
        const int groesse = ::fcntl(aus_, F_SETPIPE_SZ, 4096);
        const std::string fuellung(static_cast<std::size_t>(groesse - 1), '#');
        ASSERT_EQ(::write(aus_schreiben_, (fuellung + '\n').data(), static_cast<std::size_t>(groesse)), groesse);
        schreibende_zu();
    }
    // The bytes in the standard output pipe that nobody has read yet.
    int ungelesen() const {
        int n = 0;
        ::ioctl(aus_, FIONREAD, &n);
        return n;
    }

private:
    pid_t pid_ = -1;
    void schreibende_zu() {
        if (aus_schreiben_ >= 0) ::close(aus_schreiben_);
        aus_schreiben_ = -1;
    }

    int aus_ = -1;
    int aus_schreiben_ = -1;
    int fehler_ = -1;
    hilfen::Zeilenleser aus_leser_{-1};
    std::optional<int> status_;
};

}  // namespace tolven::reflektor::pruefung
