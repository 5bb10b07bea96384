#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tolven::hilfen {

// Where starten() puts a child's standard input, output or error when not on a descriptor of
// the test's: /dev/null, or the same as the test's own.
inline constexpr int NIRGENDS = -1;
inline constexpr int WIE_HIER = -2;

// Starts argumente[0] (looked up in PATH when it has no slash) with the rest as its arguments,
// standard output and error on `aus` and `fehler`, standard input from `ein`; the process id.
// Throws with the reason when it cannot start.
inline pid_t starten(const std::vector<std::string>& argumente, int aus = WIE_HIER, int fehler = WIE_HIER,
                     int ein = WIE_HIER) {
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    const auto umlenken = [&](int fd, int ziel, int art) {
        if (fd == NIRGENDS) posix_spawn_file_actions_addopen(&aktionen, ziel, "/dev/null", art, 0);
        if (fd >= 0) posix_spawn_file_actions_adddup2(&aktionen, fd, ziel);
    };
    umlenken(ein, 0, O_RDONLY);
    umlenken(aus, 1, O_WRONLY);
    umlenken(fehler, 2, O_WRONLY);
    std::vector<std::string> kopie = argumente;
    std::vector<char*> argv;
    for (auto& a : kopie) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = ::posix_spawnp(&pid, argv[0], &aktionen, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    if (r != 0) throw std::runtime_error(argumente[0] + " does not start: " + std::strerror(r));
    return pid;
}

// Reads a child process's output pipe line by line, each line within a deadline, so that a
// program that stays silent fails the test's check instead of hanging it. The descriptor stays
// the caller's. Windows programs end their lines with CR LF; `cr_weg` takes the CR off too.
class Zeilenleser {
public:
    explicit Zeilenleser(int fd, bool cr_weg = false) : fd_(fd), cr_weg_(cr_weg) {}

    // The next line without its newline; none at the end of the output or after `frist`.
    std::optional<std::string> zeile(std::chrono::milliseconds frist) {
        const auto ende = std::chrono::steady_clock::now() + frist;
        for (;;) {
            if (const auto nl = gelesen_.find('\n'); nl != std::string::npos) {
                std::string z = gelesen_.substr(0, nl);
                gelesen_.erase(0, nl + 1);
                if (cr_weg_ && !z.empty() && z.back() == '\r') z.pop_back();
                return z;
            }
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (rest.count() <= 0 || ::poll(&p, 1, static_cast<int>(rest.count())) <= 0) return std::nullopt;
            if (lesen() <= 0) return std::nullopt;
        }
    }

    // Everything not yet taken as a line, up to the end of the output (call once the writer is gone).
    std::string rest() {
        while (lesen() > 0) continue;
        return std::exchange(gelesen_, {});
    }

    // The whole rest of a pipe nobody has read from yet.
    static std::string alles(int fd) { return Zeilenleser(fd).rest(); }

private:
    ssize_t lesen() {
        char puffer[4096];
        const ssize_t n = ::read(fd_, puffer, sizeof puffer);
        if (n > 0) gelesen_.append(puffer, static_cast<std::size_t>(n));
        return n;
    }

    int fd_;
    bool cr_weg_;
    std::string gelesen_;
};

// A program of ours as a child, its standard output and error on pipes: its output line by line,
// its exit status and what is left on both outputs. Killed when the test ends before it did.
class Kindprogramm {
public:
    Kindprogramm(const std::string& programm, std::vector<std::string> argumente) {
        argumente.insert(argumente.begin(), programm);
        int aus[2], fehler[2];
        if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehler, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        aus_ = aus[0];
        fehler_ = fehler[0];
        leser_ = Zeilenleser(aus_);
        pid_ = starten(argumente, aus[1], fehler[1]);
        ::close(aus[1]);
        ::close(fehler[1]);
    }
    ~Kindprogramm() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            int s = 0;
            ::waitpid(pid_, &s, 0);
        }
        ::close(aus_);
        ::close(fehler_);
    }
    Kindprogramm(const Kindprogramm&) = delete;
    Kindprogramm& operator=(const Kindprogramm&) = delete;

    // The next line of standard output, without its line break; nothing at the end or after `frist`.
    std::optional<std::string> zeile(std::chrono::milliseconds frist = std::chrono::milliseconds(3000)) {
        return leser_.zeile(frist);
    }
    // Waits for the end (at most `frist`, then kills) and returns the exit status; everything left
    // on both outputs is kept.
    int ende(std::chrono::milliseconds frist = std::chrono::milliseconds(60000)) {
        int s = 0;
        const auto bis = std::chrono::steady_clock::now() + frist;
        while (::waitpid(pid_, &s, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > bis) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &s, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        rest_ = leser_.rest();
        fehlertext_ = Zeilenleser::alles(fehler_);
        return *status_;
    }
    void signal(int nummer) { ::kill(pid_, nummer); }
    const std::string& rest_ausgabe() const { return rest_; }
    const std::string& fehlerausgabe() const { return fehlertext_; }

private:
    pid_t pid_ = -1;
    int aus_ = -1, fehler_ = -1;
    Zeilenleser leser_{-1};
    std::string rest_, fehlertext_;
    std::optional<int> status_;
};

}  // namespace tolven::hilfen
