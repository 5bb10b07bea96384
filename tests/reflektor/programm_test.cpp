// The program `reflektor` as an operator runs it: options, its lines, and the signals that end it.

#include "kind.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace tolven::reflektor::pruefung {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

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
    // One language: the parser's headings and flags in German as well.
    EXPECT_THAT(hilfe, HasSubstr("Aufruf:"));
    EXPECT_THAT(hilfe, HasSubstr("\nOptionen:\n"));
    for (const char* englisch : {"Usage", "Options", "OPTIONS", "Print this help", "Display program version", "FILE"})
        EXPECT_THAT(hilfe, Not(HasSubstr(englisch)));
}

struct FalschFall {
    std::string name;
    std::vector<std::string> argumente;
};

void PrintTo(const FalschFall& fall, std::ostream* os) { *os << fall.name; }

class FalscheOption : public ::testing::TestWithParam<FalschFall> {};

// What is wrong and where the help is, two lines on the error output, and the status of a wrong
// call; not the whole help.
TEST_P(FalscheOption, EndsWithAnErrorBeforeItListens) {
    Kind k(GetParam().argumente);
    const auto code = k.ende();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2);
    EXPECT_EQ(k.rest_aus(), "");
    const std::string fehler = k.rest_fehler();
    EXPECT_THAT(fehler, StartsWith("reflektor: "));
    EXPECT_THAT(fehler, HasSubstr(GetParam().argumente.front()));
    EXPECT_THAT(fehler, EndsWith("\nAufruf und Optionen: reflektor --help\n"));
    EXPECT_EQ(std::count(fehler.begin(), fehler.end(), '\n'), 2) << fehler;
}

INSTANTIATE_TEST_SUITE_P(
    Reflektor, FalscheOption,
    ::testing::Values(FalschFall{"echo_256", {"--echo", "256"}}, FalschFall{"echo_wort", {"--echo", "aus"}},
                      FalschFall{"port_oktal_aussehend", {"--port", "0x10"}}, FalschFall{"port_0", {"--port", "0"}},
                      FalschFall{"ruf_mit_komma", {"--echo-ruf", "A,B"}},
                      FalschFall{"ruf_zu_lang", {"--echo-ruf", "ABCDEFGHIJ"}},
                      FalschFall{"adresse_ipv6", {"--adresse", "::1", "--port", "41999"}},
                      FalschFall{"je_adresse_0", {"--stationen-je-adresse", "0"}},
                      FalschFall{"kanal_max_wort", {"--kanal-max", "viele"}},
                      FalschFall{"adresse_name", {"--adresse", "localhost"}}, FalschFall{"port_ohne_wert", {"--port"}},
                      FalschFall{"creds_fehlt", {"--nats-creds", "/gibt/es/nicht", "--nats", "nats://127.0.0.1:1"}},
                      FalschFall{"netz_ohne_nats", {"--netz", "graz"}}, FalschFall{"unbekannt", {"--unbekannt"}}),
    [](const auto& info) { return info.param.name; });

TEST(ReflektorProgramm, ATakenPortIsReportedAndEndsIt) {
    Roh belegt(0);
    Kind k({"--adresse", "127.0.0.1", "--port", std::to_string(belegt.port())});
    EXPECT_EQ(k.ende(), 1);
    EXPECT_THAT(k.rest_fehler(), HasSubstr("nicht belegbar"));
}

// A second reflector on the web port of a running one must not share it (SO_REUSEPORT would
// let the system hand each request to either).
TEST(ReflektorProgramm, AWebPortOfAnotherReflectorIsReportedAndEndsIt) {
    Kind erster({"--adresse", "127.0.0.1", "--port", std::to_string(freier_port()), "--web", "127.0.0.1:0"});
    std::optional<std::string> z;
    while ((z = erster.zeile()) && !z->starts_with("Web-Anzeige auf ")) {}
    ASSERT_TRUE(z);
    const std::string web = z->substr(std::string("Web-Anzeige auf http://").size());
    Kind zweiter(
        {"--adresse", "127.0.0.1", "--port", std::to_string(freier_port()), "--web", web.substr(0, web.size() - 1)});
    ASSERT_EQ(zweiter.ende(), 1);
    EXPECT_THAT(zweiter.rest_fehler(), HasSubstr("nicht belegbar"));
    EXPECT_THAT(zweiter.rest_aus(), Not(HasSubstr("Web-Anzeige auf")));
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
