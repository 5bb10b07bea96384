/*
 * Starts child processes with posix_spawnp, wires their standard streams to close-on-exec pipes or
 * /dev/null, and waits for, signals and ends them, with Fd owning each descriptor. Kindprozess
 * reaps its child under a mutex so that signal never targets a pid it has already reaped. Where
 * Linux offers a pidfd, it uses that to wait with a timeout instead of sleeping in a loop.
 * ausfuehren runs a program to completion under one deadline and collects its output. Fehlerleser
 * drains a child's error pipe on its own thread and keeps only a bounded tail.
 */
#include "sprechstelle/prozess.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

extern char** environ;

namespace tolven::sprechstelle {

namespace {

using std::chrono::steady_clock;

std::system_error systemfehler(int nummer) {
    return std::system_error(nummer, std::generic_category());
}

// A pipe whose both ends are close-on-exec from the moment they exist.
std::pair<Fd, Fd> rohr_anlegen() {
    int ende[2];
#if defined(__linux__)
    if (::pipe2(ende, O_CLOEXEC) != 0) throw systemfehler(errno);
#else
    if (::pipe(ende) != 0) throw systemfehler(errno);
    ::fcntl(ende[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ende[1], F_SETFD, FD_CLOEXEC);
#endif
    return {Fd(ende[0]), Fd(ende[1])};
}

// A failed pidfd_open returns -1, which makes an invalid Fd; warten and signal then fall back to
// polling and kill.
Fd pidfd_oeffnen([[maybe_unused]] pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    // The child is not reaped yet, so its pid cannot have been reused.
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    return Fd();
#endif
}

int rest_ms(steady_clock::time_point frist) {
    const double rest =
        std::chrono::duration<double, std::milli>(frist - steady_clock::now()).count();
    // Rounds up, so a deadline 0.3 ms away still waits 1 ms instead of counting as reached; 0
    // means the deadline has passed.
    return rest <= 0 ? 0 : static_cast<int>(std::ceil(rest));
}

// Spawn file actions and attributes that are destroyed on every path.
struct SpawnAktionen {
    posix_spawn_file_actions_t aktionen;
    SpawnAktionen() { posix_spawn_file_actions_init(&aktionen); }
    ~SpawnAktionen() { posix_spawn_file_actions_destroy(&aktionen); }
};

struct SpawnAttribute {
    posix_spawnattr_t attr;
    SpawnAttribute() { posix_spawnattr_init(&attr); }
    ~SpawnAttribute() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Kindprozess::Kindprozess(const std::vector<std::string>& argv, Umleitung ein_art, Umleitung aus_art,
                         Umleitung fehler_art) {
    SpawnAktionen sa;
    // The child's ends live only until the constructor returns: closing the parent's copies is
    // what lets a reader see end of file once the child exits.
    Fd kind_enden[3];
    const Umleitung arten[3] = {ein_art, aus_art, fehler_art};
    Fd* unsere[3] = {&ein, &aus, &fehler};
    for (int strom = 0; strom < 3; ++strom) {
        // Umleitung::erben adds no file action, so the child shares that stream with this process.
        if (arten[strom] == Umleitung::rohr) {
            auto [lesen, schreiben] = rohr_anlegen();
            // Standard input is the child's read end; output and error are its write ends.
            if (strom == 0) {
                kind_enden[strom] = std::move(lesen);
                *unsere[strom] = std::move(schreiben);
            } else {
                kind_enden[strom] = std::move(schreiben);
                *unsere[strom] = std::move(lesen);
            }
            // dup2 onto 0, 1 or 2 clears close-on-exec for the child's copy only.
            posix_spawn_file_actions_adddup2(&sa.aktionen, kind_enden[strom].get(), strom);
        } else if (arten[strom] == Umleitung::nichts) {
            posix_spawn_file_actions_addopen(&sa.aktionen, strom, "/dev/null",
                                             strom == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }

    // The child starts with no blocked signals and default actions for those a caller may
    // have blocked or ignored, so that SIGTERM and a broken pipe end it as they should.
    SpawnAttribute sp;
    sigset_t leer, vorgabe;
    sigemptyset(&leer);
    sigemptyset(&vorgabe);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&vorgabe, s);
    posix_spawnattr_setsigmask(&sp.attr, &leer);
    posix_spawnattr_setsigdefault(&sp.attr, &vorgabe);
    posix_spawnattr_setflags(&sp.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> zeiger;
    for (const auto& a : argv) zeiger.push_back(const_cast<char*>(a.c_str()));
    zeiger.push_back(nullptr);

    // posix_spawnp returns the error number instead of setting errno; on failure the pipes already
    // made are closed by their Fd owners.
    const int rc =
        ::posix_spawnp(&kind_pid_, zeiger[0], &sa.aktionen, &sp.attr, zeiger.data(), environ);
    if (rc != 0) throw systemfehler(rc);
    pidfd_ = pidfd_oeffnen(kind_pid_);
}

Kindprozess::~Kindprozess() { _prozess_beenden(this); }

bool Kindprozess::ernten() {
    std::lock_guard lock(sperre_);
    if (geerntet_) return true;
    int status = 0;
    // ECHILD counts as reaped: there is no child of that pid left to wait for, and looping on it
    // would never end.
    const pid_t r = ::waitpid(kind_pid_, &status, WNOHANG);
    if (r == kind_pid_ || (r < 0 && errno == ECHILD)) geerntet_ = true;
    return geerntet_;
}

bool Kindprozess::beendet() { return ernten(); }

bool Kindprozess::warten(double s) {
    const auto frist = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                                 std::chrono::duration<double>(s));
    // The pidfd turns readable when the child exits; a poll that returns early for any other
    // reason just leads to another ernten with a fresh remaining time.
    while (!ernten()) {
        const int ms = rest_ms(frist);
        if (ms == 0) return false;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, ms);
        } else {
            // Without a process handle to wait on, look again every few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
        }
    }
    return true;
}

void Kindprozess::signal(int nummer) {
    std::lock_guard lock(sperre_);
    // Runs under the same lock as ernten, so a signal is never sent after this object has reaped
    // the child and its pid may belong to another process.
    if (geerntet_) return;
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
    if (pidfd_) {
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), nummer, nullptr, 0);
        return;
    }
#endif
    ::kill(kind_pid_, nummer);
}

void _prozess_beenden(Kindprozess* p) {
    // Each signal call first checks whether the child was reaped, so an exited child gets no
    // further signal.
    if (p == nullptr || p->beendet()) return;
    p->signal(SIGTERM);
    if (p->warten(1.0)) return;
    // A tool stuck on a hanging device must not keep it occupied for the next connect.
    p->signal(SIGKILL);
    p->warten(1.0);
}

std::optional<Ergebnis> ausfuehren(const std::vector<std::string>& argv, double grenze_s) {
    const auto frist = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                                 std::chrono::duration<double>(grenze_s));
    try {
        Kindprozess kind(argv, Umleitung::nichts, Umleitung::rohr, Umleitung::nichts);
        Ergebnis ergebnis;
        char puffer[4096];
        while (true) {
            pollfd p{kind.aus.get(), POLLIN, 0};
            const int ms = rest_ms(frist);
            if (ms == 0) return std::nullopt;  // the destructor ends the child
            const int r = ::poll(&p, 1, ms);
            // Interrupted polls retry; a zero result means the poll timed out, and the loop
            // rechecks the deadline.
            if (r < 0 && errno != EINTR) return std::nullopt;
            if (r <= 0) continue;
            const ssize_t n = ::read(kind.aus.get(), puffer, sizeof puffer);
            if (n < 0 && errno == EINTR) continue;
            // End of file, or a read error other than EINTR, ends collection.
            if (n <= 0) break;
            ergebnis.ausgabe.append(puffer, static_cast<std::size_t>(n));
        }
        // The child gets only what is left of the same deadline to exit; for example, with a 2 s
        // limit and 1.5 s spent reading, it has 0.5 s.
        const double rest_s = rest_ms(frist) / 1000.0;
        if (!kind.warten(rest_s)) return std::nullopt;
        return ergebnis;
    } catch (const std::system_error&) {
        // The spawn or a pipe may throw std::system_error; either way the result is nothing.
        return std::nullopt;
    }
}

}  // namespace tolven::sprechstelle

namespace tolven::sprechstelle {

Fehlerleser::Fehlerleser(Fd strom_, std::size_t behalten)
    : strom_(std::move(strom_)), behalten_(behalten) {
    auto [lesen_ende, schreiben_ende] = rohr_anlegen();
    weck_lesen_ = std::move(lesen_ende);
    weck_schreiben_ = std::move(schreiben_ende);
    faden_ = std::thread([this] { lesen(); });
}

Fehlerleser::~Fehlerleser() {
    const char x = 0;
    // One byte on the wake pipe is enough: the reader stops as soon as that end turns readable,
    // even if the stream still has data. The write is retried on EINTR.
    while (::write(weck_schreiben_.get(), &x, 1) < 0 && errno == EINTR) {}
    faden_.join();
}

std::optional<std::string> Fehlerleser::bis_zum_ende(double frist_s) {
    std::unique_lock lock(sperre_);
    // The predicate guards against spurious wakeups; on timeout the tail gathered so far is
    // returned, since ende_ is not required.
    fertig_.wait_for(lock, std::chrono::duration<double>(frist_s), [this] { return ende_; });
    if (fehlgeschlagen_) return std::nullopt;
    return rest_;
}

void Fehlerleser::lesen() {
    char puffer[4096];
    bool fehler = false;
    while (true) {
        pollfd p[2] = {{strom_.get(), POLLIN, 0}, {weck_lesen_.get(), POLLIN, 0}};
        // Waits without limit: only data, end of stream or the wake byte ends the poll.
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            fehler = true;
            break;
        }
        // The wake pipe takes precedence over pending data, so the destructor never waits for a
        // busy stream to fall silent.
        if (p[1].revents != 0) break;
        const ssize_t n = ::read(strom_.get(), puffer, sizeof puffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fehler = true;
            break;
        }
        if (n == 0) break;
        std::lock_guard lock(sperre_);
        rest_.append(puffer, static_cast<std::size_t>(n));
        // Trims to the newest behalten bytes. With 4096 kept and 4100 held, four bytes go, and
        // more if the fifth byte is a UTF-8 continuation byte.
        if (rest_.size() > behalten_) {
            std::size_t weg = rest_.size() - behalten_;
            // Never keep half a UTF-8 character at the front.
            while (weg < rest_.size() && (static_cast<unsigned char>(rest_[weg]) & 0xC0) == 0x80)
                ++weg;
            rest_.erase(0, weg);
        }
    }
    std::lock_guard lock(sperre_);
    ende_ = true;
    fehlgeschlagen_ = fehler;
    fertig_.notify_all();
}

}  // namespace tolven::sprechstelle
