// The bench tool run as a child process on generated files, the way someone checking a
// recording runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "signal/tonanteil.hpp"

// Passed to posix_spawn so that the tool runs with the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Audio rate and frame length the tests expect of the tool; the IQ side runs four times as fast,
// at 521000 samples per second.
constexpr double SR_NF = 130250.0;
constexpr std::size_t RAHMEN_NF = 2605;

// Result of one run: the exit code, or −1 if the tool did not exit normally, plus everything it
// wrote to standard error.
struct Lauf {
    int status;
    std::string fehler;
};

class Werkbank : public testing::Test {
protected:
    // Each test gets its own folder named by process id, suite and test, so runs side by side
    // share no files.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        ordner_ = fs::temp_directory_path() /
                  ("werkbank-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::create_directories(ordner_);
    }
    // Deletes the folder with everything in it, including stderr.txt and all generated files.
    void TearDown() override { fs::remove_all(ordner_); }

    fs::path pfad(const std::string& name) const { return ordner_ / name; }

    // Runs the tool with standard input from `ein` (or nothing) and standard output
    // into `aus` (or nowhere); no shell in between.
    Lauf starten(std::vector<std::string> argumente, const std::string& ein = "/dev/null",
                 const std::string& aus = "/dev/null") const {
        // WERKBANK serves as both the program path and argv[0].
        argumente.insert(argumente.begin(), WERKBANK);
        std::vector<char*> argv;
        // argv points into the strings of argumente, which is taken by value and lives until
        // posix_spawn returns.
        for (auto& a : argumente) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Standard error always goes to stderr.txt in the test folder, truncated on each run.
        const std::string fehler_datei = pfad("stderr.txt");

        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        // Descriptors 0, 1 and 2 are opened in the child before the tool starts.
        posix_spawn_file_actions_addopen(&aktionen, 0, ein.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&aktionen, 1, aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&aktionen, 2, fehler_datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawn returns an error number rather than setting errno.
        const int fehler = posix_spawn(&pid, WERKBANK, &aktionen, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&aktionen);
        EXPECT_EQ(fehler, 0) << "fm-werkbank startet nicht";
        // Status starts at −1, so a start that failed reads no unset value.
        int status = -1;
        if (fehler == 0) ::waitpid(pid, &status, 0);
        // A run killed by a signal reports −1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lesen(fehler_datei)};
    }

    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    static std::string lesen(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    template <class T>
    static std::vector<T> werte(const fs::path& p) {
        const std::string roh = lesen(p);
        EXPECT_EQ(roh.size() % sizeof(T), 0u) << p;
        std::vector<T> v(roh.size() / sizeof(T));
        std::memcpy(v.data(), roh.data(), v.size() * sizeof(T));
        return v;
    }

    template <class T>
    static void schreiben(const fs::path& p, const std::vector<T>& v) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
    }

    fs::path ordner_;
};

std::vector<float> ton(std::size_t n, double f_hz, double hub_hz) {
    std::vector<float> nf(n);
    for (std::size_t i = 0; i < n; ++i) {
        nf[i] = static_cast<float>(hub_hz * std::sin(2.0 * std::numbers::pi * f_hz * static_cast<double>(i) / SR_NF));
    }
    return nf;
}

// Splits text into lines and each line at commas, with no quoting; an empty field at the end of a
// line is lost.
std::vector<std::vector<std::string>> csv_zeilen(const std::string& text) {
    std::vector<std::vector<std::string>> zeilen;
    std::istringstream ein(text);
    for (std::string zeile; std::getline(ein, zeile);) {
        std::vector<std::string> felder;
        std::istringstream z(zeile);
        for (std::string feld; std::getline(z, feld, ',');) felder.push_back(feld);
        zeilen.push_back(felder);
    }
    return zeilen;
}

TEST_F(Werkbank, ModulierterTonKommtDemoduliertWieder) {
    schreiben(pfad("ton.f32"), ton(10 * RAHMEN_NF, 1000.0, 3000.0));
    ASSERT_EQ(starten({"mod", "-e", pfad("ton.f32"), "-a", pfad("iq.cf32")}).status, 0);
    // Ten frames become 10 · 2605 · 4 IQ pairs of 8 bytes each, two floats per pair, four pairs
    // per audio sample.
    EXPECT_EQ(fs::file_size(pfad("iq.cf32")), 10u * RAHMEN_NF * 4 * 8);

    // IQ from standard input, CSV to standard output.
    const Lauf lauf = starten({"demod", "-a", pfad("nf.f32"), "--block", "4000"}, pfad("iq.cf32"), pfad("werte.csv"));
    ASSERT_EQ(lauf.status, 0) << lauf.fehler;
    const std::vector<float> nf = werte<float>(pfad("nf.f32"));
    ASSERT_EQ(nf.size(), 10u * RAHMEN_NF);
    // The chain's audio low-pass takes about 4 % off at 1 kHz.
    EXPECT_NEAR(tolven::hilfen::tonanteil(std::span(nf).subspan(RAHMEN_NF), 1000.0, SR_NF).amplitude, 3000.0 * 0.956,
                30.0);

    const auto zeilen = csv_zeilen(lesen(pfad("werte.csv")));
    ASSERT_EQ(zeilen.size(), 1u + 27u);  // 104200 IQ pairs: 26 blocks of 4000 and one of 200
    EXPECT_THAT(zeilen[0], testing::ElementsAre("block", "start_s", "rausch_hz", "hub_hz"));
    EXPECT_EQ(zeilen.back()[0], "26");
    // Skips row 1 (block 0 with the start-up) and the last row (the short block of 200).
    for (std::size_t z = 2; z + 1 < zeilen.size(); ++z) {
        ASSERT_EQ(zeilen[z].size(), 4u);
        EXPECT_EQ(std::stoul(zeilen[z][0]), z - 1);
        // Row z holds block z − 1, starting at (z − 1) · 4000 / 521000 s; for row 2 that is about
        // 7.68 ms.
        EXPECT_NEAR(std::stod(zeilen[z][1]), static_cast<double>((z - 1) * 4000) / 521000.0, 1e-6);
        // hub_hz is compared with the RMS of the filtered sine: 3000 · 0.956 / √2 ≈ 2028 Hz.
        EXPECT_NEAR(std::stod(zeilen[z][3]), 3000.0 * 0.956 / std::sqrt(2.0), 30.0) << "Zeile " << z;
        // A clean tone leaves the noise band at 6.8 kHz nearly empty.
        EXPECT_LT(std::stod(zeilen[z][2]), 200.0) << "Zeile " << z;
    }
}

// Down to frames and back up, or through the whole voice path: every frame begun comes
// back, sample for sample where it was.
TEST_F(Werkbank, AbAufUndStimmeBehaltenLaengeUndZeit) {
    // 26050 + 1000 samples, so eleven frames are begun.
    const std::vector<float> nf = ton(10 * RAHMEN_NF + 1000, 700.0, 2500.0);
    schreiben(pfad("ton.f32"), nf);

    ASSERT_EQ(starten({"ab", "-e", pfad("ton.f32"), "-a", pfad("r.s16"), "--block", "999"}).status, 0);
    // Eleven frames of 160 16-bit samples make 3520 bytes.
    EXPECT_EQ(fs::file_size(pfad("r.s16")), 11u * 160 * 2);
    ASSERT_EQ(starten({"auf", "-e", pfad("r.s16"), "-a", pfad("ab_auf.f32")}).status, 0);
    const Lauf lauf = starten({"stimme", "--codec", "pcm", "-e", pfad("ton.f32"), "-a", pfad("stimme.f32")});
    ASSERT_EQ(lauf.status, 0) << lauf.fehler;

    for (const char* datei : {"ab_auf.f32", "stimme.f32"}) {
        const std::vector<float> zurueck = werte<float>(pfad(datei));
        ASSERT_EQ(zurueck.size(), 11u * RAHMEN_NF) << datei;
        // Compared from the second frame up to one frame before the end of the input, leaving both
        // edges out.
        for (std::size_t i = RAHMEN_NF; i < nf.size() - RAHMEN_NF; ++i) {
            ASSERT_NEAR(zurueck[i], nf[i], 15.0) << datei << " i=" << i;
        }
    }
}

TEST_F(Werkbank, StimmeMitOpus) {
    schreiben(pfad("ton.f32"), ton(20 * RAHMEN_NF, 1000.0, 3000.0));
    ASSERT_EQ(starten({"stimme", "--codec", "opus", "-e", pfad("ton.f32"), "-a", pfad("opus.f32")}).status, 0);
    const std::vector<float> zurueck = werte<float>(pfad("opus.f32"));
    // Twenty frames in give twenty frames out; the amplitude is measured on frames 5 to 14 only.
    ASSERT_EQ(zurueck.size(), 20u * RAHMEN_NF);
    EXPECT_NEAR(
        tolven::hilfen::tonanteil(std::span(zurueck).subspan(5 * RAHMEN_NF, 10 * RAHMEN_NF), 1000.0, SR_NF).amplitude,
        3000.0, 100.0);
}

TEST_F(Werkbank, SchlechteEingabeGibtKlareFehler) {
    // 17 bytes are two whole IQ pairs and one byte; 3 bytes are one 16-bit value and one byte.
    schreiben(pfad("17byte.cf32"), std::vector<std::uint8_t>(17, 0));
    schreiben(pfad("3byte.s16"), std::vector<std::uint8_t>(3, 0));

    Lauf lauf = starten({"demod", "-e", pfad("fehlt.cf32"), "-a", pfad("nf.f32")});
    // Status 1 marks a failure while running; a wrong call gets 2 instead.
    EXPECT_EQ(lauf.status, 1);
    EXPECT_THAT(lauf.fehler, HasSubstr("Eingabe '" + pfad("fehlt.cf32").string() + "' lässt sich nicht öffnen"));

    // The two whole IQ pairs are still demodulated before the error.
    lauf = starten({"demod", "-a", pfad("nf.f32"), "--csv", pfad("werte.csv")}, pfad("17byte.cf32"));
    EXPECT_EQ(lauf.status, 1);
    EXPECT_THAT(lauf.fehler,
                HasSubstr("Standardeingabe endet mitten in einem Wert: 17 Byte sind kein Vielfaches von 8 Byte"));
    // What the whole pairs gave is on disk as one float of 4 bytes, and the CSV holds the header
    // and one row.
    EXPECT_EQ(fs::file_size(pfad("nf.f32")), 4u);
    EXPECT_EQ(csv_zeilen(lesen(pfad("werte.csv"))).size(), 2u);

    lauf = starten({"auf", "-e", pfad("3byte.s16")});
    EXPECT_EQ(lauf.status, 1);
    EXPECT_THAT(lauf.fehler, HasSubstr("3 Byte sind kein Vielfaches von 2 Byte"));

    // The output folder does not exist, so the output file cannot be made.
    lauf = starten({"mod", "-e", pfad("17byte.cf32"), "-a", pfad("kein/ordner/iq.cf32")});
    EXPECT_EQ(lauf.status, 1);
    EXPECT_THAT(lauf.fehler, HasSubstr("lässt sich nicht anlegen"));
}

TEST_F(Werkbank, FalscheOptionenWeistDerParserAb) {
    struct Fall {
        std::vector<std::string> argumente;
        std::string text;  // what the message must say
    };
    // Each case pairs arguments with part of the expected message. The cases cover --block, which
    // must be a multiple of 4 and lie in 1 … 67108864, and --hub, which must be finite and not
    // negative. A number too long for any integer still gets the range message.
    const std::vector<Fall> faelle{
        {{}, "ein Befehl fehlt (bekannt: demod, mod, ab, auf, stimme)"},
        {{"demod", "--ein"}, "--ein braucht einen Wert"},
        {{"demod", "zuviel"}, "unerwartet: zuviel"},
        {{"demod", "--block", "10"}, "Vielfaches von 4"},
        {{"demod", "--block", "0"}, "--block: muss zwischen 1 und 67108864 liegen, nicht 0"},
        {{"demod", "--block", "abc"}, "--block: 'abc' ist keine ganze Zahl"},
        {{"ab", "--block", "99999999999999999999999"}, "muss zwischen 1 und 67108864 liegen"},
        {{"stimme", "--codec", "gsm"}, "unbekannter Codec 'gsm' (bekannt: codec2, opus, pcm)"},
        {{"mod", "--hub", "-1"}, "--hub: muss eine endliche Zahl ab 0 sein, nicht -1"},
        {{"mod", "--hub", "inf"}, "--hub: muss eine endliche Zahl ab 0 sein, nicht inf"},
        {{"mod", "--hub", "viel"}, "--hub: 'viel' ist keine Zahl"},
        {{"demod", "-a", "-"}, "nicht beide die Standardausgabe"},
        {{"blub"}, "unbekannter Befehl 'blub' (bekannt: demod, mod, ab, auf, stimme)"},
    };
    // The mistake and where the help is, in two lines, with the status of a wrong call.
    for (const auto& [argumente, text] : faelle) {
        const Lauf lauf = starten(argumente);
        // 2 is the status of a wrong call.
        EXPECT_EQ(lauf.status, 2) << testing::PrintToString(argumente);
        EXPECT_THAT(lauf.fehler, StartsWith("fm-werkbank: ")) << testing::PrintToString(argumente);
        EXPECT_THAT(lauf.fehler, HasSubstr(text)) << testing::PrintToString(argumente);
        EXPECT_THAT(lauf.fehler, EndsWith("\nAufruf und Optionen: fm-werkbank --help\n"));
        // Two lines, not a bound of hundreds of digits.
        EXPECT_LT(lauf.fehler.size(), 200u) << lauf.fehler;
        EXPECT_EQ(std::count(lauf.fehler.begin(), lauf.fehler.end(), '\n'), 2) << lauf.fehler;
    }
    // An unknown codec is found before the output file is made.
    EXPECT_FALSE(fs::exists(pfad("nie.f32")));
    EXPECT_NE(starten({"stimme", "--codec", "gsm", "-a", pfad("nie.f32")}).status, 0);
    EXPECT_FALSE(fs::exists(pfad("nie.f32")));
}

// The help of the tool and of each command speaks German throughout, the parser's headings too.
TEST_F(Werkbank, HilfeGanzAufDeutsch) {
    // The main help and the help of demod and mod go to standard output with status 0.
    for (const auto& aufruf : {std::vector<std::string>{"--help"}, {"demod", "--help"}, {"mod", "--help"}}) {
        const std::string aus = pfad("hilfe.txt");
        ASSERT_EQ(starten(aufruf, "/dev/null", aus).status, 0);
        const std::string hilfe = lesen(aus);
        EXPECT_THAT(hilfe, HasSubstr("Aufruf: fm-werkbank"));
        // The -h line checks that the parser's own text for the help flag is replaced in German,
        // with its column alignment.
        EXPECT_THAT(hilfe, HasSubstr("\nOptionen:\n  -h,--help                   diese Hilfe zeigen und aufhören\n"));
        for (const char* englisch : {"Usage", "Options", "OPTIONS", "Subcommands", "SUBCOMMAND", "Print this help",
                                     "Display program version", "REQUIRED", "TEXT", "UINT", "FLOAT"})
            EXPECT_THAT(hilfe, Not(HasSubstr(englisch))) << testing::PrintToString(aufruf);
    }
}

// The codec name is read as the station reads it: case and blanks around it do not matter.
TEST_F(Werkbank, CodecnameWieImStimmweg) {
    schreiben(pfad("ton.f32"), ton(2 * RAHMEN_NF, 1000.0, 3000.0));
    // The name is copied per case; upper case and blanks on both sides must be accepted, and two
    // frames give 2 · 2605 floats of 4 bytes.
    for (const std::string name : {"OPUS", " Pcm "}) {
        const Lauf lauf = starten({"stimme", "--codec", name, "-e", pfad("ton.f32"), "-a", pfad("aus.f32")});
        EXPECT_EQ(lauf.status, 0) << name << ": " << lauf.fehler;
        EXPECT_EQ(fs::file_size(pfad("aus.f32")), 2u * RAHMEN_NF * 4) << name;
    }
}

}  // namespace
