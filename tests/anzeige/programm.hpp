#pragma once

// The program `reflektor` with --web as a child process on 127.0.0.1, and the ports it took.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace tolven::anzeige::pruefung {

class Reflektorprogramm {
public:
    // `web` is ADDRESS:PORT for --web; port 0 lets the program choose.
    Reflektorprogramm(std::uint16_t udp_port, const std::string& web, std::vector<std::string> mehr = {}) {
        int aus[2];
        if (::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
        std::vector<std::string> argumente = {REFLEKTOR_PROGRAMM,       "--adresse", "127.0.0.1", "--port",
                                              std::to_string(udp_port), "--web",     web};
        argumente.insert(argumente.end(), mehr.begin(), mehr.end());
        std::vector<char*> argv;
        for (auto& a : argumente) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int fehler = posix_spawn(&pid_, REFLEKTOR_PROGRAMM, &aktionen, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&aktionen);
        ::close(aus[1]);
        aus_ = aus[0];
        if (fehler != 0) throw std::runtime_error("spawn");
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
    std::optional<std::string> zeile(std::chrono::milliseconds frist = std::chrono::seconds(5)) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        for (;;) {
            if (const auto nl = gelesen_.find('\n'); nl != std::string::npos) {
                std::string z = gelesen_.substr(0, nl);
                gelesen_.erase(0, nl + 1);
                return z;
            }
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
            pollfd p{aus_, POLLIN, 0};
            if (rest.count() <= 0 || ::poll(&p, 1, static_cast<int>(rest.count())) <= 0) return std::nullopt;
            char puffer[4096];
            const ssize_t n = ::read(aus_, puffer, sizeof puffer);
            if (n <= 0) return std::nullopt;
            gelesen_.append(puffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int aus_ = -1;
    std::string gelesen_;
    std::uint16_t web_port_ = 0;
};

}  // namespace tolven::anzeige::pruefung
