/*
 * Tests how a shared library is found and opened: the file name chosen per operating system, the
 * order of candidate paths, the first candidate that exists on disk, and the Ladefehler thrown for
 * a missing file or symbol. The folder tests create real files under a temporary root for each
 * test. The Bibliothek tests load the system's libopus.so.0.
 */
#include "stimme/bibliothek.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace tolven::stimme {
namespace {

namespace fs = std::filesystem;

// Windows takes the first name. macOS takes the optional third name when one is given; otherwise
// it falls back to the second name, as other systems do.
TEST(LibPfad, DateinameNachSystem) {
    struct Fall {
        System system;
        std::optional<std::string_view> mac;
        std::string_view erwartet;
    };
    const Fall faelle[]{
        {System::windows, "x.dylib", "x.dll"},
        {System::macos, "x.dylib", "x.dylib"},
        {System::macos, std::nullopt, "libx.so.1"},
        {System::andere, "x.dylib", "libx.so.1"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(datei_fuer(f.system, "x.dll", "libx.so.1", f.mac), f.erwartet);
    }
}

// Folders that are absent drop out of the list, and the bare name stays last in all three cases.
TEST(LibPfad, KandidatenInDerReihenfolgeBundleProgrammName) {
    EXPECT_EQ(lib_kandidaten("libx.so", fs::path("/b"), fs::path("/p")),
              (std::vector<fs::path>{"/b/libx.so", "/p/libx.so", "libx.so"}));
    EXPECT_EQ(lib_kandidaten("libx.so", std::nullopt, fs::path("/p")),
              (std::vector<fs::path>{"/p/libx.so", "libx.so"}));
    EXPECT_EQ(lib_kandidaten("libx.so", std::nullopt, std::nullopt), (std::vector<fs::path>{"libx.so"}));
}

class Ordner : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and different tests from sharing,
        // or deleting, each other's folder.
        wurzel_ = fs::temp_directory_path() / ("stimme_lib_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(wurzel_ / "bundle");
        fs::create_directories(wurzel_ / "programm");
    }
    void TearDown() override { fs::remove_all(wurzel_); }
    static void anlegen(const fs::path& pfad) { std::ofstream(pfad) << "x"; }

    fs::path wurzel_;
};

TEST_F(Ordner, ErsterVorhandenerKandidatGewinnt) {
    const auto bundle = wurzel_ / "bundle";
    const auto programm = wurzel_ / "programm";
    // With neither folder holding the file, the bare name comes back unchanged. Each file created
    // after that moves the choice one step up the order.
    EXPECT_EQ(lib_waehlen("libx.so", bundle, programm), "libx.so");

    anlegen(programm / "libx.so");
    EXPECT_EQ(lib_waehlen("libx.so", bundle, programm), (programm / "libx.so").string());

    anlegen(bundle / "libx.so");
    EXPECT_EQ(lib_waehlen("libx.so", bundle, programm), (bundle / "libx.so").string());
}

TEST_F(Ordner, KopieNebenDemProgrammGewinntUeberDenSuchpfad) {
    const auto ordner = programm_ordner();
    ASSERT_TRUE(ordner.has_value());
    const std::string datei = "libstimme_probe_" + std::to_string(::getpid()) + ".so";
    // This uses the real program folder, so the file name carries the process id. Before the copy
    // exists, the bare name comes back; afterwards, the full path beside the executable does.
    EXPECT_EQ(_lib_pfad("probe.dll", datei), datei);

    anlegen(*ordner / datei);
    const auto gefunden = _lib_pfad("probe.dll", datei);
    fs::remove(*ordner / datei);
    EXPECT_EQ(gefunden, (*ordner / datei).string());
}

TEST(Bibliothek, FehlendeDateiIstEinLadefehlerMitDemTextDesLaders) {
    // invalid_argument is caught first, so the test also fails if Ladefehler is, or derives from,
    // an input error.
    try {
        Bibliothek lib("/nicht/vorhanden/libx.so.1");
        FAIL() << "geladen";
    } catch (const std::invalid_argument&) {
        FAIL() << "als Eingabefehler gemeldet";
    } catch (const Ladefehler& fehler) {
        EXPECT_EQ(fehler.pfad(), "/nicht/vorhanden/libx.so.1");
        EXPECT_EQ(std::string(fehler.what()), fehler.grund());
        EXPECT_NE(std::string(fehler.what()).find("/nicht/vorhanden/libx.so.1"), std::string::npos);
    }
}

TEST(Bibliothek, FehlendesSymbolIstEinLadefehler) {
    Bibliothek lib(_lib_pfad("opus.dll", "libopus.so.0"));
    EXPECT_NE(lib.symbol<void (*)()>("opus_encode"), nullptr);
    // An existing symbol resolves to a non-null pointer; a missing one throws instead of returning
    // null.
    EXPECT_THROW(lib.symbol<void (*)()>("gibt_es_nicht"), Ladefehler);
}

TEST(Bibliothek, ErsteLadbareOderDerFehlerDesErstenNamens) {
    const auto lib = erste_ladbare({"/nicht/da/erste.so", "libopus.so.0"});
    EXPECT_EQ(lib->pfad(), "libopus.so.0");
    // When no name loads, the error reports the first name tried, not the last.
    try {
        erste_ladbare({"/nicht/da/erste.so", "/nicht/da/zweite.so"});
        FAIL() << "geladen";
    } catch (const Ladefehler& fehler) {
        EXPECT_EQ(fehler.pfad(), "/nicht/da/erste.so");
        EXPECT_NE(std::string(fehler.what()).find("erste.so"), std::string::npos);
    }
}

}  // namespace
}  // namespace tolven::stimme
