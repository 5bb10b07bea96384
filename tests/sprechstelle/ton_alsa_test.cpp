/*
 * Checks the ALSA sound side, which records through an arecord process and plays through an aplay
 * process, against AlsaAttrappe, a fake arecord and aplay that can be told to pace, prefill, fail,
 * die, hang or log. Each test sets up the fake before constructing Aufnahme or Wiedergabe, because
 * construction starts the tool. The tests cover the exact argument vector, which pipes each tool
 * holds, and how start-up and run-time errors become one-line reasons. They also cover frame
 * order, backlog counting and dropping, closing from another thread, ending a tool that ignores
 * SIGTERM, the 4 KiB write limit, SIGPIPE, and which listed devices are offered.
 */
#include "hilfen/warten.hpp"
#include "sprechstelle/geraete.hpp"
#include "sprechstelle/ton_alsa_intern.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "alsa/alsa_attrappe.hpp"

namespace tolven::sprechstelle {
namespace {

using hilfen::AlsaAttrappe;
using hilfen::Werkzeug;
using std::chrono::steady_clock;
using namespace std::chrono_literals;
using hilfen::warten_bis;

double sekunden_seit(steady_clock::time_point anfang) {
    return std::chrono::duration<double>(steady_clock::now() - anfang).count();
}

// Reads the frame counter the fake writes into the first two bytes, low byte first: 0x05 0x00
// gives 5.
std::int16_t nummer(const Bytes& rahmen) { return static_cast<std::int16_t>(rahmen[0] | (rahmen[1] << 8)); }

Bytes rahmen_mit(std::uint8_t wert) { return Bytes(RAHMEN_BYTE, wert); }

TEST(AlsaGeraet, WerkzeugeBekommenGenauDieseArgumente) {
    AlsaAttrappe alsa;
    alsa.argv_mitschreiben(Werkzeug::arecord);
    alsa.argv_mitschreiben(Werkzeug::aplay);
    // Nothing in a device name may reach a shell or be split.
    const std::string name = "plughw:CARD=X'\"; touch " + (alsa.ordner() / "geknackt").string() + " $(id) *";
    Aufnahme mikrofon(name);
    Wiedergabe lautsprecher(name);

    // Signed 16-bit little-endian mono at 8000 Hz, raw, with a 20 ms period and 100 ms buffer; the
    // device name must arrive whole as the single argument after -D.
    const std::vector<std::string> rest = {
        "-f", "S16_LE", "-c", "1", "-r", "8000", "-t", "raw", "-q", "--period-time=20000", "--buffer-time=100000"};
    for (auto [w, werkzeug] : {std::pair{Werkzeug::arecord, "arecord"}, std::pair{Werkzeug::aplay, "aplay"}}) {
        std::vector<std::string> erwartet = {werkzeug, "-D", name};
        erwartet.insert(erwartet.end(), rest.begin(), rest.end());
        EXPECT_EQ(alsa.argv(w), erwartet) << werkzeug;
    }
    EXPECT_EQ(mikrofon.geraet(), name);
    EXPECT_EQ(lautsprecher.geraet(), name);
    EXPECT_FALSE(std::filesystem::exists(alsa.ordner() / "geknackt"));
}

// The pipes a process has open, by their inode ("pipe:[1234]").
std::set<std::string> rohre(const std::filesystem::path& fd_ordner) {
    std::set<std::string> gefunden;
    // Errors go into egal, so a vanished process or an unreadable link just yields fewer entries.
    std::error_code egal;
    for (const auto& fd : std::filesystem::directory_iterator(fd_ordner, egal)) {
        const auto ziel = std::filesystem::read_symlink(fd.path(), egal).string();
        if (ziel.starts_with("pipe:")) gefunden.insert(ziel);
    }
    return gefunden;
}

TEST(AlsaGeraet, KeinWerkzeugErbtFremdeRohre) {
    // Pipes this program was given by its own parent are inherited by both tools, rightly.
    const auto geerbt = rohre("/proc/self/fd");
    AlsaAttrappe alsa;
    alsa.pid_mitschreiben(Werkzeug::arecord);
    alsa.pid_mitschreiben(Werkzeug::aplay);
    Aufnahme erstes;
    Wiedergabe zweites;
    // Each fake tool logs its pid, so its descriptor directory can be read while it runs.
    const auto auf = rohre("/proc/" + std::to_string(alsa.pid(Werkzeug::arecord)) + "/fd");
    const auto ab = rohre("/proc/" + std::to_string(alsa.pid(Werkzeug::aplay)) + "/fd");
    EXPECT_GE(auf.size(), 2u);  // its output and error pipes
    EXPECT_GE(ab.size(), 2u);   // its input and error pipes
    // A pipe found in both tools that was not inherited from this program's parent means the
    // later-started aplay holds an end of a pipe that belongs to arecord.
    for (const auto& rohr : ab) {
        if (geerbt.contains(rohr)) continue;
        EXPECT_FALSE(auf.contains(rohr)) << rohr;
    }
}

TEST(AlsaGeraet, VorgabeNameIstDefault) {
    AlsaAttrappe alsa;
    EXPECT_EQ(Aufnahme().geraet(), "default");
    EXPECT_EQ(Wiedergabe().geraet(), "default");
}

struct Startfehler {
    const char* name;
    std::string meldung;
    std::string grund;
};

// Shows the message rather than the whole struct when gtest prints a failing parameter.
void PrintTo(const Startfehler& f, std::ostream* os) { *os << testing::PrintToString(f.meldung); }

class AlsaStartfehler : public testing::TestWithParam<Startfehler> {};

TEST_P(AlsaStartfehler, NenntGeraetUndMeldungAufEinerZeile) {
    const auto& fall = GetParam();
    AlsaAttrappe alsa;
    alsa.fehler(Werkzeug::arecord, fall.meldung);
    alsa.fehler(Werkzeug::aplay, fall.meldung);
    try {
        Aufnahme mikrofon("hw:9");
        ADD_FAILURE() << "Aufnahme ohne Fehler";
    } catch (const Tonfehler& e) {
        // The reason is prefixed by direction and the quoted device name.
        EXPECT_EQ(std::string(e.what()), "Aufnahme auf 'hw:9': " + fall.grund);
    }
    try {
        Wiedergabe lautsprecher("Küche");
        ADD_FAILURE() << "Wiedergabe ohne Fehler";
    } catch (const Tonfehler& e) {
        EXPECT_EQ(std::string(e.what()), "Wiedergabe auf 'Küche': " + fall.grund);
    }
}

// Tabs and newlines become single spaces and trailing blanks go; empty or blank output reads 'ohne
// Meldung beendet'; each byte that is not valid UTF-8 becomes one U+FFFD, and a sequence cut off
// at the end becomes one.
INSTANTIATE_TEST_SUITE_P(
    Meldungen, AlsaStartfehler,
    testing::Values(
        Startfehler{"zwei_zeilen_mit_tab",
                    "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM hw:9\n"
                    "arecord: main:831: Fehler beim Öffnen des Geräts:\tDatei oder Verzeichnis nicht gefunden\n",
                    "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM hw:9 arecord: main:831: Fehler beim "
                    "Öffnen des Geräts: Datei oder Verzeichnis nicht gefunden"},
        Startfehler{"leer", "", "ohne Meldung beendet"}, Startfehler{"nur_leerraum", " \n\t\n", "ohne Meldung beendet"},
        Startfehler{"kein_utf8", "kaputt \xff\xfe Byte\n", "kaputt \xEF\xBF\xBD\xEF\xBF\xBD Byte"},
        Startfehler{"utf8_abgeschnitten", "abgeschnitten \xe2\x82", "abgeschnitten \xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

// nullopt means error output that could not be read at all, which is told apart from empty output
// and its 'ohne Meldung beendet'.
TEST(AlsaGeraet, UnlesbareFehlerausgabeIstUnbekannt) { EXPECT_EQ(alsa::detail::grund_text(std::nullopt), "unbekannt"); }

TEST(AlsaGeraet, OhneWerkzeugeLaesstSichNichtsStarten) {
    AlsaAttrappe alsa;
    // With no tools to run, constructing either side throws and names the tool, and the device
    // list for both directions shrinks to one default entry saying alsa-utils was not found.
    alsa.ohne_werkzeuge();
    EXPECT_THAT([] { Aufnahme mikrofon; },
                testing::ThrowsMessage<Tonfehler>(testing::StartsWith("arecord lässt sich nicht starten: ")));
    EXPECT_THAT([] { Wiedergabe lautsprecher; },
                testing::ThrowsMessage<Tonfehler>(testing::StartsWith("aplay lässt sich nicht starten: ")));
    const Geraeteliste ersatz = {{"default", "Vorgabe (alsa-utils nicht gefunden)"}};
    EXPECT_EQ(geraete(true), ersatz);
    EXPECT_EQ(geraete(false), ersatz);
}

TEST(AlsaAufnahme, LiefertGetakteteRahmenInReihe) {
    AlsaAttrappe alsa;
    Aufnahme mikrofon;
    // The start-up drain took what came during the check; what follows is in order.
    auto erster = mikrofon.rahmen();
    ASSERT_TRUE(erster.has_value());
    ASSERT_EQ(erster->size(), RAHMEN_BYTE);
    const auto anfang = steady_clock::now();
    for (int i = 1; i <= 10; ++i) {
        const auto r = mikrofon.rahmen();
        ASSERT_TRUE(r.has_value());
        // Consecutive numbers show that no frame is lost or reordered; ten frames at 20 ms take
        // 0.2 s, and requiring over 0.15 s shows rahmen waits on the tool's pace.
        EXPECT_EQ(nummer(*r), nummer(*erster) + i);
    }
    EXPECT_GT(sekunden_seit(anfang), 0.15);
}

TEST(AlsaAufnahme, AnlaufVerwirftWasWaehrendDerPruefungKam) {
    AlsaAttrappe alsa;
    // takt_ms 0 turns off the fake's pacing; 12 frames are ready before start-up, and the
    // constructor drops all of them, counting them as verworfen and leaving no backlog.
    alsa.takt_ms(Werkzeug::arecord, 0);
    alsa.vorrat(12);
    Aufnahme mikrofon;
    EXPECT_EQ(mikrofon.verworfen(), 12);
    EXPECT_EQ(mikrofon.stau(), 0);
}

TEST(AlsaAufnahme, StauZaehltNurGanzeRahmen) {
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::arecord, 0);
    alsa.vorrat(0, 700, 400);
    Aufnahme mikrofon;
    // Nothing is waiting when the constructor returns; the 700 bytes that follow are two 320-byte
    // frames plus 60, so stau reports 2 and ignores the partial third.
    EXPECT_EQ(mikrofon.stau(), 0);
    ASSERT_TRUE(warten_bis([&] { return mikrofon.stau() > 0; }));
    EXPECT_EQ(mikrofon.stau(), 2);
}

struct Abraeumfall {
    int wartend;
    int behalten;
    int verworfen;
    int danach_stau;
};

void PrintTo(const Abraeumfall& f, std::ostream* os) { *os << f.wartend << " wartend, behalten " << f.behalten; }

class AlsaAbraeumen : public testing::TestWithParam<Abraeumfall> {};

TEST_P(AlsaAbraeumen, VerwirftDieAeltesten) {
    const auto& fall = GetParam();
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::arecord, 0);
    // A 512 KiB pipe lets all 1000 frames, 320 000 bytes, sit unread.
    alsa.rohr_byte(1 << 19);
    alsa.vorrat(fall.wartend, 0, 400);
    Aufnahme mikrofon;
    // The backlog arrives only after start-up, so the start-up drain dropped none of it.
    ASSERT_EQ(mikrofon.verworfen(), 0);
    ASSERT_TRUE(warten_bis([&] { return mikrofon.stau() == fall.wartend; }));

    EXPECT_EQ(mikrofon.abraeumen(fall.behalten), fall.verworfen);
    EXPECT_EQ(mikrofon.verworfen(), fall.verworfen);
    EXPECT_EQ(mikrofon.stau(), fall.danach_stau);
    if (fall.danach_stau > 0) {
        const auto naechster = mikrofon.rahmen();
        ASSERT_TRUE(naechster.has_value());
        // The oldest frames go first: frames are numbered from 0, so the next one read carries the
        // count just dropped.
        EXPECT_EQ(nummer(*naechster), fall.verworfen);
    }
}

// Keeping 0 drops all; keeping STAU_RAHMEN drops 2 of 5 and none of 2; with 1000 waiting, a single
// call drops only 250 and leaves 750.
INSTANTIATE_TEST_SUITE_P(Faelle, AlsaAbraeumen,
                         testing::Values(Abraeumfall{12, 0, 12, 0}, Abraeumfall{5, STAU_RAHMEN, 2, 3},
                                         Abraeumfall{1000, STAU_RAHMEN, 250, 750}, Abraeumfall{2, STAU_RAHMEN, 0, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.wartend) + "_behalten_" +
                                    std::to_string(info.param.behalten);
                         });

TEST(AlsaAufnahme, SchliessenAusAnderemFadenBefreitRahmen) {
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::arecord, 0);
    Aufnahme mikrofon;
    // With no frames coming, rahmen blocks in another thread and must still be blocked after 100
    // ms.
    auto leser = std::async(std::launch::async, [&] { return mikrofon.rahmen(); });
    EXPECT_EQ(leser.wait_for(100ms), std::future_status::timeout);
    // Closing from this thread wakes the blocked read, which then returns no frame; the second
    // close is a no-op.
    mikrofon.schliessen();
    ASSERT_EQ(leser.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(leser.get().has_value());
    mikrofon.schliessen();
}

TEST(AlsaAufnahme, NachDemSchliessenKommtDerRestUndDannNichts) {
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::arecord, 0);
    alsa.vorrat(1, 0, 400);
    Aufnahme mikrofon;
    ASSERT_TRUE(warten_bis([&] { return mikrofon.stau() == 1; }));
    // A frame already waiting is still delivered after close; only then do reads end.
    mikrofon.schliessen();
    const auto rest = mikrofon.rahmen();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(nummer(*rest), 0);
    EXPECT_FALSE(mikrofon.rahmen().has_value());
}

TEST(AlsaAufnahme, EndeDesWerkzeugsMitGrund) {
    AlsaAttrappe alsa;
    // The tool dies after 20 frames with this message; the start-up drain takes the first ones, so
    // fewer than 20 reach the caller, and the trailing newline is trimmed from the reason.
    alsa.sterben_nach(Werkzeug::arecord, 20, "arecord: pcm_read:2221: Lesefehler: Eingabe-/Ausgabefehler\n");
    Aufnahme mikrofon;
    int gelesen = 0;
    while (mikrofon.rahmen()) ++gelesen;
    EXPECT_GT(gelesen, 0);
    EXPECT_LT(gelesen, 20);
    EXPECT_EQ(mikrofon.grund(), "arecord: pcm_read:2221: Lesefehler: Eingabe-/Ausgabefehler");
    // Ending a tool that has already gone is quick and harmless.
    const auto anfang = steady_clock::now();
    mikrofon.schliessen();
    mikrofon.schliessen();
    EXPECT_LT(sekunden_seit(anfang), 0.5);
}

// A tool run through a wrapper script that leaves a child holding its error output: the
// reason is what the tool wrote, given about a second after the tool ended, not when the child
// goes 30 s later.
enum class Nachlauf { aufnahme_beim_start, aufnahme_im_lauf, wiedergabe_im_lauf };

class AlsaNachlaeufer : public testing::TestWithParam<Nachlauf> {};

TEST_P(AlsaNachlaeufer, GrundKommtOhneAufDasKindZuWarten) {
    AlsaAttrappe alsa;
    // Only the playback case runs aplay; the other two run arecord.
    const Werkzeug w = GetParam() == Nachlauf::wiedergabe_im_lauf ? Werkzeug::aplay : Werkzeug::arecord;
    alsa.mit_nachlaeufer(w);
    const auto anfang = steady_clock::now();
    std::string grund;
    switch (GetParam()) {
        case Nachlauf::aufnahme_beim_start:
            alsa.fehler(w, "kein Gerät da\n");
            try {
                Aufnahme mikrofon;
                ADD_FAILURE() << "opened";
            } catch (const Tonfehler& e) {
                grund = e.what();
            }
            EXPECT_EQ(grund, "Aufnahme auf 'default': kein Gerät da");
            break;
        case Nachlauf::aufnahme_im_lauf: {
            alsa.sterben_nach(w, 20, "Puffer weg\n");
            Aufnahme mikrofon;
            while (mikrofon.rahmen()) {}
            EXPECT_EQ(mikrofon.grund(), "Puffer weg");
            break;
        }
        case Nachlauf::wiedergabe_im_lauf: {
            // With pacing off, aplay takes three frames and dies; up to 500 writes are tried until
            // one fails.
            alsa.takt_ms(w, 0);
            alsa.sterben_nach(w, 3, "Karte weg\n");
            Wiedergabe lautsprecher;
            for (int i = 0; i < 500 && lautsprecher.schreiben(STILLE); ++i) {}
            EXPECT_EQ(lautsprecher.grund(), "Karte weg");
            break;
        }
    }
    // The 5 s limit is far below the child's 30 s, so the reason cannot have waited for the error
    // pipe to close.
    EXPECT_LT(sekunden_seit(anfang), 5.0);
    // The child was there all along, holding the pipe.
    EXPECT_EQ(::kill(alsa.nachlaeufer(w), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Faelle, AlsaNachlaeufer,
                         testing::Values(Nachlauf::aufnahme_beim_start, Nachlauf::aufnahme_im_lauf,
                                         Nachlauf::wiedergabe_im_lauf),
                         [](const testing::TestParamInfo<Nachlauf>& info) {
                             switch (info.param) {
                                 case Nachlauf::aufnahme_beim_start: return std::string("aufnahme_beim_start");
                                 case Nachlauf::aufnahme_im_lauf: return std::string("aufnahme_im_lauf");
                                 case Nachlauf::wiedergabe_im_lauf: break;
                             }
                             return std::string("wiedergabe_im_lauf");
                         });

TEST(AlsaGeraet, WerkzeugDasSigtermUebergehtWirdGetoetet) {
    AlsaAttrappe alsa;
    // The fake arecord ignores SIGTERM, so schliessen has to go further: it takes at least 0.95 s
    // and under 2 s, and kill then fails, which means the process was also reaped, since an
    // unreaped zombie still answers kill with 0.
    alsa.term_ignorieren(Werkzeug::arecord);
    alsa.pid_mitschreiben(Werkzeug::arecord);
    Aufnahme mikrofon;
    const pid_t pid = alsa.pid(Werkzeug::arecord);
    ASSERT_GT(pid, 0);
    const auto anfang = steady_clock::now();
    mikrofon.schliessen();
    const double dauer = sekunden_seit(anfang);
    EXPECT_GE(dauer, 0.95);
    EXPECT_LT(dauer, 2.0);
    EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
    int rest = 0;
    while (mikrofon.rahmen()) ++rest;
    // Only a bounded remainder of frames can be read after the kill.
    EXPECT_LT(rest, 100);
}

TEST(AlsaWiedergabe, GibtWeiterWasGeschriebenWird) {
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::aplay, 0);
    // mitschnitt records every byte the fake aplay read.
    alsa.mitschnitt_datei();
    Wiedergabe lautsprecher;
    Bytes erwartet;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(lautsprecher.schreiben(rahmen_mit(i)));
        erwartet.insert(erwartet.end(), RAHMEN_BYTE, i);
    }
    // Any length is accepted.
    ASSERT_TRUE(lautsprecher.schreiben(Bytes(1000, 9)));
    erwartet.insert(erwartet.end(), 1000, 9);
    // The fake takes whole frames only: the last 40 bytes wait for more.
    ASSERT_TRUE(warten_bis([&] { return alsa.mitschnitt().size() >= 2560; }));
    lautsprecher.schliessen();
    const auto bekommen = alsa.mitschnitt();
    // Five frames of 320 bytes plus 1000 bytes make 2600; 2560 is eight whole frames, and the
    // other 40 bytes stay in the pipe.
    ASSERT_EQ(bekommen.size(), 2560u);
    EXPECT_TRUE(std::equal(bekommen.begin(), bekommen.end(), erwartet.begin()));
}

TEST(AlsaWiedergabe, HoechstensVierKiBWartenVorDemWerkzeug) {
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::aplay, 100000);  // takes nothing
    Wiedergabe lautsprecher;
    std::atomic<int> geschrieben{0};
    // The writer runs in its own thread because its 13th write blocks.
    auto schreiber = std::async(std::launch::async, [&] {
        while (lautsprecher.schreiben(STILLE)) ++geschrieben;
        return true;
    });
    ASSERT_TRUE(warten_bis([&] { return geschrieben >= 12; }));
    // Waiting 200 ms more shows that no 13th write slips through later.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(geschrieben, 12);  // 4096 bytes: 12 whole frames, the 13th blocks
    // Closing from another thread frees the blocked write, which then fails.
    lautsprecher.schliessen();
    ASSERT_EQ(schreiber.wait_for(2s), std::future_status::ready);
    // After close, later writes fail at once.
    EXPECT_FALSE(lautsprecher.schreiben(STILLE));
}

TEST(AlsaWiedergabe, TotesAplayGibtFalschOhneSigpipe) {
    AlsaAttrappe alsa;
    alsa.takt_ms(Werkzeug::aplay, 0);
    alsa.sterben_nach(Werkzeug::aplay, 3, "aplay: pcm_write:2146: Schreibfehler: Eingabe-/Ausgabefehler\n");
    Wiedergabe lautsprecher;
    int gut = 0;
    while (lautsprecher.schreiben(STILLE) && gut < 500) ++gut;
    EXPECT_LT(gut, 500);
    EXPECT_FALSE(lautsprecher.schreiben(STILLE));
    EXPECT_EQ(lautsprecher.grund(), "aplay: pcm_write:2146: Schreibfehler: Eingabe-/Ausgabefehler");

    // The thread's signal mask is as before and no SIGPIPE is left waiting.
    sigset_t maske, anhaengig;
    pthread_sigmask(SIG_SETMASK, nullptr, &maske);
    sigpending(&anhaengig);
    EXPECT_EQ(sigismember(&maske, SIGPIPE), 0);
    EXPECT_EQ(sigismember(&anhaengig, SIGPIPE), 0);
}

TEST(AlsaWiedergabe, FehlerausgabeWirdLaufendGelesen) {
    AlsaAttrappe alsa;
    // 200 KiB of underrun lines would fill an unread error pipe and stall the tool.
    alsa.laerm(Werkzeug::aplay, 200);
    alsa.takt_ms(Werkzeug::aplay, 0);
    alsa.sterben_nach(Werkzeug::aplay, 25, "aplay: Gerät verschwunden\n");
    Wiedergabe lautsprecher;
    auto schreiber = std::async(std::launch::async, [&] {
        int gut = 0;
        while (lautsprecher.schreiben(STILLE)) ++gut;
        return gut;
    });
    const bool fertig = schreiber.wait_for(10s) == std::future_status::ready;
    // A writer that is still blocked must be freed by closing before the assert returns, because
    // the std::async future's destructor would otherwise wait for it forever.
    if (!fertig) lautsprecher.schliessen();
    ASSERT_TRUE(fertig) << "aplay blieb stehen";
    // The 25 frames aplay took before dying all count as successful writes.
    EXPECT_GE(schreiber.get(), 25);
    const std::string grund = lautsprecher.grund();
    // The reason keeps the tail of the error output, the last noise line and then the final
    // message, and stays within 4096 bytes even though 200 KiB were written.
    EXPECT_THAT(grund, testing::EndsWith("underrun!!! (at least 1.234 ms long) aplay: Gerät verschwunden"));
    EXPECT_LE(grund.size(), 4096u);
}

// Shaped like the tools' list output: a device name at the start of a line, then indented
// description lines.
constexpr const char* LISTE =
    "null\n"
    "    Discard all samples (playback) or generate zero samples (capture)\n"
    "    (second line)\n"
    "default\n"
    "    Default ALSA Output (currently PipeWire Media Server)\n"
    "    (second line)\n"
    "hw:CARD=PCH,DEV=0\n"
    "    HDA Intel PCH, ALC257 Analog\n"
    "    Direct hardware device without any conversions\n"
    "plughw:CARD=PCH,DEV=0\n"
    "    HDA Intel PCH, ALC257 Analog\n"
    "    Hardware device with all software conversions\n"
    "dsnoop:CARD=PCH,DEV=0\n"
    "    HDA Intel PCH, ALC257 Analog\n"
    "    Direct sample snooping device\n";

TEST(AlsaGeraete, BietetNurBrauchbareGeraeteAn) {
    AlsaAttrappe alsa;
    alsa.liste(Werkzeug::arecord, LISTE);
    alsa.liste(Werkzeug::aplay, "   vor dem ersten Eintrag\n\nnull\n    Discard\n");
    const Geraeteliste erwartet = {{"default", "Default ALSA Output (currently PipeWire Media Server)"},
                                   {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC257 Analog"}};
    // Capture offers only default and plughw, with null, raw hw and dsnoop left out, and the first
    // indented line is the description; a list with text before its first entry and only null
    // gives one default entry named 'Vorgabe'.
    EXPECT_EQ(geraete(true), erwartet);
    EXPECT_EQ(geraete(false), (Geraeteliste{{"default", "Vorgabe"}}));
}

TEST(AlsaGeraete, ListeMitSoundServernUndOhneBeschreibung) {
    const Geraeteliste erwartet = {{"pipewire", "PipeWire Sound Server"},
                                   {"pulse", ""},
                                   {"sysdefault:CARD=PCH", "HDA Intel PCH, ALC257 Analog"},
                                   {"default", "x"}};
    // Tabs and carriage returns around descriptions are trimmed, a name without a description gets
    // an empty one, and sysdefault is kept; 'Default' with a capital and surround51 are dropped,
    // and entries keep input order, so default comes last.
    EXPECT_EQ(alsa::detail::geraeteliste_aus(
                  "pipewire\n\tPipeWire Sound Server\r\npulse\nsysdefault:CARD=PCH\n  HDA Intel PCH, "
                  "ALC257 Analog\nDefault\n  y\nsurround51:CARD=PCH\n  z\ndefault\n x\n"),
              erwartet);
}

TEST(AlsaGeraete, HaengendesWerkzeugWirdNachDerFristBeendet) {
    AlsaAttrappe alsa;
    alsa.liste_haengt(Werkzeug::arecord);
    const auto anfang = steady_clock::now();
    // The list tool never returns, so with a 0.3 s deadline the call gives up and returns the
    // not-found default entry well within 1.5 s.
    EXPECT_EQ(alsa::detail::geraete_mit_frist(true, 0.3),
              (Geraeteliste{{"default", "Vorgabe (alsa-utils nicht gefunden)"}}));
    EXPECT_LT(sekunden_seit(anfang), 1.5);
}

}  // namespace
}  // namespace tolven::sprechstelle
