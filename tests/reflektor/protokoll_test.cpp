// The operator's lines written by a thread of their own: whole and in order, never waiting for
// a reader, the lines that find the queue full counted and told.

#include "reflektor/protokoll.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolven::reflektor {
namespace {

using namespace std::chrono_literals;

// A pipe of one page whose read end the test reads only when it says so.
class Rohr {
public:
    Rohr() {
        if (::pipe2(fd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::fcntl(fd_[1], F_SETPIPE_SZ, 4096);
    }
    ~Rohr() {
        ::close(fd_[0]);
        if (fd_[1] >= 0) ::close(fd_[1]);
    }
    int schreibende() const { return fd_[1]; }
    void schreibende_zu() {
        ::close(fd_[1]);
        fd_[1] = -1;
    }
    // Everything until the write end is closed.
    std::string alles() {
        std::string text;
        char puffer[4096];
        ssize_t n;
        while ((n = ::read(fd_[0], puffer, sizeof puffer)) > 0) text.append(puffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    int fd_[2] = {-1, -1};
};

std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> aus;
    std::istringstream ein(text);
    for (std::string z; std::getline(ein, z);) aus.push_back(z);
    return aus;
}

TEST(Zeilenschreiber, LinesArriveWholeAndInOrder) {
    Rohr rohr;
    std::string text;
    std::thread leser([&] { text = rohr.alles(); });
    {
        Zeilenschreiber s(rohr.schreibende());
        for (int i = 0; i < 300; ++i) {
            s.schreiben("Zeile " + std::to_string(i));
            if (i % 10 == 0) std::this_thread::sleep_for(1ms);  // a reader that keeps up
        }
    }
    rohr.schreibende_zu();
    leser.join();
    const auto z = zeilen(text);
    ASSERT_EQ(z.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(z[static_cast<std::size_t>(i)], "Zeile " + std::to_string(i));
}

TEST(Zeilenschreiber, AReaderThatStopsCostsLinesButNeverAWait) {
    Rohr rohr;
    constexpr int ZAHL = 5000;
    auto schreiber = std::make_unique<Zeilenschreiber>(rohr.schreibende(), 16);
    // Nobody reads: the pipe fills after some 70 lines and the queue after 16 more; every
    // further call returns at once and is counted.
    for (int i = 0; i < ZAHL; ++i) schreiber->schreiben("eine Zeile des Reflektors Nummer " + std::to_string(i));
    EXPECT_GT(schreiber->verworfen(), 4000u);
    const std::uint64_t verworfen = schreiber->verworfen();

    // The reader comes back: what waited comes, then the count of what was dropped.
    std::string text;
    std::thread leser([&] { text = rohr.alles(); });
    schreiber.reset();
    rohr.schreibende_zu();
    leser.join();
    const auto z = zeilen(text);
    std::uint64_t gezaehlt = 0, gekommen = 0, naechste = 0;
    const std::regex zaehlzeile(R"(\((\d+) Zeilen nicht ausgegeben: die Ausgabe wurde nicht gelesen\))");
    for (const auto& zeile : z) {
        std::smatch m;
        if (std::regex_match(zeile, m, zaehlzeile)) {
            const std::uint64_t n = std::stoull(m[1]);
            gezaehlt += n;
            naechste += n;
        } else {
            // In order: each line's number follows the last one's and those told as missing.
            EXPECT_EQ(zeile, "eine Zeile des Reflektors Nummer " + std::to_string(naechste));
            ++gekommen;
            ++naechste;
        }
    }
    EXPECT_EQ(gezaehlt, verworfen);
    EXPECT_EQ(gekommen + gezaehlt, static_cast<std::uint64_t>(ZAHL));
    // The count may come in parts (the writer thread can get a turn before the pipe is full),
    // but the lines dropped last are told last.
    EXPECT_TRUE(std::regex_match(z.back(), zaehlzeile)) << z.back();
}

TEST(Zeilenschreiber, EndsWithinItsTimeWhenNobodyEverReads) {
    Rohr rohr;
    auto ende = std::async(std::launch::async, [&] {
        Zeilenschreiber s(rohr.schreibende());
        for (int i = 0; i < 1000; ++i) s.schreiben("Zeile " + std::to_string(i));
    });
    // ZEILEN_ABSCHLUSS_S is 2 s; far more than that means it waits for the reader.
    EXPECT_EQ(ende.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace tolven::reflektor
