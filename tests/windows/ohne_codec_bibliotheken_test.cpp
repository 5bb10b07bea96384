// The codecs on a Windows machine without their libraries: PCM16 works, Opus and Codec2 fail
// with the texts of the system's loader, and a copy beside the program is the one loaded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fehlertext.hpp"
#include "stimme/bibliothek.hpp"
#include "stimme/codec.hpp"

namespace tolven::stimme {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(OhneCodecBibliotheken, Pcm16IsBuiltAndTheOthersFailWithTheLoadersText) {
    EXPECT_EQ(codec_nach_namen("pcm")->name(), "PCM16");

    const auto opus = pruefung::fehlertext<Ladefehler>([] { codec_nach_namen("opus"); });
    EXPECT_THAT(opus, StartsWith("opus.dll nicht ladbar (opus.dll: "));
    EXPECT_THAT(opus, EndsWith(" (WinError 126)). Paket libopus0 fehlt."));

    const auto codec2 = pruefung::fehlertext<Ladefehler>([] { codec_bauen(1); });
    EXPECT_THAT(codec2, StartsWith("codec2.dll: "));
    EXPECT_THAT(codec2, EndsWith(" (WinError 126)"));
}

TEST(OhneCodecBibliotheken, AFileBesideTheProgramIsTheOneLoaded) {
    const auto ordner = programm_ordner();
    ASSERT_TRUE(ordner);
    EXPECT_TRUE(std::filesystem::exists(*ordner / "test_windows_stimme.exe"));
    const auto datei = *ordner / "opus.dll";
    { std::ofstream(datei) << "keine Bibliothek"; }
    EXPECT_EQ(std::filesystem::path(_lib_pfad("opus.dll", "libopus.so.0")), datei);
    // The loader reads it and refuses it as no image of a program.
    const auto text = pruefung::fehlertext<Ladefehler>([] { codec_nach_namen("opus"); });
    std::filesystem::remove(datei);
    EXPECT_THAT(text, HasSubstr("opus.dll nicht ladbar (" + datei.string() + ": "));
    EXPECT_THAT(text, Not(HasSubstr("(WinError 126)")));
}

}  // namespace
}  // namespace tolven::stimme
