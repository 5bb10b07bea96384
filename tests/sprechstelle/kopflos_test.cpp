// The headless program as a child process: its options, output and exit statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "alsa/alsa_attrappe.hpp"
#include "hilfen/prozess.hpp"
#include "netz/paket.hpp"
#include "reflektor/reflektor_attrappe.hpp"

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::ReflektorAttrappe;
using hilfen::Werkzeug;

// The program with its standard output and error output on pipes.
struct Programm : hilfen::Kindprogramm {
    // Each instance starts one child from the path in the build's SPRECHSTELLE_PROGRAMM with the
    // given arguments; the tests read its output line by line with zeile, send it signals with
    // signal, and collect its status with ende.
    explicit Programm(const std::vector<std::string>& argumente) : Kindprogramm(SPRECHSTELLE_PROGRAMM, argumente) {}
};

// Signal 0 only probes: kill returns 0 while a process with that pid exists and may be signalled.
// Pids of 0 or below are refused first, because kill would then target a process group or every
// process instead of one tool.
bool lebt(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Full run in status mode: the sign-on line, the first LEBEN packet, a waiting line until the
// reflector sends its list, a speaking line during incoming voice, a quiet line after it, and
// after SIGINT an empty line, Ende and status 0.
TEST(Kopflos, SignsOnPrintsStatusEverySecondAndEndsOnInterrupt) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    Programm p(
        {"--server", "127.0.0.1", "--port", port, "--ruf", "dl1abc", "--kanal", "7", "--codec", "opus", "--attrappe"});
    // The sign-on line keeps the callsign as typed, in lower case, while the packet checked below
    // carries it in capitals.
    EXPECT_EQ(p.zeile(), "angemeldet als dl1abc auf Kanal 7 bei 127.0.0.1:" + port + " -- Strg-C beendet");
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    const auto leben = reflektor.pakete(netz::TYP_LEBEN).front();
    EXPECT_EQ(leben.ruf, "DL1ABC");
    // --codec opus reaches the packet as codec number 2.
    EXPECT_EQ(leben.codec, 2);
    EXPECT_TRUE(leben.nutzlast.empty()) << "no client information";

    // The fixture does not answer the sign-on by itself: the station waits for it.
    EXPECT_EQ(p.zeile(), "  wartet auf Reflektor     Teilnehmer: ");
    // This list answers the sign-on; its names fill the participant field of every later status
    // line.
    reflektor.liste_senden(7, "DL1ABC:1,OE3XYZ:0");

    // Two seconds of voice from another station, so that at least one status line shows it.
    std::thread sprecher([&] {
        // Three frames of 320 zero bytes per packet; silence is enough, because only the speaker's
        // name is checked.
        const netz::Bytes drei(3 * 320, 0);
        // 34 packets sent 60 ms apart take about two seconds, enough to overlap at least one
        // once-a-second status line. Only the first packet carries FLAG_ANFANG.
        for (int folge = 0; folge < 34; ++folge) {
            reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, folge == 0 ? netz::FLAG_ANFANG : 0, 3,
                                                      99, folge, "OE3XYZ", drei));
            std::this_thread::sleep_for(60ms);
        }
        // The closing packet has FLAG_ENDE, zero frames, no payload and sequence 34, the one after
        // the last voice packet.
        reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ENDE, 0, 99, 34, "OE3XYZ"));
    });
    // Two spaces, then a 25-column field: 'spricht: OE3XYZ' is 15 characters plus 10 spaces, just
    // as 'wartet auf Reflektor' is 20 plus 5, so 'Teilnehmer:' stays in one column.
    const std::string spricht = "  spricht: OE3XYZ          Teilnehmer: DL1ABC, OE3XYZ";
    std::vector<std::string> zeilen;
    // At most six lines, each awaited for up to 1.5 s. The loop stops early once the speaking line
    // has been seen and a later line starts with 'still'; a timeout ends it instead of hanging.
    for (int i = 0; i < 6; ++i) {
        auto z = p.zeile(1500ms);
        if (!z) break;
        zeilen.push_back(*z);
        const bool gehoert = std::find(zeilen.begin(), zeilen.end(), spricht) != zeilen.end();
        if (gehoert && z->rfind("  still", 0) == 0) break;
    }
    // Joined before the first ASSERT: leaving the test while the thread is still joinable would
    // call std::terminate.
    sprecher.join();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), spricht), zeilen.end()) << ::testing::PrintToString(zeilen);
    ASSERT_FALSE(zeilen.empty());
    // After FLAG_ENDE the last line read must be the quiet one, with the same participants.
    EXPECT_EQ(zeilen.back(), "  still                    Teilnehmer: DL1ABC, OE3XYZ");

    // On SIGINT the program closes the status output with an empty line and then prints Ende;
    // status lines already in the pipe are skipped until the empty one.
    p.signal(SIGINT);
    std::optional<std::string> leer;
    do {
        leer = p.zeile(1500ms);
    } while (leer && !leer->empty());
    // If a 1.5 s wait runs out, leer is nullopt, which ends the loop and fails here rather than
    // looping forever.
    EXPECT_EQ(leer, "");
    EXPECT_EQ(p.zeile(1500ms), "Ende");
    EXPECT_EQ(p.ende(), 0);
    // Nothing may follow Ende on standard output.
    EXPECT_EQ(p.rest_ausgabe(), "");
}

// The quiet output for a service's journal: after the sign-on line only what changed, each once.
TEST(Kopflos, QuietOutputTellsOnlyChanges) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    // --ruhig switches to change-only lines. There is no --codec here, unlike the status-mode
    // test.
    Programm p({"--server", "127.0.0.1", "--port", port, "--ruf", "dl1abc", "--kanal", "7", "--attrappe", "--ruhig"});
    EXPECT_EQ(p.zeile(), "angemeldet als dl1abc auf Kanal 7 bei 127.0.0.1:" + port + " -- Strg-C beendet");
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    reflektor.liste_senden(7, "DL1ABC:1,OE3XYZ:0");
    // Each listed name is announced once, in list order; as these lines show, the number after the
    // colon is printed as Desktop for 1 and Repeater for 0.
    EXPECT_EQ(p.zeile(), "dazu: DL1ABC (Desktop)");
    EXPECT_EQ(p.zeile(), "dazu: OE3XYZ (Repeater)");

    // Two seconds of PCM16 from OE3XYZ, 34 packets of three frames, then the end packet.
    for (int folge = 0; folge < 34; ++folge) {
        // Sent on the test's own thread: the lines this causes wait in the pipe and are read
        // afterwards.
        reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, folge == 0 ? netz::FLAG_ANFANG : 0, 3, 99,
                                                  folge, "OE3XYZ", netz::Bytes(3 * 320, 0)));
        std::this_thread::sleep_for(60ms);
    }
    reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ENDE, 0, 99, 34, "OE3XYZ"));
    EXPECT_EQ(p.zeile(), "OE3XYZ spricht (PCM16)");
    // One speaking line and one end line per transmission; the end line gives the length, 2.0 s
    // for these 34 packets.
    EXPECT_EQ(p.zeile(), "OE3XYZ Ende nach 2.0 s (PCM16), sauber");

    // A list without OE3XYZ is reported once as weg.
    reflektor.liste_senden(7, "DL1ABC:1");
    EXPECT_EQ(p.zeile(), "weg: OE3XYZ");
    // Nothing changes: nothing is printed.
    EXPECT_EQ(p.zeile(2500ms), std::nullopt);

    // SIGTERM ends quiet mode as Ctrl-C would: status 0, then an empty line and Ende.
    p.signal(SIGTERM);
    EXPECT_EQ(p.ende(), 0);
    EXPECT_EQ(p.rest_ausgabe(), "\nEnde\n");
}

// A reflector that has not answered yet is told once, and so is its first answer.
TEST(Kopflos, QuietOutputTellsTheWaitForTheReflectorAndItsEnd) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    Programm p({"--server", "127.0.0.1", "--port", port, "--ruf", "dl1abc", "--kanal", "7", "--attrappe", "--ruhig"});
    // Skips the sign-on line.
    ASSERT_TRUE(p.zeile());
    EXPECT_EQ(p.zeile(), "wartet auf Reflektor");
    // 1.5 s with no output, longer than the once-a-second status interval, shows the waiting line
    // is not repeated.
    EXPECT_EQ(p.zeile(1500ms), std::nullopt) << "told once";
    reflektor.liste_senden(7, "DL1ABC:1");
    // The first list is announced as an answer before its names.
    EXPECT_EQ(p.zeile(), "Reflektor antwortet");
    EXPECT_EQ(p.zeile(), "dazu: DL1ABC (Desktop)");
    p.signal(SIGTERM);
    EXPECT_EQ(p.ende(), 0);
}

// Any station can choose the callsign of its voice packets, and the reflector passes them on
// unchanged; list names come from the reflector. None of it may steer the terminal.
TEST(Kopflos, CallsignsFromTheNetworkNeverPutAControlCharacterOnTheTerminal) {
    ReflektorAttrappe reflektor;
    Programm p({"--server", "127.0.0.1", "--port", std::to_string(reflektor.port()), "--ruf", "DL1ABC", "--kanal", "7",
                "--attrappe"});
    ASSERT_TRUE(p.zeile());
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    // Clear the screen, forge the program's own end line, overwrite the line.
    reflektor.liste_senden(7, "\x1b[2JDL1:1,X\nEnde:0,A\rB:1");

    // Set the window title, ring the bell, jump back and start a new line: 9 bytes.
    const std::string ruf = "\x1b]0;Q\x07\r\n\x7f";
    std::thread sprecher([&] {
        const netz::Bytes drei(3 * 320, 0);
        for (int folge = 0; folge < 34; ++folge) {
            reflektor.an_kanal_senden(
                7, netz::packen(netz::TYP_SPRACHE, 7, 0, folge == 0 ? netz::FLAG_ANFANG : 0, 3, 77, folge, ruf, drei));
            std::this_thread::sleep_for(60ms);
        }
        reflektor.an_kanal_senden(7, netz::packen(netz::TYP_SPRACHE, 7, 0, netz::FLAG_ENDE, 0, 77, 34, ruf));
    });
    // Each control byte shows as one '?', so the 9-byte callsign still fills 9 of the 25 columns.
    // The list splits only at its commas, so the injected newline and carriage return stay inside
    // names.
    const std::string spricht = "  spricht: ?]0;Q????       Teilnehmer: ?[2JDL1, X?Ende, A?B";
    std::vector<std::string> zeilen;
    for (int i = 0; i < 6; ++i) {
        auto z = p.zeile(1500ms);
        if (!z) break;
        zeilen.push_back(*z);
        // Stops as soon as the sanitised speaking line appears; the loop still ends after six
        // lines or a 1.5 s timeout.
        if (*z == spricht) break;
    }
    sprecher.join();
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(), spricht), zeilen.end()) << ::testing::PrintToString(zeilen);

    p.signal(SIGINT);
    EXPECT_EQ(p.ende(), 0);
    std::string alles;
    // zeile returns lines without their newline, so it is added back before the byte scan to
    // reproduce the exact output.
    for (const auto& z : zeilen) alles += z + '\n';
    alles += p.rest_ausgabe();
    for (std::size_t i = 0; i < alles.size(); ++i) {
        const auto c = static_cast<unsigned char>(alles[i]);
        // Only bytes from 0x20 upward other than DEL, and the line feeds ending lines, are
        // allowed; bytes 0x80 and above pass, so UTF-8 text is not flagged.
        ASSERT_TRUE((c >= 0x20 && c != 0x7F) || c == '\n')
            << "byte " << int(c) << " at " << i << " in " << ::testing::PrintToString(alles);
    }
    // The one end line is the program's own, at the very end.
    EXPECT_EQ(alles.find("\nEnde\n"), alles.size() - 6) << ::testing::PrintToString(alles);
}

TEST(Kopflos, InterruptEndsTheAudioToolsAndAnAudioFailureEndsTheProgram) {
    hilfen::AlsaAttrappe alsa;
    ReflektorAttrappe reflektor;
    // The fake tools record their pids, so the test can check after the program ends that both
    // processes are gone.
    alsa.pid_mitschreiben(Werkzeug::arecord);
    alsa.pid_mitschreiben(Werkzeug::aplay);
    {
        // No --attrappe: the program starts the fake arecord and aplay as its audio tools.
        Programm p({"--port", std::to_string(reflektor.port()), "--ruf", "DL1ABC"});
        ASSERT_TRUE(p.zeile());
        // The sign-on line and the first status line; by then both tools are expected to be
        // running.
        ASSERT_TRUE(p.zeile());
        EXPECT_TRUE(lebt(alsa.pid(Werkzeug::arecord)));
        EXPECT_TRUE(lebt(alsa.pid(Werkzeug::aplay)));
        p.signal(SIGINT);
        EXPECT_EQ(p.ende(), 0);
        EXPECT_FALSE(lebt(alsa.pid(Werkzeug::arecord)));
        EXPECT_FALSE(lebt(alsa.pid(Werkzeug::aplay)));
        EXPECT_EQ(p.rest_ausgabe().substr(p.rest_ausgabe().size() - 6), "\nEnde\n");
    }

    // The fake recorder is set to fail with the message 'Puffer weg'. The program must report this
    // and stop by itself, without any signal.
    alsa.sterben_nach(Werkzeug::arecord, 30, "Puffer weg");
    Programm p({"--port", std::to_string(reflektor.port()), "--ruf", "DL1ABC"});
    std::optional<std::string> z;
    do {
        // Status lines are skipped, up to 2.5 s each, until one starts with Aufnahme.
        z = p.zeile(2500ms);
    } while (z && z->rfind("Aufnahme", 0) != 0);
    EXPECT_EQ(z, "Aufnahme abgebrochen: Puffer weg");
    // A failure, for a service manager to see and restart: not the status of Ctrl-C.
    EXPECT_EQ(p.ende(), 3);
    // The player is ended too when recording fails.
    EXPECT_FALSE(lebt(alsa.pid(Werkzeug::aplay)));
}

// A service manager stops the program with SIGTERM, a closed terminal with SIGHUP: both end it
// as Ctrl-C does, with the tools gone, even a recorder that ignores SIGTERM.
class Haltsignal : public ::testing::TestWithParam<int> {};

TEST_P(Haltsignal, DisconnectsPrintsEndeAndLeavesNoToolBehind) {
    hilfen::AlsaAttrappe alsa;
    ReflektorAttrappe reflektor;
    alsa.pid_mitschreiben(Werkzeug::arecord);
    alsa.pid_mitschreiben(Werkzeug::aplay);
    // Because the recorder ignores SIGTERM, it is gone afterwards only if the program does more
    // than send it SIGTERM.
    alsa.term_ignorieren(Werkzeug::arecord);
    Programm p({"--port", std::to_string(reflektor.port()), "--ruf", "DL1ABC", "--kanal", "3"});
    ASSERT_TRUE(p.zeile());
    ASSERT_TRUE(p.zeile());
    ASSERT_TRUE(lebt(alsa.pid(Werkzeug::arecord)));
    ASSERT_TRUE(lebt(alsa.pid(Werkzeug::aplay)));

    p.signal(GetParam());
    EXPECT_EQ(p.ende(), 0);
    EXPECT_FALSE(lebt(alsa.pid(Werkzeug::arecord)));
    EXPECT_FALSE(lebt(alsa.pid(Werkzeug::aplay)));
    // Guards the substr below: with fewer than 6 bytes, size() - 6 would wrap and substr would
    // throw.
    ASSERT_GE(p.rest_ausgabe().size(), 6u);
    EXPECT_EQ(p.rest_ausgabe().substr(p.rest_ausgabe().size() - 6), "\nEnde\n");
    // A stop signal is not an error, so nothing goes to error output.
    EXPECT_EQ(p.fehlerausgabe(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kopflos, Haltsignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const ::testing::TestParamInfo<int>& info) {
        // Instance names come from the signal; any value other than SIGINT or SIGTERM is named
        // sighup.
        return std::string(info.param == SIGINT ? "sigint" : info.param == SIGTERM ? "sigterm" : "sighup");
    });

// A recorder run through a wrapper whose leftover child holds the error output for 30 s: the
// failure is still printed within a second or two, and the program ends.
TEST(Kopflos, AudioFailureIsReportedWhileALeftoverChildHoldsTheErrorOutput) {
    hilfen::AlsaAttrappe alsa;
    ReflektorAttrappe reflektor;
    // The fake recorder leaves behind a child that keeps the error pipe open, so end-of-file on
    // that pipe cannot be what tells the program the recorder died.
    alsa.mit_nachlaeufer(Werkzeug::arecord);
    alsa.sterben_nach(Werkzeug::arecord, 30, "Puffer weg");
    const auto anfang = std::chrono::steady_clock::now();
    Programm p({"--port", std::to_string(reflektor.port()), "--ruf", "DL1ABC"});
    std::optional<std::string> z;
    do {
        z = p.zeile(2500ms);
    } while (z && z->rfind("Aufnahme", 0) != 0);
    EXPECT_EQ(z, "Aufnahme abgebrochen: Puffer weg");
    EXPECT_EQ(p.ende(), 3);
    // Well under the 30 s for which the leftover child holds the pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 10s);
    EXPECT_TRUE(lebt(alsa.nachlaeufer(Werkzeug::arecord))) << "the child held the pipe all along";
}

TEST(Kopflos, ListsTheDevicesWithTheNamesPaddedToFortyCharacters) {
    hilfen::AlsaAttrappe alsa;
    // Each device is a name line followed by an indented description. The null device is listed
    // but missing from the expected output.
    alsa.liste(Werkzeug::arecord,
               "default\n    Vorgabe-Aufnahme\nnull\n    nichts\n"
               "plughw:CARD=Eingebaut,DEV=0,SUBDEV=0,FORMAT=S16\n    Eingebaute Karte\n");
    alsa.liste(Werkzeug::aplay, "pulse\n    PulseAudio\n");
    // --ruf must be given even here; the geraete case in Kopflosfehler shows the call is rejected
    // without it.
    Programm p({"--ruf", "X", "--geraete"});
    EXPECT_EQ(p.ende(), 0);
    // Names are padded to 40 columns before the description. The 47-character plughw name is
    // longer, so only a single space follows it.
    EXPECT_EQ(p.rest_ausgabe(),
              "\nAufnahme:\n"
              "  default                                  Vorgabe-Aufnahme\n"
              "  plughw:CARD=Eingebaut,DEV=0,SUBDEV=0,FORMAT=S16 Eingebaute Karte\n"
              "\nWiedergabe:\n"
              "  pulse                                    PulseAudio\n");
}

TEST(Kopflos, HelpNamesTheProgramAndItsOptions) {
    Programm p({"--help"});
    EXPECT_EQ(p.ende(), 0);
    const auto& hilfe = p.rest_ausgabe();
    // Checks the German headings and texts, every option name, and the strings codec2 and 41000.
    for (const char* text :
         {"Sprechstelle ohne Oberfläche: anmelden und zuhören. Die Sendetaste gibt es nur in dovoderu.",
          "nur die Tongeräte auflisten und aufhören", "ohne Tongeräte: Attrappen statt Aufnahme und Wiedergabe",
          "--server", "--port", "--ruf", "--kanal", "--codec", "--mikrofon", "--lautsprecher", "codec2", "41000",
          "Aufruf:", "Optionen:", "diese Hilfe zeigen und aufhören", "Version zeigen und aufhören"}) {
        EXPECT_NE(hilfe.find(text), std::string::npos) << text;
    }
    // One language: none of the parser's English words.
    for (const char* englisch :
         {"Usage", "Options", "OPTIONS", "Print this help", "Display program version", "REQUIRED", "TEXT", "INT"})
        EXPECT_EQ(hilfe.find(englisch), std::string::npos) << englisch;
}

// One rejected command line: the test name, the arguments before --port and --attrappe are
// appended, and the start of the expected message.
struct Aufruf {
    const char* name;
    std::vector<std::string> argumente;
    const char* meldung;  // how the first line begins after the program's name
};

class Kopflosfehler : public ::testing::TestWithParam<Aufruf> {};

TEST_P(Kopflosfehler, ParserRejectsBeforeAnythingIsOpened) {
    ReflektorAttrappe reflektor;
    auto argumente = GetParam().argumente;
    // --port and --attrappe are appended so that a wrongly accepted call would reach the fixture
    // and show up in empfangen.
    argumente.insert(argumente.end(), {"--port", std::to_string(reflektor.port()), "--attrappe"});
    Programm p(argumente);
    // What is wrong and where the help is, two lines, and the status of a wrong call.
    EXPECT_EQ(p.ende(), 2);
    EXPECT_EQ(p.rest_ausgabe(), "");
    const std::string& fehler = p.fehlerausgabe();
    // rfind with position 0 is a prefix test: the message must come right after 'sprechstelle: '.
    EXPECT_EQ(fehler.rfind("sprechstelle: " + std::string(GetParam().meldung), 0), 0u) << fehler;
    EXPECT_TRUE(fehler.ends_with("\nAufruf und Optionen: sprechstelle --help\n")) << fehler;
    // Exactly two newlines: the message line and the help hint.
    EXPECT_EQ(std::count(fehler.begin(), fehler.end(), '\n'), 2) << fehler;
    EXPECT_TRUE(reflektor.empfangen().empty());
}

// Numbers are decimal integers only: words, fractions, hexadecimal and double signs are refused. A
// wrong codec is matched exactly, case and spaces included, and the message names the allowed set.
INSTANTIATE_TEST_SUITE_P(
    Kopflos, Kopflosfehler,
    ::testing::Values(
        Aufruf{"ohne_argumente", {}, "--ruf fehlt"}, Aufruf{"geraete", {"--geraete"}, "--ruf fehlt"},
        Aufruf{"ueberzaehlig", {"--ruf", "X", "noch"}, "unerwartet: noch"},
        Aufruf{"kanal_als_wort", {"--ruf", "X", "--kanal", "sieben"}, "--kanal: keine ganze Zahl: sieben"},
        Aufruf{"kanal_mit_bruch", {"--ruf", "X", "--kanal", "1.5"}, "--kanal: keine ganze Zahl"},
        Aufruf{"kanal_hexadezimal", {"--ruf", "X", "--kanal", "0x10"}, "--kanal: keine ganze Zahl"},
        Aufruf{"kanal_zwei_vorzeichen", {"--ruf", "X", "--kanal", "+-5"}, "--kanal: keine ganze Zahl"},
        Aufruf{"codec_gross", {"--ruf", "X", "--codec", "OPUS"}, "--codec: einer von codec2,opus,pcm erwartet: OPUS"},
        Aufruf{"codec_mit_leerzeichen", {"--ruf", "X", "--codec", " opus"}, "--codec: einer von"},
        Aufruf{"unbekannte_option", {"--ruf", "X", "--unbekannt"}, "unerwartet: --unbekannt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kopflos, NumbersAreReadInDecimalEvenWithLeadingZeros) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    // The leading zero does not make 010 octal: the channel is 10, both in the sign-on line and in
    // the packet.
    Programm p({"--server", "127.0.0.1", "--port", port, "--ruf", "X", "--kanal", "010", "--attrappe"});
    EXPECT_EQ(p.zeile(), "angemeldet als X auf Kanal 10 bei 127.0.0.1:" + port + " -- Strg-C beendet");
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    EXPECT_EQ(reflektor.pakete(netz::TYP_LEBEN).front().kanal, 10);
    p.signal(SIGINT);
    EXPECT_EQ(p.ende(), 0);

    char hex[16];
    // The fixture's own port, written in hexadecimal, must still be refused.
    std::snprintf(hex, sizeof hex, "0x%x", reflektor.port());
    Programm q({"--server", "127.0.0.1", "--port", hex, "--ruf", "X", "--attrappe"});
    // Only a nonzero status is required here, but nothing may reach standard output.
    EXPECT_NE(q.ende(), 0);
    EXPECT_EQ(q.rest_ausgabe(), "");
}

TEST(Kopflos, ConnectFailuresEndWithStatusOne) {
    ReflektorAttrappe reflektor;
    const std::string port = std::to_string(reflektor.port());
    struct Fall {
        std::vector<std::string> argumente;
        std::string meldung;
    };
    // These values pass the parser but are out of range, so the connect step refuses them: status
    // 1 and one error line, unlike the parser's status 2 and two lines.
    for (const Fall& fall : {Fall{{"--ruf", "abcdefghij"}, "Rufzeichen höchstens 9 Zeichen ('ABCDEFGHIJ' hat 10)\n"},
                             Fall{{"--ruf", "X", "--kanal", "256"}, "Kanal 0 bis 255\n"},
                             // Too large for an int: capped, so that verbinden says what is wrong.
                             Fall{{"--ruf", "X", "--kanal", "99999999999"}, "Kanal 0 bis 255\n"},
                             Fall{{"--ruf", "X", "--kanal", "-99999999999999999999999"}, "Kanal 0 bis 255\n"},
                             Fall{{"--ruf", "X", "--port", "99999999999"}, "Port 1 bis 65535\n"}}) {
        auto argumente = fall.argumente;
        argumente.push_back("--attrappe");
        // Only cases without their own --port get the fixture's port.
        if (std::find(argumente.begin(), argumente.end(), "--port") == argumente.end()) {
            argumente.insert(argumente.end(), {"--port", port});
        }
        Programm p(argumente);
        EXPECT_EQ(p.ende(), 1);
        EXPECT_EQ(p.rest_ausgabe(), "");
        EXPECT_EQ(p.fehlerausgabe(), fall.meldung);
    }
    // None of these calls sends a packet to the reflector.
    EXPECT_TRUE(reflektor.empfangen().empty());
}

}  // namespace
}  // namespace tolven::pruefung
