// The window program of the Windows cross build, run under Wine on a private X server (Xvfb):
// the self-test line; the window in both themes and both languages, photographed into the build
// folder; Connect against the loopback reflector with a real mouse click; the space bar as real
// X key events; a transmission from a fixture station heard through PortAudio, Wine's ALSA
// driver and a private PipeWire graph; closing it saves the settings. Not a CTest test:
// scripts/windows runs it after the cross build with
//   TOLVEN_WINE=<wine64>  TOLVEN_WINDOWS_DOVODERU=<dovoderu.exe>  TOLVEN_BILDER=<folder>
// and WINEPREFIX set up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "hilfen/warten.hpp"
#include "netz/paket.hpp"
#include "pipewire/pipewire_sitzung.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "signal/tonanteil.hpp"

extern char** environ;

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hilfen::ausfuehren;
using hilfen::Kind;
using hilfen::PipewireSitzung;
using hilfen::ReflektorAttrappe;

constexpr int KANAL = 5;
constexpr int RATE_HZ = 8000;

std::string umgebung(const char* name) {
    const char* wert = std::getenv(name);
    if (!wert || !*wert) throw std::runtime_error(std::string(name) + " is not set");
    return wert;
}

// A private X server on a display number it picks itself (-displayfd), ended by its pid.
class XServer {
public:
    XServer() {
        int rohr[2];
        if (::pipe(rohr) != 0) throw std::runtime_error("pipe");
        ::fcntl(rohr[0], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv{
            "Xvfb", "-displayfd", std::to_string(rohr[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-dpi", "96"};
        std::vector<char*> zeiger;
        for (auto& a : argv) zeiger.push_back(a.data());
        zeiger.push_back(nullptr);
        const int r = ::posix_spawnp(&pid_, "Xvfb", &aktionen, nullptr, zeiger.data(), environ);
        posix_spawn_file_actions_destroy(&aktionen);
        ::close(rohr[1]);
        if (r != 0) {
            ::close(rohr[0]);
            throw std::runtime_error("Xvfb lässt sich nicht starten (Debian-Paket xvfb)");
        }
        std::string nummer;
        pollfd p{rohr[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(rohr[0], &c, 1) != 1 || c == '\n') break;
            nummer.push_back(c);
        }
        ::close(rohr[0]);
        if (nummer.empty()) throw std::runtime_error("Xvfb nennt keine Anzeige");
        anzeige_ = ":" + nummer;
    }
    ~XServer() {
        ::kill(pid_, SIGTERM);
        int s = 0;
        ::waitpid(pid_, &s, 0);
    }
    const std::string& anzeige() const { return anzeige_; }

private:
    pid_t pid_ = -1;
    std::string anzeige_;
};

std::vector<std::string> zeilen(const std::string& text) {
    std::vector<std::string> aus;
    std::istringstream ein(text);
    for (std::string z; std::getline(ein, z);) {
        if (!z.empty() && z.back() == '\r') z.pop_back();
        aus.push_back(z);
    }
    return aus;
}

struct Geometrie {
    int x = 0, y = 0, breite = 0, hoehe = 0;
};

// The visible X window whose title starts with "Tolven", once Wine has mapped it.
std::optional<std::string> fenster_suchen(std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (std::chrono::steady_clock::now() < ende) {
        const auto e = ausfuehren({"xdotool", "search", "--onlyvisible", "--name", "^Tolven"}, 5s);
        const auto z = zeilen(e.ausgabe);
        if (e.status == 0 && !z.empty() && !z.front().empty()) return z.front();
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

Geometrie geometrie(const std::string& fenster) {
    const auto e = ausfuehren({"xdotool", "getwindowgeometry", "--shell", fenster}, 5s);
    std::map<std::string, int> werte;
    for (const auto& z : zeilen(e.ausgabe)) {
        const auto gleich = z.find('=');
        if (gleich != std::string::npos) werte[z.substr(0, gleich)] = std::atoi(z.c_str() + gleich + 1);
    }
    return {werte["X"], werte["Y"], werte["WIDTH"], werte["HEIGHT"]};
}

std::string titel(const std::string& fenster) {
    const auto z = zeilen(ausfuehren({"xdotool", "getwindowname", fenster}, 5s).ausgabe);
    return z.empty() ? "" : z.front();
}

QImage foto(const Geometrie& g) {
    return QGuiApplication::primaryScreen()->grabWindow(0, g.x, g.y, g.breite, g.hoehe).toImage();
}

// The window once it is painted in the theme's ground colour, on a loaded machine a while after
// it was mapped; the last picture when that does not happen within `frist`.
QImage gemalt_abwarten(const std::string& fenster, const char* grund, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    QImage bild;
    do {
        bild = foto(geometrie(fenster));
        if (!bild.isNull() && bild.pixelColor(2, 2).name().toStdString() == grund) {
            // One more moment for the controls inside.
            std::this_thread::sleep_for(500ms);
            return foto(geometrie(fenster));
        }
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < ende);
    return bild;
}

// Where in the picture a colour of the palette covers pixels: their count and bounding box.
struct Flaeche {
    int anzahl = 0;
    int links = 1 << 20, oben = 1 << 20, rechts = -1, unten = -1;
};

Flaeche flaeche(const QImage& bild, const char* farbe) {
    const QRgb gesucht = QColor(farbe).rgb();
    Flaeche f;
    for (int y = 0; y < bild.height(); ++y) {
        for (int x = 0; x < bild.width(); ++x) {
            if ((bild.pixel(x, y) & 0xFFFFFF) != (gesucht & 0xFFFFFF)) continue;
            ++f.anzahl;
            f.links = std::min(f.links, x), f.rechts = std::max(f.rechts, x);
            f.oben = std::min(f.oben, y), f.unten = std::max(f.unten, y);
        }
    }
    return f;
}

// The colours the checks look for, per theme: the window's ground, the status field at rest
// and the disabled PTT button's lower half.
struct Farben {
    const char* grund;
    const char* lage_ruhig;
    const char* taste_aus;
};
const std::map<std::string, Farben> FARBEN{
    {"dunkel", {"#060b14", "#101b2e", "#131c2e"}},
    {"hell", {"#eef2f7", "#eaf0f8", "#d3dbe5"}},
};

// The Windows user's home folder of the prefix, as a Linux path: Wine sets USERPROFILE itself.
fs::path windows_heim_fragen() {
    const auto e = ausfuehren({umgebung("TOLVEN_WINE"), "cmd", "/c", "echo %USERPROFILE%"}, 60s);
    const auto z = zeilen(e.ausgabe);
    if (z.empty() || z.back().empty()) throw std::runtime_error("USERPROFILE unter Wine unbekannt");
    const auto u = ausfuehren({umgebung("TOLVEN_WINE"), "winepath", "-u", z.back()}, 60s);
    const auto p = zeilen(u.ausgabe);
    if (p.empty()) throw std::runtime_error("winepath kennt " + z.back() + " nicht");
    return p.front();
}

fs::path einstellungsdatei() {
    static const fs::path heim = windows_heim_fragen();
    return heim / ".config" / "tolven" / "sprechstelle.json";
}

void einstellungen_legen(const std::string& json) {
    const fs::path datei = einstellungsdatei();
    fs::create_directories(datei.parent_path());
    std::ofstream(datei, std::ios::binary | std::ios::trunc) << json;
}

std::string datei_lesen(const fs::path& p) {
    std::ifstream ein(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// dovoderu.exe under Wine on the private X server, its output in a log beside the pictures.
class Programm {
public:
    explicit Programm(const std::string& protokoll)
        : kind_({umgebung("TOLVEN_WINE"), umgebung("TOLVEN_WINDOWS_DOVODERU")}, protokoll) {}

    // Alt+F4 is the window manager's close request in Windows; Wine turns it into one.
    std::optional<int> schliessen(const std::string& fenster) {
        ausfuehren({"xdotool", "windowfocus", "--sync", fenster}, 5s);
        ausfuehren({"xdotool", "key", "alt+F4"}, 5s);
        return kind_.warten(20s);
    }
    Kind& kind() { return kind_; }

private:
    Kind kind_;
};

fs::path bilder_ordner() {
    const fs::path ordner = umgebung("TOLVEN_BILDER");
    fs::create_directories(ordner);
    return ordner;
}

TEST(WindowsFenster, SelftestBuildsEveryCodecFromTheDllsBesideIt) {
    const auto e = ausfuehren({umgebung("TOLVEN_WINE"), umgebung("TOLVEN_WINDOWS_DOVODERU"), "--selftest"}, 120s);
    EXPECT_EQ(e.status, 0);
    const auto z = zeilen(e.ausgabe);
    ASSERT_EQ(z.size(), 1u) << e.ausgabe;
    EXPECT_EQ(z[0], "selftest ok: pcm codec2 opus");
}

struct Ansicht {
    std::string thema;
    std::string sprache;
};

void PrintTo(const Ansicht& a, std::ostream* aus) { *aus << a.thema << "/" << a.sprache; }

class WindowsFensterBild : public ::testing::TestWithParam<Ansicht> {};

// The window opens in the saved theme and language, is photographed, shows the whole layout in
// the theme's colours, and saves the same theme and language when it is closed.
TEST_P(WindowsFensterBild, OpensInTheSavedLookAndSavesItOnClosing) {
    const auto [thema, sprache] = GetParam();
    einstellungen_legen(R"({"thema": ")" + thema + R"(", "sprache": ")" + sprache + R"(", "ruf": "wine1"})");
    const fs::path ordner = bilder_ordner();
    const auto beginn = std::chrono::steady_clock::now();
    Programm programm(ordner / ("wine_" + thema + "_" + sprache + ".log"));
    const auto fenster = fenster_suchen(90s);
    ASSERT_TRUE(fenster) << "kein Fenster";
    std::cout
        << "  window mapped after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beginn).count()
        << " ms\n";
    EXPECT_EQ(titel(*fenster), sprache == "de" ? "Tolven · PC-Klient am Reflektor  ·  v1.4.0"
                                               : "Tolven · PC Client at the Reflector  ·  v1.4.0");
    const Farben& f = FARBEN.at(thema);
    const QImage bild = gemalt_abwarten(*fenster, f.grund, 30s);
    const Geometrie g = geometrie(*fenster);
    const fs::path datei = ordner / ("wine_" + thema + "_" + sprache + ".png");
    ASSERT_TRUE(bild.save(QString::fromStdString(datei.string())));

    // The whole window on the screen, its last row and column painted.
    EXPECT_GE(g.x, 0) << datei;
    EXPECT_GE(g.y, 0) << datei;
    EXPECT_LE(g.x + g.breite, 1280) << datei;
    EXPECT_LE(g.y + g.hoehe, 1024) << datei << " at " << g.x << "," << g.y << " size " << g.breite << "x" << g.hoehe;
    EXPECT_EQ(bild.pixelColor(2, 2).name().toStdString(), f.grund) << datei;
    EXPECT_EQ(bild.pixelColor(g.breite - 3, g.hoehe - 3).name().toStdString(), f.grund) << datei;
    // The status field (36 characters of 11-point bold) and the disabled PTT button across
    // the window.
    const Flaeche lage = flaeche(bild, f.lage_ruhig);
    EXPECT_GT(lage.rechts - lage.links, 300) << datei;
    EXPECT_GE(lage.unten - lage.oben, 20) << datei;
    const Flaeche taste = flaeche(bild, f.taste_aus);
    EXPECT_GT(taste.rechts - taste.links, g.breite / 2) << datei;
    EXPECT_GT(taste.oben, lage.unten) << datei;

    EXPECT_EQ(programm.schliessen(*fenster), 0);
    const std::string gespeichert = datei_lesen(einstellungsdatei());
    EXPECT_NE(gespeichert.find(R"("thema": ")" + thema + "\""), std::string::npos) << gespeichert;
    EXPECT_NE(gespeichert.find(R"("sprache": ")" + sprache + "\""), std::string::npos) << gespeichert;
    EXPECT_NE(gespeichert.find(R"("ruf": "WINE1")"), std::string::npos) << gespeichert;
    EXPECT_EQ(zeilen(gespeichert).size(), 15u) << gespeichert;
}

INSTANTIATE_TEST_SUITE_P(Ansichten, WindowsFensterBild,
                         ::testing::Values(Ansicht{"dunkel", "en"}, Ansicht{"dunkel", "de"}, Ansicht{"hell", "en"},
                                           Ansicht{"hell", "de"}),
                         [](const auto& info) { return info.param.thema + "_" + info.param.sprache; });

std::vector<std::int16_t> ton(double hz, double sekunden, double amplitude) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(sekunden * RATE_HZ));
    for (std::size_t n = 0; n < pcm.size(); ++n)
        pcm[n] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / RATE_HZ)));
    return pcm;
}

// How strongly `hz` is in the loudest 20 ms blocks of a recording, and how many blocks hold it.
struct Gehoert {
    int bloecke = 0;
    double amplitude = 0;
};

Gehoert hoeren(const std::vector<std::int16_t>& pcm, double hz) {
    constexpr std::size_t BLOCK = 160;
    Gehoert g;
    std::vector<float> x(BLOCK);
    for (std::size_t b = 0; b + BLOCK <= pcm.size(); b += BLOCK) {
        for (std::size_t i = 0; i < BLOCK; ++i) x[i] = pcm[b + i];
        const auto t = hilfen::tonanteil(x, hz, RATE_HZ);
        if (t.amplitude > 1000 && t.rest_rms < 0.3 * t.amplitude) {
            ++g.bloecke;
            g.amplitude = std::max(g.amplitude, t.amplitude);
        }
    }
    return g;
}

// The samples of the PCM16 voice packets one station sent, in order.
std::vector<std::int16_t> gesendet(const ReflektorAttrappe& reflektor, std::uint16_t von) {
    std::vector<std::int16_t> pcm;
    for (const auto& d : reflektor.empfangen()) {
        if (d.von_port != von || !d.kopf || d.kopf->typ != netz::TYP_SPRACHE || d.kopf->codec != 0) continue;
        const auto& n = d.kopf->nutzlast;
        for (std::size_t i = 0; i + 1 < n.size(); i += 2)
            pcm.push_back(static_cast<std::int16_t>(n[i] | (n[i + 1] << 8)));
    }
    return pcm;
}

bool gesendet_warten(const ReflektorAttrappe& reflektor, int typ, std::chrono::milliseconds frist) {
    return hilfen::warten_bis([&] { return !reflektor.pakete(typ).empty(); }, frist, 50ms);
}

// Connect by mouse, transmit with the space bar what the virtual microphone hears, and hear a
// fixture station's transmission on the virtual speaker, all through PortAudio under Wine.
TEST(WindowsFenster, ConnectsTransmitsOnTheSpaceBarAndPlaysWhatItReceives) {
    PipewireSitzung pw;
    ReflektorAttrappe reflektor;
    einstellungen_legen(R"({"server": "127.0.0.1", "port": )" + std::to_string(reflektor.port()) +
                        R"(, "ruf": "wine1", "kanal": )" + std::to_string(KANAL) +
                        R"(, "codec": "pcm", "thema": "dunkel", "sprache": "en"})");
    const fs::path ordner = bilder_ordner();
    Programm programm(ordner / "wine_betrieb.log");
    const auto fenster = fenster_suchen(90s);
    ASSERT_TRUE(fenster) << "kein Fenster";
    const QImage bild = gemalt_abwarten(*fenster, FARBEN.at("dunkel").grund, 30s);
    const Geometrie g = geometrie(*fenster);

    // Connect is the first control of the row that the status field ends.
    const Flaeche lage = flaeche(bild, FARBEN.at("dunkel").lage_ruhig);
    ASSERT_GT(lage.anzahl, 0);
    const int knopf_y = (lage.oben + lage.unten) / 2;
    ausfuehren({"xdotool", "mousemove", "--window", *fenster, "30", std::to_string(knopf_y), "click", "1"}, 5s);
    ASSERT_TRUE(gesendet_warten(reflektor, netz::TYP_LEBEN, 30s)) << "keine Anmeldung";
    const auto leben = reflektor.pakete(netz::TYP_LEBEN).front();
    EXPECT_EQ(leben.ruf, "WINE1");
    EXPECT_EQ(leben.kanal, KANAL);
    EXPECT_EQ(leben.art, netz::ART_DESKTOP);
    EXPECT_EQ(std::string(leben.nutzlast.begin(), leben.nutzlast.end()), "ver=1.4.0;os=windows");
    const std::uint16_t station = reflektor.empfangen().front().von_port;
    reflektor.liste_senden(KANAL, "WINE1:1,DL1ABC:0");

    // The space bar while a 600 Hz tone is on the microphone.
    auto probe = ton(600, 6, 8000);
    auto spieler = pw.zuspielen(probe);
    std::this_thread::sleep_for(1500ms);
    ausfuehren({"xdotool", "windowfocus", "--sync", *fenster}, 5s);
    ausfuehren({"xdotool", "keydown", "space"}, 5s);
    std::this_thread::sleep_for(2s);
    const QImage senden = foto(g);
    senden.save(QString::fromStdString((ordner / "wine_senden.png").string()));
    ausfuehren({"xdotool", "keyup", "space"}, 5s);
    ASSERT_TRUE(reflektor.warten_bis(
        [](const auto& liste) {
            return std::any_of(liste.begin(), liste.end(), [](const auto& d) {
                return d.kopf && d.kopf->typ == netz::TYP_SPRACHE && (d.kopf->flags & netz::FLAG_ENDE);
            });
        },
        10s))
        << "keine Sendung mit Ende";
    const Gehoert mikrofon = hoeren(gesendet(reflektor, station), 600);
    EXPECT_GT(mikrofon.bloecke, 25) << "600 Hz in " << mikrofon.bloecke << " Blöcken";
    EXPECT_GT(mikrofon.amplitude, 3000);
    spieler.warten(10s);

    // Two seconds of a 700 Hz tone from another station, then its end: the speaker plays it,
    // then the roger beep.
    const fs::path wav = pw.ordner() / "lautsprecher.wav";
    auto mitschnitt = pw.mitschneiden(wav);
    std::this_thread::sleep_for(500ms);
    const auto stimme = ton(700, 2.04, 8000);
    for (std::uint16_t folge = 0; folge < 34; ++folge) {
        netz::Bytes drei;
        for (std::size_t i = 0; i < 480; ++i) {
            const auto s = static_cast<std::uint16_t>(stimme[folge * 480u + i]);
            drei.push_back(static_cast<std::uint8_t>(s & 0xFF));
            drei.push_back(static_cast<std::uint8_t>(s >> 8));
        }
        reflektor.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, folge == 0 ? netz::FLAG_ANFANG : 0,
                                                      3, 77, folge, "DL1ABC", drei));
        if (folge == 20) foto(g).save(QString::fromStdString((ordner / "wine_empfang.png").string()));
        std::this_thread::sleep_for(60ms);
    }
    reflektor.an_kanal_senden(KANAL, netz::packen(netz::TYP_SPRACHE, KANAL, 0, netz::FLAG_ENDE, 0, 77, 34, "DL1ABC"));
    std::this_thread::sleep_for(2s);
    mitschnitt.beenden(SIGINT);
    const auto gehoert = hilfen::wav_lesen(wav);
    const Gehoert stimme_gehoert = hoeren(gehoert, 700);
    const Gehoert piep = hoeren(gehoert, 1000);
    // At least half a second of the two clean: a loaded machine may cut some backlog.
    EXPECT_GT(stimme_gehoert.bloecke, 25) << "700 Hz in " << stimme_gehoert.bloecke << " Blöcken";
    EXPECT_GT(piep.bloecke, 0) << "kein Rogerpiep";

    EXPECT_EQ(programm.schliessen(*fenster), 0);
}

}  // namespace
}  // namespace tolven::pruefung

// The pictures are taken through Qt's X11 connection to the private X server. Wine, started
// from here, finds the system's fonts through fontconfig: it is given the tests' own file, so
// that what it falls back on does not depend on the fonts this machine has installed.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("FONTCONFIG_FILE", SCHRIFTEN_CONF, 1);
    tolven::pruefung::XServer x;
    ::setenv("DISPLAY", x.anzeige().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
