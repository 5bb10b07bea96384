/*
 * Starts the reflector program as a child process with its output on a pipe, then reads that
 * output line by line until the program announces the web port it bound. This lets a test reach
 * the page even when the program chose the port itself. The object owns the child and the pipe's
 * read end. beenden, which the destructor also calls, stops the child and closes the pipe, and
 * does nothing once pid_ has been reset.
 */
#pragma once

// The program `reflektor` with --web as a child process on 127.0.0.1, and the ports it took.

#include "hilfen/prozess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolven::anzeige::pruefung {

class Reflektorprogramm {
public:
    // `web` is ADDRESS:PORT for --web; port 0 lets the program choose.
    Reflektorprogramm(std::uint16_t udp_port, const std::string& web, std::vector<std::string> mehr = {}) {
        int aus[2];
        if (::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argumente = {REFLEKTOR_PROGRAMM,       "--adresse", "127.0.0.1", "--port",
                                              std::to_string(udp_port), "--web",     web};
        argumente.insert(argumente.end(), mehr.begin(), mehr.end());
        aus_ = aus[0];
        // The reader is set on the read end before the start so that the announcement loop below
        // can use zeile(); if starting fails, both pipe ends are closed before the exception is
        // rethrown.
        aus_leser_ = hilfen::Zeilenleser(aus_);
        try {
            pid_ = hilfen::starten(argumente, aus[1]);
        } catch (...) {
            ::close(aus[0]);
            ::close(aus[1]);
            throw;
        }
        ::close(aus[1]);
        const std::regex web_zeile(R"(^Web-Anzeige auf http://127\.0\.0\.1:(\d+)/$)");
        for (;;) {
            const auto z = zeile();
            if (!z) throw std::runtime_error("reflektor nennt keine Web-Anzeige");
            std::smatch m;
            if (std::regex_match(*z, m, web_zeile)) {
                web_port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
                break;
            }
        }
    }
    ~Reflektorprogramm() { beenden(); }
    Reflektorprogramm(const Reflektorprogramm&) = delete;
    Reflektorprogramm& operator=(const Reflektorprogramm&) = delete;

    std::uint16_t web_port() const { return web_port_; }
    std::string url(const std::string& pfad = "/") const {
        return "http://127.0.0.1:" + std::to_string(web_port_) + pfad;
    }

    // SIGTERM, and the end awaited (killed if it does not come within 3 s).
    void beenden() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // 300 polls 10 ms apart give the child about 3 s to exit after SIGTERM; a reaped child
        // sets pid_ to -1, so the SIGKILL branch below is skipped.
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        ::close(aus_);
        aus_ = -1;
    }

private:
    // Each line is awaited for at most 5 s.
    std::optional<std::string> zeile() { return aus_leser_.zeile(std::chrono::seconds(5)); }

    pid_t pid_ = -1;
    int aus_ = -1;
    hilfen::Zeilenleser aus_leser_{-1};
    std::uint16_t web_port_ = 0;
};

}  // namespace tolven::anzeige::pruefung
