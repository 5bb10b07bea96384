// The Windows and macOS audio backend, through its seam over PortAudio.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "portaudio/portaudio_attrappe.hpp"
#include "sprechstelle/ton_portaudio.hpp"

namespace tolven::sprechstelle::portaudio {
namespace {

using hilfen::PortAudioAttrappe;
using ::testing::ElementsAre;
using ::testing::Pair;
using tolven::System;

// A card that only captures, one that only plays, one without a name on a host API that
// cannot be named, and a headset on a host API with an empty name.
void einrichten(PortAudioAttrappe& pa) {
    // Each entry is a name, then input channels, output channels and host API index, as the
    // expected labels show. Device 2 has no name and device 3 has one and one channel, so both
    // appear in both directions.
    pa.geraete = {{"Mikrofon (USB Audio)", 2, 0, 0},
                  {"Lautsprecher", 0, 2, 1},
                  {std::nullopt, 1, 1, 7},
                  {"Headset: Mic", 1, 1, 2}};
    // Device 2 points at host API 7, beyond these three entries, and device 3 at the empty name.
    // In the Windows lists neither of them gets a bracketed host API suffix.
    pa.host_apis = {"MME", "Windows WASAPI", ""};
    // "default" resolves to these: capture opens device 3 and playback device 1, as the opening
    // tests check on the stream's device index.
    pa.vorgabe_eingang = 3;
    pa.vorgabe_ausgang = 1;
}

// A frame clock that never sleeps, so that writes run at once.
Takt ohne_warten() {
    // Both lambdas share one time value. The sleep callback advances that time by the requested
    // seconds instead of blocking, so every wait in Wiedergabe returns at once and the clock still
    // looks as if it had waited.
    auto jetzt = std::make_shared<double>(100.0);
    return Takt([jetzt] { return *jetzt; }, [jetzt](double s) { *jetzt += s; });
}

// One row of the list table: a test name, the platform, the direction (true for capture) and the
// whole expected list of label and display name pairs.
struct ListenFall {
    const char* name;
    System system;
    bool aufnehmen;
    Geraeteliste erwartet;

    // Lets gtest print only the case name instead of dumping the expected list.
    friend void PrintTo(const ListenFall& fall, std::ostream* os) { *os << fall.name; }
};

class Liste : public ::testing::TestWithParam<ListenFall> {};

// Every list starts with the fixed "default" entry, then the devices that have channels in the
// asked direction, by ascending index.
TEST_P(Liste, DefaultFirstThenTheDevicesOfThatDirectionInOrder) {
    PortAudioAttrappe pa;
    einrichten(pa);
    EXPECT_EQ(geraete(GetParam().aufnehmen, pa, GetParam().system), GetParam().erwartet);
}

// On Windows a label is "index: name [host API]" when the device's host API index names a
// non-empty API. On macOS there is never a suffix. A nameless device is shown as "Geraet" plus its
// index. Device 0 (capture only) and device 1 (playback only) each appear in one direction.
INSTANTIATE_TEST_SUITE_P(PortAudio, Liste,
                         ::testing::Values(ListenFall{"windows_aufnahme",
                                                      System::windows,
                                                      true,
                                                      {{"default", "System-Standard"},
                                                       {"0: Mikrofon (USB Audio) [MME]", "Mikrofon (USB Audio)"},
                                                       {"2: Geraet 2", "Geraet 2"},
                                                       {"3: Headset: Mic", "Headset: Mic"}}},
                                           ListenFall{"windows_wiedergabe",
                                                      System::windows,
                                                      false,
                                                      {{"default", "System-Standard"},
                                                       {"1: Lautsprecher [Windows WASAPI]", "Lautsprecher"},
                                                       {"2: Geraet 2", "Geraet 2"},
                                                       {"3: Headset: Mic", "Headset: Mic"}}},
                                           ListenFall{"mac_aufnahme",
                                                      System::macos,
                                                      true,
                                                      {{"default", "System-Standard"},
                                                       {"0: Mikrofon (USB Audio)", "Mikrofon (USB Audio)"},
                                                       {"2: Geraet 2", "Geraet 2"},
                                                       {"3: Headset: Mic", "Headset: Mic"}}},
                                           ListenFall{"mac_wiedergabe",
                                                      System::macos,
                                                      false,
                                                      {{"default", "System-Standard"},
                                                       {"1: Lautsprecher", "Lautsprecher"},
                                                       {"2: Geraet 2", "Geraet 2"},
                                                       {"3: Headset: Mic", "Headset: Mic"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// No device has an input channel, so capture gives just the default entry. Playback gives the
// default and both output devices: three entries.
TEST(PortAudioListe, WithoutACaptureDeviceOnlyTheDefault) {
    PortAudioAttrappe pa;
    pa.geraete = {{"Lautsprecher", 0, 2, 0}, {"HDMI", 0, 8, 0}};
    pa.host_apis = {"MME"};
    EXPECT_THAT(geraete(true, pa, System::windows), ElementsAre(Pair("default", "System-Standard")));
    EXPECT_EQ(geraete(false, pa, System::windows).size(), 3u);
}

// With info missing from index 2 on, the search stops there but keeps device 0, found before it. A
// failing device count, or a library that will not initialise, leaves only the default entry, and
// nothing is thrown.
TEST(PortAudioListe, AFailurePartWayKeepsWhatWasFound) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.info_fehlt_ab = 2;
    EXPECT_THAT(geraete(true, pa, System::macos), ElementsAre(Pair("default", "System-Standard"),
                                                              Pair("0: Mikrofon (USB Audio)", "Mikrofon (USB Audio)")));

    PortAudioAttrappe ohne_zahl;
    einrichten(ohne_zahl);
    ohne_zahl.zahl_code = hilfen::PA_HOST_FEHLER;
    EXPECT_THAT(geraete(true, ohne_zahl, System::macos), ElementsAre(Pair("default", "System-Standard")));

    PortAudioAttrappe ohne_bibliothek;
    einrichten(ohne_bibliothek);
    ohne_bibliothek.init_code = hilfen::PA_HOST_FEHLER;
    EXPECT_THAT(geraete(false, ohne_bibliothek, System::windows), ElementsAre(Pair("default", "System-Standard")));
}

// Two listings, an open in each direction and a name lookup all run here, yet the library is
// initialised only once.
TEST(PortAudio, IsInitialisedOnceForTheWholeRun) {
    PortAudioAttrappe pa;
    einrichten(pa);
    geraete(true, pa, System::windows);
    geraete(false, pa, System::windows);
    {
        Aufnahme mikro("default", pa);
        Wiedergabe lautsprecher("1: Lautsprecher", pa, ohne_warten());
    }
    // A plain device name is matched against device names and gives that device's index.
    EXPECT_EQ(_index("Lautsprecher", pa), 1);
    EXPECT_EQ(pa.initialisiert(), 1);
}

// One lookup case: a test name, the text given as device and the index expected, where nullopt
// means the system default.
struct IndexFall {
    const char* name;
    std::string geraet;
    std::optional<int> erwartet;

    friend void PrintTo(const IndexFall& fall, std::ostream* os) { *os << fall.name; }
};

class Index : public ::testing::TestWithParam<IndexFall> {};

TEST_P(Index, ForALabelOrAName) {
    PortAudioAttrappe pa;
    einrichten(pa);
    EXPECT_EQ(_index(GetParam().geraet, pa), GetParam().erwartet);
}

// These cases trace how text becomes an index. A leading number, with whitespace around it, wins:
// " 2\t: Geraet 2" gives 2, and "9: weg" gives 9 even though no device 9 exists. "99999999999999"
// clamps to INT_MAX, and "-1: weg" gives nullopt. "Headset: Mic" starts with no number, so it is
// matched as the exact name of device 3. Name matching is case-sensitive. Linux ALSA and Pulse
// names give nullopt.
INSTANTIATE_TEST_SUITE_P(
    PortAudio, Index,
    ::testing::Values(
        IndexFall{"default", "default", std::nullopt}, IndexFall{"leer", "", std::nullopt},
        IndexFall{"windows_label", "1: Lautsprecher [Windows WASAPI]", 1},
        IndexFall{"mac_label", "0: Mikrofon (USB Audio)", 0}, IndexFall{"nummer_mit_leerraum", " 2\t: Geraet 2", 2},
        IndexFall{"nur_nummer", "3", 3}, IndexFall{"label_das_kein_geraet_nennt", "9: weg", 9},
        IndexFall{"zu_grosse_nummer", "99999999999999: weg", INT_MAX}, IndexFall{"name", "Lautsprecher", 1},
        IndexFall{"name_mit_doppelpunkt", "Headset: Mic", 3}, IndexFall{"name_nur_exakt", "lautsprecher", std::nullopt},
        IndexFall{"linux_plughw", "plughw:CARD=PCH,DEV=0", std::nullopt},
        IndexFall{"linux_pulse", "pulse", std::nullopt}, IndexFall{"negative_nummer", "-1: weg", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Info is missing from index 1 on, so the lookup never reaches "Lautsprecher". The failed search
// yields nullopt, the default, rather than an error.
TEST(PortAudioIndex, ASearchThatFailsMeansTheDefault) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.info_fehlt_ab = 1;
    EXPECT_EQ(_index("Lautsprecher", pa), std::nullopt);
}

// The empty string and the ALSA name carried over from Linux open the same default devices as
// "default". geraet() still reports the string exactly as given. Each stream is started once right
// after opening.
TEST(PortAudioOeffnen, DefaultAndCarriedOverLinuxNamesOpenTheSystemDefaultAndStartIt) {
    for (const std::string geraet : {"default", "", "plughw:CARD=PCH,DEV=0"}) {
        PortAudioAttrappe pa;
        einrichten(pa);
        Aufnahme mikro(geraet, pa);
        Wiedergabe lautsprecher(geraet, pa, ohne_warten());
        EXPECT_EQ(mikro.geraet(), geraet);
        ASSERT_EQ(pa.stroeme(), 2u);
        EXPECT_EQ(pa.strom(0).geraet, 3);
        EXPECT_TRUE(pa.strom(0).eingang);
        EXPECT_EQ(pa.strom(1).geraet, 1);
        EXPECT_FALSE(pa.strom(1).eingang);
        EXPECT_THAT(pa.strom(0).verlauf, ElementsAre("starten"));
        EXPECT_THAT(pa.strom(1).verlauf, ElementsAre("starten"));
    }
}

// The number in the label decides the device, not the name after it.
TEST(PortAudioOeffnen, ALabelOpensItsOwnDevice) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Aufnahme mikro("2: Geraet 2", pa);
    EXPECT_EQ(pa.strom(0).geraet, 2);
}

struct FehlerFall {
    const char* name;
    bool aufnehmen;
    std::string geraet;
    std::string text;

    friend void PrintTo(const FehlerFall& fall, std::ostream* os) { *os << fall.name; }
};

class Oeffnungsfehler : public ::testing::TestWithParam<FehlerFall> {};

// The message is "Aufnahme" or "Wiedergabe", then " auf '", the label as given, "': " and
// PortAudio's error text. Afterwards no stream is registered, so these failures come before a
// stream is opened.
TEST_P(Oeffnungsfehler, RaisesTonfehlerWithTheLabelAndPortAudiosText) {
    PortAudioAttrappe pa;
    einrichten(pa);
    const auto& fall = GetParam();
    try {
        if (fall.aufnehmen) {
            Aufnahme mikro(fall.geraet, pa);
        } else {
            Wiedergabe lautsprecher(fall.geraet, pa, ohne_warten());
        }
        FAIL() << "opened";
    } catch (const Tonfehler& e) {
        EXPECT_EQ(std::string(e.what()), fall.text);
    }
    EXPECT_EQ(pa.stroeme(), 0u);
}

// "7: weg [MME]" and "12" name indices with no device, which gives "Invalid device". Device 0 has
// zero output channels, so playing on it fails with "Invalid number of channels".
INSTANTIATE_TEST_SUITE_P(
    PortAudio, Oeffnungsfehler,
    ::testing::Values(FehlerFall{"aufnahme_index_ohne_geraet", true, "7: weg [MME]",
                                 "Aufnahme auf '7: weg [MME]': Invalid device"},
                      FehlerFall{"wiedergabe_index_ohne_geraet", false, "12", "Wiedergabe auf '12': Invalid device"},
                      FehlerFall{"wiedergabe_auf_reinem_mikrofon", false, "0: Mikrofon (USB Audio)",
                                 "Wiedergabe auf '0: Mikrofon (USB Audio)': Invalid number of channels"}),
    [](const auto& info) { return std::string(info.param.name); });

// When PortAudio reports no default input device, "default" cannot open and Tonfehler is thrown.
TEST(PortAudioOeffnen, WithoutADefaultDeviceOpeningFails) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.vorgabe_eingang = KEIN_GERAET;
    EXPECT_THROW(Aufnahme("default", pa), Tonfehler);
}

// The stream was opened (one registered) but failed to start. It is closed without an "anhalten"
// step, so a half-opened stream is not left behind.
TEST(PortAudioOeffnen, AStreamThatWillNotStartIsClosedAgain) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.start_code = hilfen::PA_GERAET_BELEGT;
    try {
        Aufnahme mikro("default", pa);
        FAIL() << "opened";
    } catch (const Tonfehler& e) {
        EXPECT_EQ(std::string(e.what()), "Aufnahme auf 'default': Device unavailable");
    }
    ASSERT_EQ(pa.stroeme(), 1u);
    EXPECT_THAT(pa.strom(0).verlauf, ElementsAre("starten gescheitert", "schliessen"));
}

// The error from initialising the library becomes the reason in the Tonfehler text, in place of
// any stream error.
TEST(PortAudioOeffnen, ALibraryThatWouldNotInitialiseIsTheReason) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.init_code = hilfen::PA_HOST_FEHLER;
    EXPECT_THROW(
        {
            try {
                Wiedergabe lautsprecher("default", pa, ohne_warten());
            } catch (const Tonfehler& e) {
                EXPECT_EQ(std::string(e.what()), "Wiedergabe auf 'default': Unanticipated host error");
                throw;
            }
        },
        Tonfehler);
}

// 880 samples are buffered: five whole 160-sample frames are read and dropped. The 80 left over
// are less than a frame, so stau() reports 0. The next rahmen() returns the sixth read.
TEST(PortAudioAufnahme, OpeningDrainsWhatTheStreamHadBuffered) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.lesbar_anfang = 5 * 160 + 80;  // five whole frames and half of one
    Aufnahme mikro("default", pa);
    EXPECT_EQ(mikro.verworfen(), 5);
    EXPECT_EQ(pa.strom(0).gelesen, 5);
    EXPECT_EQ(mikro.stau(), 0);
    // The first frame handed on is the one after the dropped ones.
    EXPECT_EQ(mikro.rahmen(), PortAudioAttrappe::lesefrage(6));
}

// Opening drops at most 250 frames, even with 1000 buffered. Later, with 5 frames readable,
// abraeumen() without an argument drops 2 and leaves 3 in the queue. The total dropped count adds
// up across drains: 250 + 2.
TEST(PortAudioAufnahme, DrainKeepsTheNewestAndStopsAtTwoHundredFifty) {
    PortAudioAttrappe pa;
    einrichten(pa);
    pa.lesbar_anfang = 1000 * 160;
    Aufnahme mikro("default", pa);
    EXPECT_EQ(mikro.verworfen(), 250);
    pa.mit_strom(0, [](auto& s) { s.lesbar = 5 * 160; });
    EXPECT_EQ(mikro.abraeumen(), 2);
    EXPECT_EQ(mikro.stau(), 3);
    EXPECT_EQ(mikro.verworfen(), 252);
}

// Six frames are readable. The first read reports overflow but is still counted as dropped, and
// the second succeeds and is dropped. The third fails and ends the drain without being counted. A
// failed read inside a drain leaves grund() at "unbekannt".
TEST(PortAudioAufnahme, OverflowInTheDrainCountsAndAFailedReadEndsItUncounted) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Aufnahme mikro("default", pa);
    pa.mit_strom(0, [](auto& s) {
        s.lesbar = 6 * 160;
        s.lese_codes = {EINGANG_UEBERLAUF, KEIN_FEHLER, hilfen::PA_HOST_FEHLER};
    });
    EXPECT_EQ(mikro.abraeumen(0), 2);
    EXPECT_EQ(mikro.verworfen(), 2);
    EXPECT_EQ(mikro.grund(), "unbekannt");
}

// An input overflow code does not lose the frame: each read still returns its data, and no reason
// is recorded.
TEST(PortAudioAufnahme, AnOverflowStillDeliversTheFrame) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Aufnahme mikro("default", pa);
    pa.mit_strom(0, [](auto& s) { s.lese_codes = {EINGANG_UEBERLAUF}; });
    EXPECT_EQ(mikro.rahmen(), PortAudioAttrappe::lesefrage(1));
    EXPECT_EQ(mikro.rahmen(), PortAudioAttrappe::lesefrage(2));
    EXPECT_EQ(mikro.grund(), "unbekannt");
}

// grund() starts as "unbekannt". A failed read in rahmen() returns nullopt and stores PortAudio's
// text as the reason.
TEST(PortAudioAufnahme, AFailedReadGivesNothingAndKeepsPortAudiosTextAsReason) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Aufnahme mikro("default", pa);
    EXPECT_EQ(mikro.grund(), "unbekannt");
    pa.mit_strom(0, [](auto& s) { s.lese_codes = {hilfen::PA_HOST_FEHLER}; });
    EXPECT_EQ(mikro.rahmen(), std::nullopt);
    EXPECT_EQ(mikro.grund(), "Unanticipated host error");
}

// 479 readable samples hold 2 whole frames (479 / 160, rounded down). When the readable count
// itself fails, both stau() and a drain to zero treat the buffer as empty.
TEST(PortAudioAufnahme, StauCountsWholeFramesAndIsZeroWhenTheStreamCannotTell) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Aufnahme mikro("default", pa);
    pa.mit_strom(0, [](auto& s) { s.lesbar = 479; });
    EXPECT_EQ(mikro.stau(), 2);
    pa.lesbar_fehler = true;
    EXPECT_EQ(mikro.stau(), 0);
    EXPECT_EQ(mikro.abraeumen(0), 0);
}

// The clock never moves, so the first write asks to sleep 0.02 s, one 20 ms frame. The stream then
// receives the caller's buffer by its own pointer.
TEST(PortAudioWiedergabe, WaitsForItsClockThenHandsTheCallersBytesOver) {
    PortAudioAttrappe pa;
    einrichten(pa);
    std::vector<double> schlaefe;
    auto jetzt = std::make_shared<double>(50.0);
    Wiedergabe lautsprecher("default", pa,
                            Takt([jetzt] { return *jetzt; }, [&schlaefe](double s) { schlaefe.push_back(s); }));
    const Bytes frame = PortAudioAttrappe::lesefrage(42);
    EXPECT_TRUE(lautsprecher.schreiben(frame));
    EXPECT_THAT(schlaefe, ElementsAre(::testing::DoubleNear(0.02, 1e-9)));
    const auto& strom = pa.strom(0);
    ASSERT_EQ(strom.geschrieben.size(), 1u);
    EXPECT_EQ(strom.geschrieben[0], frame);
    // No copy of our own between the caller's frame and PortAudio.
    EXPECT_EQ(strom.schreib_quellen[0], frame.data());
}

// Only whole 16-bit samples are written. 7 bytes go out as 6, and a single byte makes no write at
// all, yet both calls report success.
TEST(PortAudioWiedergabe, AnyLengthGoesOutAsWholeSamples) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Wiedergabe lautsprecher("default", pa, ohne_warten());
    EXPECT_TRUE(lautsprecher.schreiben(Bytes(7, 1)));
    EXPECT_TRUE(lautsprecher.schreiben(Bytes(1, 1)));
    ASSERT_EQ(pa.strom(0).geschrieben.size(), 1u);
    EXPECT_EQ(pa.strom(0).geschrieben[0], Bytes(6, 1));
}

// Output underflow counts as success and the frame is written. A busy device fails that write: it
// returns false, keeps PortAudio's text as the reason and writes nothing.
TEST(PortAudioWiedergabe, UnderflowIsNoFailureAndAFailedWriteKeepsPortAudiosText) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Wiedergabe lautsprecher("default", pa, ohne_warten());
    pa.mit_strom(0, [](auto& s) { s.schreib_codes = {AUSGANG_UNTERLAUF, hilfen::PA_GERAET_BELEGT}; });
    EXPECT_TRUE(lautsprecher.schreiben(STILLE));
    EXPECT_EQ(lautsprecher.grund(), "unbekannt");
    EXPECT_FALSE(lautsprecher.schreiben(STILLE));
    EXPECT_EQ(lautsprecher.grund(), "Device unavailable");
    EXPECT_EQ(pa.strom(0).geschrieben.size(), 1u);
}

// Closing twice stops and closes each stream only once. After closing, reads give nullopt and stau
// 0 without touching the stream (nothing read), and writes fail.
TEST(PortAudioSchliessen, StopsThenClosesOnceAndTheDeviceIsGoneAfter) {
    PortAudioAttrappe pa;
    einrichten(pa);
    Aufnahme mikro("default", pa);
    Wiedergabe lautsprecher("default", pa, ohne_warten());
    mikro.schliessen();
    mikro.schliessen();
    lautsprecher.schliessen();
    lautsprecher.schliessen();
    for (std::size_t k : {0u, 1u}) EXPECT_THAT(pa.strom(k).verlauf, ElementsAre("starten", "anhalten", "schliessen"));
    EXPECT_EQ(mikro.rahmen(), std::nullopt);
    EXPECT_EQ(mikro.stau(), 0);
    EXPECT_FALSE(lautsprecher.schreiben(STILLE));
    EXPECT_EQ(pa.strom(0).gelesen, 0);
}

// Without an explicit schliessen(), the destructor stops and closes the stream in the same order.
TEST(PortAudioSchliessen, ADeviceLeftUnclosedClosesItsStreamWhenItGoes) {
    PortAudioAttrappe pa;
    einrichten(pa);
    { Aufnahme mikro("default", pa); }
    { Wiedergabe lautsprecher("default", pa, ohne_warten()); }
    for (std::size_t k : {0u, 1u}) EXPECT_THAT(pa.strom(k).verlauf, ElementsAre("starten", "anhalten", "schliessen"));
}

}  // namespace
}  // namespace tolven::sprechstelle::portaudio
