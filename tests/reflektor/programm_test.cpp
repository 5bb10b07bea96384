// The program `reflektor` as an operator runs it: options, its lines, and the signals that end it.

#include "netz_hilfen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tolven::reflektor::pruefung {
namespace {

using ::testing::HasSubstr;

// The program as a child with its standard output and error in pipes.
class Kind {
public:
    explicit Kind(std::vector<std::string> argumente) {
        int aus[2], fehler[2];
        if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehler, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
        posix_spawn_file_actions_adddup2(&aktionen, fehler[1], 2);
        argumente.insert(argumente.begin(), REFLEKTOR_PROGRAMM);
        std::vector<char*> argv;
        for (auto& a : argumente) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, REFLEKTOR_PROGRAMM, &aktionen, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("spawn");
        }
        posix_spawn_file_actions_destroy(&aktionen);
        aus_schreiben_ = aus[1];  // kept until the test has no more use for it (verstopfen)
        ::close(fehler[1]);
        aus_ = aus[0];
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
    std::optional<std::string> zeile(std::chrono::milliseconds frist = 3000ms) {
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
        return gelesen_ + lesen_bis_ende(aus_);
    }
    std::string rest_fehler() { return lesen_bis_ende(fehler_); }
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
    static std::string lesen_bis_ende(int fd) {
        std::string text;
        char puffer[4096];
        ssize_t n;
        while ((n = ::read(fd, puffer, sizeof puffer)) > 0) text.append(puffer, static_cast<std::size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    void schreibende_zu() {
        if (aus_schreiben_ >= 0) ::close(aus_schreiben_);
        aus_schreiben_ = -1;
    }

    int aus_ = -1;
    int aus_schreiben_ = -1;
    int fehler_ = -1;
    std::string gelesen_;
    std::optional<int> status_;
};

// A port that was free a moment ago.
std::uint16_t freier_port() {
    Roh probe(0);
    return probe.port();
}

TEST(ReflektorProgramm, VersionIsPrintedAsIs) {
    Kind k({"--version"});
    ASSERT_EQ(k.ende(), 0);
    EXPECT_EQ(k.rest_aus(), "reflektor 1.4.0\n");
}

TEST(ReflektorProgramm, HelpNamesEveryOption) {
    Kind k({"--help"});
    ASSERT_EQ(k.ende(), 0);
    const std::string hilfe = k.rest_aus();
    for (const char* option : {"--help", "--version", "--adresse", "--port", "--echo ", "--echo-ruf", "--pakete-je-s",
                               "--stationen ", "--stationen-je-adresse", "--kanal-max"}) {
        EXPECT_THAT(hilfe, HasSubstr(option));
    }
    EXPECT_THAT(hilfe, HasSubstr("none"));
}

struct FalschFall {
    std::string name;
    std::vector<std::string> argumente;
};

void PrintTo(const FalschFall& fall, std::ostream* os) { *os << fall.name; }

class FalscheOption : public ::testing::TestWithParam<FalschFall> {};

TEST_P(FalscheOption, EndsWithAnErrorBeforeItListens) {
    Kind k(GetParam().argumente);
    const auto code = k.ende();
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_THAT(k.rest_aus() + k.rest_fehler(), HasSubstr(GetParam().argumente.front()));
}

INSTANTIATE_TEST_SUITE_P(Reflektor, FalscheOption,
                         ::testing::Values(FalschFall{"echo_256", {"--echo", "256"}},
                                           FalschFall{"echo_wort", {"--echo", "aus"}},
                                           FalschFall{"port_oktal_aussehend", {"--port", "0x10"}},
                                           FalschFall{"port_0", {"--port", "0"}},
                                           FalschFall{"ruf_mit_komma", {"--echo-ruf", "A,B"}},
                                           FalschFall{"ruf_zu_lang", {"--echo-ruf", "ABCDEFGHIJ"}},
                                           FalschFall{"adresse_ipv6", {"--adresse", "::1", "--port", "41999"}},
                                           FalschFall{"je_adresse_0", {"--stationen-je-adresse", "0"}},
                                           FalschFall{"kanal_max_wort", {"--kanal-max", "viele"}}),
                         [](const auto& info) { return info.param.name; });

TEST(ReflektorProgramm, ATakenPortIsReportedAndEndsIt) {
    Roh belegt(0);
    Kind k({"--adresse", "127.0.0.1", "--port", std::to_string(belegt.port())});
    EXPECT_EQ(k.ende(), 1);
    EXPECT_THAT(k.rest_fehler(), HasSubstr("nicht belegbar"));
}

// An operator's terminal that stops scrolling, or a pipe into a program that hangs: standard
// output is full, and the reflector must relay on and still end on its signal.
TEST(ReflektorProgramm, AStandardOutputNobodyReadsHoldsUpNeitherTheRelayNorTheEnd) {
    const std::uint16_t port = freier_port();
    Kind k({"--adresse", "127.0.0.1", "--port", std::to_string(port)});
    ASSERT_TRUE(k.zeile());  // listening
    k.ausgabe_verstopfen();  // from here on nobody reads, and the pipe is full

    // 200 sign-ons and 20 stations hopping channels, each from an address of its own: lines
    // that all wait. (Paced and repeated, so that a busy machine's socket buffer loses none
    // for good; a keepalive of a station already on makes no line.)
    std::vector<std::unique_ptr<Roh>> stationen;
    for (std::uint32_t i = 0; i < 220; ++i) stationen.push_back(std::make_unique<Roh>(port, 0x7F030001 + i));
    for (int runde = 0; runde < 3; ++runde) {
        for (std::uint32_t i = 0; i < 200; ++i) {
            stationen[i]->leben("DL" + std::to_string(1000 + i), 1 + static_cast<int>(i % 50));
            if (i % 20 == 19) std::this_thread::sleep_for(2ms);
        }
    }
    for (int runde = 0; runde < 25; ++runde) {
        for (std::uint32_t i = 200; i < 220; ++i) stationen[i]->leben("DL" + std::to_string(1000 + i), 100 + runde % 2);
        std::this_thread::sleep_for(5ms);
    }

    Roh sprecher(port, 0x7F040001), hoerer(port, 0x7F040002);
    sprecher.leben("DL1TLK", 60);
    hoerer.leben("DL2LSN", 60);
    ASSERT_TRUE(hoerer.warten_auf(netz::TYP_LISTE));
    for (int folge = 0; folge < 30; ++folge) {
        const netz::Bytes nutzlast(3 * 60, static_cast<std::uint8_t>(folge));
        sprecher.senden(netz::packen(netz::TYP_SPRACHE, 60, 2, folge == 0 ? netz::FLAG_ANFANG : 0, 3, 0x5707, folge,
                                     "DL1TLK", nutzlast, 8, 60, netz::ART_DESKTOP));
        // Each is relayed before the next is sent, while the lines pile up unread.
        const auto kam = hoerer.warten_auf(netz::TYP_SPRACHE);
        ASSERT_TRUE(kam) << "packet " << folge;
        EXPECT_EQ(kam->folge, folge);
    }
    EXPECT_EQ(k.ungelesen(), 4096);

    // The end: the lines still waiting are given up after a short while, and the program ends;
    // the reader finds the pipe as it left it.
    k.signal(SIGTERM);
    EXPECT_EQ(k.ende(8000ms), 0);
    EXPECT_EQ(k.rest_aus(), std::string(4095, '#') + '\n');
}

class Beenden : public ::testing::TestWithParam<int> {};

TEST_P(Beenden, PrintsSanitisedLinesAndEndsCleanlyOnTheSignal) {
    const std::uint16_t port = freier_port();
    Kind k({"--adresse", "127.0.0.1", "--port", std::to_string(port)});
    const auto erste = k.zeile();
    ASSERT_TRUE(erste);
    EXPECT_EQ(*erste,
              "reflektor 1.4.0 auf 127.0.0.1:" + std::to_string(port) + ", Echo auf Kanal 255 -- Strg-C beendet");

    Roh station(port);
    netz::Bytes leben = netz::packen(netz::TYP_LEBEN, 3, 0, 0, 0, 0, 0, "\x1b[2J\x07Z?", {}, 8, 0, netz::ART_HANDY);
    leben[18 + 6] = 0x9B;  // packen would not put a byte above 127 on the wire
    station.senden(leben);
    const auto zeile = k.zeile();
    ASSERT_TRUE(zeile);
    // Control characters become "?"; a byte above 127 arrives as U+FFFD, which is printable.
    EXPECT_EQ(*zeile,
              "angemeldet ?[2J?Z\xEF\xBF\xBD (Handy) auf Kanal 3 von 127.0.0.1:" + std::to_string(station.port()));

    k.signal(GetParam());
    EXPECT_EQ(k.ende(), 0);
    EXPECT_EQ(k.rest_aus(), "Ende\n");
}

INSTANTIATE_TEST_SUITE_P(Reflektor, Beenden, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

}  // namespace
}  // namespace tolven::reflektor::pruefung
