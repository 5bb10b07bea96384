#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tolven::sprechstelle {

// A file descriptor with a single owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Where one standard stream of a child goes.
enum class Umleitung { erben, rohr, nichts };

// A child process started without a shell. Every pipe end is close-on-exec, so that
// no other child (say, a second station's tools) inherits it.
class Kindprozess {
public:
    // argv[0] is looked up on PATH; each element reaches the child unchanged.
    // Throws std::system_error when the program cannot be started.
    Kindprozess(const std::vector<std::string>& argv, Umleitung ein, Umleitung aus,
                Umleitung fehler);
    Kindprozess(const Kindprozess&) = delete;
    Kindprozess& operator=(const Kindprozess&) = delete;
    // Ends the child if it still runs.
    ~Kindprozess();

    // The program's ends of the pipes (invalid where the stream is not a pipe).
    Fd ein, aus, fehler;

    pid_t pid() const { return kind_pid_; }
    bool beendet();
    // Waits up to `s` seconds for the child to end; true once it has ended.
    bool warten(double s);
    void signal(int nummer);

private:
    bool ernten();

    pid_t kind_pid_ = -1;
    Fd pidfd_;  // lets us wait with a time limit and signal without racing a reused pid
    std::mutex sperre_;
    bool geerntet_ = false;
};

// Asks the child to end, gives it 1 s, kills it and gives it 1 s more. System errors are ignored.
void _prozess_beenden(Kindprozess* p);

// Reads a child's error output as it comes and keeps its last `behalten` bytes. A tool that
// prints a line on every over- or underrun would otherwise fill the pipe, block, and stall the
// audio.
class Fehlerleser {
public:
    explicit Fehlerleser(Fd strom, std::size_t behalten = 4096);
    Fehlerleser(const Fehlerleser&) = delete;
    Fehlerleser& operator=(const Fehlerleser&) = delete;
    ~Fehlerleser();

    // Waits for the end of the stream, at most `frist_s` seconds, then returns the kept tail
    // (what came so far when the stream has not ended); nothing if reading failed.
    std::optional<std::string> bis_zum_ende(double frist_s);

private:
    void lesen();

    Fd strom_;
    Fd weck_lesen_, weck_schreiben_;  // wakes the reader when the owner goes away first
    std::size_t behalten_;
    std::mutex sperre_;
    std::condition_variable fertig_;
    std::string rest_;
    bool ende_ = false;
    bool fehlgeschlagen_ = false;
    std::thread faden_;
};

// The output of a program run to completion.
struct Ergebnis {
    std::string ausgabe;
};

// Runs argv with its standard output collected, for at most `grenze_s` seconds; nothing when
// the program cannot be started or runs too long (it is then ended).
std::optional<Ergebnis> ausfuehren(const std::vector<std::string>& argv, double grenze_s);

}  // namespace tolven::sprechstelle
