#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolven::reflektor {

// Lines waiting to be written at most; more are dropped and counted.
inline constexpr std::size_t ZEILEN_WARTEND_MAX = 1024;
// At the end, what still waits is written for at most this long: a pipe nobody reads must not
// keep the program from ending.
inline constexpr double ZEILEN_ABSCHLUSS_S = 2.0;

// Writes the operator's lines to a file descriptor (standard output) from a thread of its own,
// so that the relay loop never waits for a terminal or a pipe that nobody reads. schreiben
// never blocks: a line that finds the queue full is dropped, and the count of dropped lines is
// written as a line of its own where they went missing, once there is room again (or at the end).
class Zeilenschreiber {
public:
    explicit Zeilenschreiber(int fd = 1, std::size_t wartend_max = ZEILEN_WARTEND_MAX);
    // Writes what waits, for at most ZEILEN_ABSCHLUSS_S, and ends the thread.
    ~Zeilenschreiber();
    Zeilenschreiber(const Zeilenschreiber&) = delete;
    Zeilenschreiber& operator=(const Zeilenschreiber&) = delete;

    // One line without its newline.
    void schreiben(std::string zeile);
    std::uint64_t verworfen() const;

private:
    void _laufen();
    // The line that tells how many went missing; under the lock.
    std::string _zaehlzeile();
    // Writes all of `text` unless the end has come and its time is over.
    void _ausgeben(const std::string& text);

    using Takt = std::chrono::steady_clock;

    const int fd_;
    const std::size_t wartend_max_;
    mutable std::mutex schloss_;
    std::condition_variable neu_;
    std::deque<std::string> wartend_;
    std::uint64_t verworfen_ = 0;        // in all
    std::uint64_t verworfen_offen_ = 0;  // not yet reported
    bool ende_ = false;
    std::optional<Takt::time_point> frist_;  // the writing thread's own
    std::thread faden_;
};

}  // namespace tolven::reflektor
