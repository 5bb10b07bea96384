// The page in a real browser: headless Chromium loads it from the real program while raw
// stations sign on and talk, and reads what the script has drawn.

#include "anzeige/programm.hpp"
#include "browser/chromium.hpp"
#include "reflektor/netz_hilfen.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>

namespace tolven::anzeige::pruefung {
namespace {

using namespace std::chrono_literals;
using reflektor::pruefung::Roh;
using tolven::pruefung::Chromium;

// Screenshots go into the folder given by BILDSCHIRMFOTO_ORDNER at build time.
const std::filesystem::path FOTOS = BILDSCHIRMFOTO_ORDNER;
const netz::Bytes OPUS(3 * 60, 0x5A);

// Binds a raw station on port 0 and returns the port the system picked; the socket is released
// when probe goes out of scope, leaving the port for the reflector.
std::uint16_t freier_udp_port() {
    Roh probe(0);
    return probe.port();
}

// A station that talks on its own thread, a voice packet every 60 ms, until `aufhoeren`.
class Sprecher {
public:
    // The thread captures the station by reference, so the Roh must outlive this object; aus_ is
    // declared before faden_, so it is initialised before the thread first reads it.
    Sprecher(const Roh& station, std::string ruf, int kanal, netz::Art art)
        : faden_([this, &station, ruf, kanal, art] {
              std::uint16_t folge = 0;
              while (!aus_.load()) {
                  // Only the first packet carries FLAG_ANFANG; each later one just advances folge.
                  station.senden(netz::packen(netz::TYP_SPRACHE, kanal, 2, folge == 0 ? netz::FLAG_ANFANG : 0, 3,
                                              0xBEEF0000u + static_cast<std::uint32_t>(kanal), folge, ruf, OPUS, 8, 60,
                                              art));
                  ++folge;
                  std::this_thread::sleep_for(60ms);
              }
              // After aufhoeren, one empty packet with FLAG_ENDE closes the transmission, which
              // moves it from talker to last heard on the page.
              station.senden(netz::packen(netz::TYP_SPRACHE, kanal, 2, netz::FLAG_ENDE, 0,
                                          0xBEEF0000u + static_cast<std::uint32_t>(kanal), folge, ruf, {}, 8, 60, art));
          }) {}
    ~Sprecher() { aufhoeren(); }
    // May be called before the destructor; the joinable check turns the second call into a no-op.
    void aufhoeren() {
        aus_.store(true);
        if (faden_.joinable()) faden_.join();
    }

private:
    std::atomic<bool> aus_{false};
    std::thread faden_;
};

// Signs a station on to a channel with its kind and info text; sending it again with another
// channel moves the station there.
void leben(const Roh& station, const std::string& ruf, int kanal, netz::Art art, const std::string& info) {
    station.senden(
        netz::packen(netz::TYP_LEBEN, kanal, 2, 0, 0, 0, 0, ruf, netz::Bytes(info.begin(), info.end()), 8, 0, art));
}

// Returns JavaScript source for the channel's element, to be evaluated in the page.
std::string kanal(int nummer) {
    return "document.querySelector('.kanal[data-kanal=\"" + std::to_string(nummer) + "\"]')";
}

// The callsigns listed on a channel, in order.
std::string rufe(int nummer) {
    // firstChild takes only the cell's first node, so anything the page adds after the callsign in
    // that cell is left out.
    return "[..." + kanal(nummer) + ".querySelectorAll('tr.station td.ruf')].map(z => z.firstChild.textContent)";
}

class Seite : public ::testing::Test {
protected:
    // One browser serves the whole suite; SetUp restores the light scheme and a 1000 by 800 window
    // because some tests change both.
    static void SetUpTestSuite() { browser_ = std::make_unique<Chromium>(); }
    static void TearDownTestSuite() { browser_.reset(); }
    void SetUp() override {
        browser_->farbschema(false);
        browser_->fenster(1000, 800, false);
    }

    static std::unique_ptr<Chromium> browser_;
    // Each test gets a fresh UDP port for its own reflector.
    std::uint16_t udp_ = freier_udp_port();
};
std::unique_ptr<Chromium> Seite::browser_;

TEST_F(Seite, ShowsStationsTalkerWithRunningDurationAndLastHeard) {
    // Web port 0: the program chooses it, and the constructor reads it from the announcement.
    Reflektorprogramm r(udp_, "127.0.0.1:0");
    Roh a(udp_), b(udp_), c(udp_);
    leben(a, "DL1ABC", 7, netz::ART_DESKTOP, "dovoderu 1.4.0 Linux");
    leben(b, "DB0RPT", 7, netz::ART_REPEATER, "");
    leben(c, "OE3XYZ", 12, netz::ART_HANDY, "handy 2.1");
    Chromium& w = *browser_;
    w.oeffnen(r.url());

    // On failure, the message shows what the page did list for channel 7.
    ASSERT_TRUE(w.warten_bis(rufe(7) + ".join() === 'DL1ABC,DB0RPT'")) << w.auswerten(rufe(7)).dump();
    ASSERT_TRUE(w.warten_bis(rufe(12) + ".join() === 'OE3XYZ'"));
    EXPECT_EQ(w.auswerten(kanal(7) + ".querySelector('tr.station td.art').textContent"), "Desktop");
    EXPECT_EQ(w.auswerten(kanal(7) + ".querySelector('tr.station td.info').textContent"), "dovoderu 1.4.0 Linux");
    EXPECT_EQ(w.auswerten(kanal(12) + ".querySelector('tr.station td.art').textContent"), "Handy");
    // No address or port of a station anywhere on the page.
    const std::string seite = w.auswerten("document.body.innerText").get<std::string>();
    EXPECT_EQ(seite.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(seite.find(std::to_string(a.port())), std::string::npos);

    {
        // The transmission lasts as long as this block; leaving it sends the end packet.
        Sprecher spricht(a, "DL1ABC", 7, netz::ART_DESKTOP);
        ASSERT_TRUE(w.warten_bis(kanal(7) + ".querySelector('.sprecher-ruf').textContent === 'DL1ABC'"));
        EXPECT_EQ(w.auswerten(kanal(12) + ".querySelector('.sprecher-ruf')"), nullptr);
        // The duration runs on the page between the reflector's events.
        ASSERT_TRUE(w.warten_bis("parseInt(" + kanal(7) + ".querySelector('.sprecher-dauer').textContent) >= 2", 5s));
        browser_->bildschirmfoto(FOTOS / "seite_spricht_hell.png");
    }
    ASSERT_TRUE(w.warten_bis(kanal(7) + ".querySelector('.sprecher-ruf') === null"));
    ASSERT_TRUE(w.warten_bis("document.querySelector('#zuletzt tr.durchgang') !== null"));
    const std::string erste = "document.querySelector('#zuletzt tr.durchgang')";
    // Columns of a last-heard row by index: 1 callsign, 2 channel, 3 codec, and 5 end state as the
    // class name.
    EXPECT_EQ(w.auswerten(erste + ".children[1].firstChild.textContent"), "DL1ABC");
    EXPECT_EQ(w.auswerten(erste + ".children[2].textContent"), "7");
    EXPECT_EQ(w.auswerten(erste + ".children[3].textContent"), "Opus-24k");
    EXPECT_EQ(w.auswerten(erste + ".children[5].className"), "sauber");
    EXPECT_EQ(w.auswerten("document.querySelectorAll('#zuletzt tr.durchgang').length"), 1);

    // A sign-off shows without reloading: B moves to channel 12.
    leben(b, "DB0RPT", 12, netz::ART_REPEATER, "");
    // B must now follow OE3XYZ on 12 and be gone from 7.
    ASSERT_TRUE(w.warten_bis(rufe(12) + ".join() === 'OE3XYZ,DB0RPT'"));
    EXPECT_EQ(w.auswerten(rufe(7)), nlohmann::json::array({"DL1ABC"}));
}

TEST_F(Seite, HostileCallsignsAndClientInformationAreShownAsText) {
    Reflektorprogramm r(udp_, "127.0.0.1:0");
    Roh a(udp_), b(udp_);
    // The info holds markup and an escape sequence starting with the ESC byte.
    leben(a, "<b>X</b>", 3, netz::ART_DESKTOP, "<img src=x onerror=\"document.title='weg'\">\x1b[31mrot");
    // b signs on with kind 7, which the page is expected to show as "?7".
    leben(b, "\"><img", 3, 7, "<script>document.title='weg'</script>");
    Chromium& w = *browser_;
    w.oeffnen(r.url());
    ASSERT_TRUE(w.warten_bis(rufe(3) + ".length === 2")) << w.auswerten(rufe(3)).dump();
    EXPECT_EQ(w.auswerten(rufe(3)), nlohmann::json::array({"<b>X</b>", "\"><img"}));
    const std::string zeilen = kanal(3) + ".querySelectorAll('tr.station')";
    // The escape character arrives as "?", the markup as the characters it is made of.
    EXPECT_EQ(w.auswerten(zeilen + "[0].querySelector('td.info').textContent"),
              "<img src=x onerror=\"document.title='weg'\">?[31mrot");
    EXPECT_EQ(w.auswerten(zeilen + "[1].querySelector('td.info').textContent"),
              "<script>document.title='weg'</script>");
    EXPECT_EQ(w.auswerten(zeilen + "[1].querySelector('td.art').textContent"), "?7");
    {
        Sprecher spricht(b, "\"><img", 3, 7);
        ASSERT_TRUE(w.warten_bis(kanal(3) + ".querySelector('.sprecher-ruf').textContent === '\"><img'"));
    }
    ASSERT_TRUE(
        w.warten_bis("document.querySelector('#zuletzt tr.durchgang td.ruf')?.firstChild.textContent === '\"><img'"));
    // Not one element made from a station's text, and no script of theirs ran.
    EXPECT_EQ(w.auswerten("document.querySelectorAll('main b, main img, main script').length"), 0);
    // Only the page's own script element exists and the title is unchanged, so none of the
    // injected markup ran.
    EXPECT_EQ(w.auswerten("document.querySelectorAll('script').length"), 1);
    EXPECT_EQ(w.auswerten("document.title"), "Tolven · Reflektor");
}

// axe-core's WCAG 2.1 A and AA rules over the page with hostile callsigns, a talker and last
// heard, in both colour schemes; the page also tells who talks through a polite live region.
TEST_F(Seite, AxeFindsNoViolationWithHostileCallsigns) {
    // The axe-core source is read from the file named by AXE_DATEI and injected into the page as
    // text.
    std::ifstream datei(AXE_DATEI);
    ASSERT_TRUE(datei) << AXE_DATEI << " is missing: scripts/axe fetches it";
    const std::string axe((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
    Reflektorprogramm r(udp_, "127.0.0.1:0");
    Roh a(udp_), b(udp_), c(udp_);
    leben(a, "<b>X</b>", 3, netz::ART_DESKTOP, "<img src=x onerror=\"document.title='weg'\">\x1b[31mrot");
    leben(b, "\"><img", 3, 7, "<script>document.title='weg'</script>");
    leben(c, "DL1ABC", 12, netz::ART_REPEATER, "ver=1.4.0;os=linux");
    Chromium& w = *browser_;
    w.oeffnen(r.url());
    ASSERT_TRUE(w.warten_bis(rufe(3) + ".length === 2"));
    {
        Sprecher spricht(b, "\"><img", 3, 7);
        ASSERT_TRUE(w.warten_bis(kanal(3) + ".querySelector('.sprecher-ruf') !== null"));
        const std::string ansage = "document.querySelector('[aria-live=\"polite\"]')";
        // The polite live region must name the talker, hostile callsign included.
        ASSERT_TRUE(w.warten_bis(ansage + "?.textContent.includes('\"><img')")) << w.auswerten(ansage + "?.outerHTML");
        for (bool dunkel : {false, true}) {
            w.farbschema(dunkel);
            // The script is injected only if axe is not yet defined; appending ";true" makes the
            // evaluation return a plain value.
            if (!w.auswerten("typeof axe === 'object'").get<bool>()) w.auswerten(axe + ";true");
            // Only WCAG 2.0 and 2.1 level A and AA rules run; each violation is reduced to its id
            // and target selectors so that a failure prints readably.
            const auto ergebnis = w.auswerten(
                "axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}})"
                ".then(r => r.violations.map(v => ({id: v.id, ziele: v.nodes.map(n => n.target.join(' '))})))");
            EXPECT_EQ(ergebnis, nlohmann::json::array()) << (dunkel ? "dark: " : "light: ") << ergebnis.dump(1);
        }
    }
    ASSERT_TRUE(w.warten_bis("document.querySelector('#zuletzt tr.durchgang') !== null"));
    // One column grid for every channel, whatever the callsigns: each heading at the same x.
    EXPECT_EQ(w.auswerten("[...document.querySelectorAll('table.stationen')].map(t => [...t.tHead.rows[0].cells]"
                          ".map(z => Math.round(z.getBoundingClientRect().left)).join()).filter((x, i, a) => "
                          "a.indexOf(x) === i).length"),
              1);
    // Every scrolling table can be reached with the keyboard.
    EXPECT_EQ(w.auswerten("[...document.querySelectorAll('.rolle')].every(e => e.tabIndex === 0)"), true);
}

TEST_F(Seite, ComesBackByItselfWhenTheReflectorRestarts) {
    auto r = std::make_unique<Reflektorprogramm>(udp_, "127.0.0.1:0");
    // The web port is kept so the restarted program can bind the same one, where the open page
    // reconnects.
    const std::uint16_t web = r->web_port();
    Roh a(udp_);
    leben(a, "DL1ALT", 5, netz::ART_DESKTOP, "");
    Chromium& w = *browser_;
    w.oeffnen(r->url());
    ASSERT_TRUE(w.warten_bis(rufe(5) + ".join() === 'DL1ALT'"));
    ASSERT_TRUE(w.warten_bis("document.body.dataset.verbunden === 'ja'"));

    r.reset();
    // The page marks itself disconnected once the program is gone.
    ASSERT_TRUE(w.warten_bis("document.body.dataset.verbunden === 'nein'"));
    r = std::make_unique<Reflektorprogramm>(udp_, "127.0.0.1:" + std::to_string(web));
    Roh b(udp_);
    leben(b, "DL2NEU", 6, netz::ART_HANDY, "");
    // Up to 15 s for the page's own reconnection and the new state.
    ASSERT_TRUE(w.warten_bis(rufe(6) + ".join() === 'DL2NEU'", 15s));
    EXPECT_TRUE(w.warten_bis("document.body.dataset.verbunden === 'ja'"));
    // Channel 5 belonged only to the first run and must be gone.
    EXPECT_EQ(w.auswerten(kanal(5)), nullptr);
}

// Light and dark, wide and on a phone, for a person to look at (written to the build folder).
TEST_F(Seite, ScreenshotsInLightAndDark) {
    Reflektorprogramm r(udp_, "127.0.0.1:0");
    Roh a(udp_), b(udp_), c(udp_), d(udp_), e(udp_);
    leben(a, "DL1ABC", 7, netz::ART_DESKTOP, "dovoderu 1.4.0 Linux x86_64");
    leben(b, "DB0RPT", 7, netz::ART_REPEATER, "tolven-repeater 1.4.0");
    leben(c, "OE3XYZ", 7, netz::ART_HANDY, "tolven-handy 1.2.0 Android");
    leben(d, "HB9ECHO", 12, netz::ART_DESKTOP, "sprechstelle 1.4.0");
    leben(e, "<b>X</b>", 12, netz::ART_DESKTOP, "\"><img src=x>");
    using Fall = std::tuple<const Roh*, std::string, int, netz::Art>;
    // Two short transmissions of about 400 ms each, so last heard has two rows before a starts
    // talking.
    for (const auto& [station, ruf, nummer, art] :
         {Fall{&c, "OE3XYZ", 7, netz::ART_HANDY}, Fall{&e, "<b>X</b>", 12, netz::ART_DESKTOP}}) {
        Sprecher kurz(*station, ruf, nummer, art);
        std::this_thread::sleep_for(400ms);
    }
    // a keeps talking through all four screenshots.
    Sprecher spricht(a, "DL1ABC", 7, netz::ART_DESKTOP);
    Chromium& w = *browser_;
    for (const bool dunkel : {false, true}) {
        w.farbschema(dunkel);
        for (const bool telefon : {false, true}) {
            // 390 by 844 with the third argument set in the phone case, 1000 by 760 otherwise.
            w.fenster(telefon ? 390 : 1000, telefon ? 844 : 760, telefon);
            w.oeffnen(r.url());
            ASSERT_TRUE(w.warten_bis(kanal(7) + "?.querySelector('.sprecher-ruf')?.textContent === 'DL1ABC'"));
            ASSERT_TRUE(w.warten_bis("document.querySelectorAll('#zuletzt tr.durchgang').length === 2"));
            ASSERT_TRUE(w.warten_bis("parseInt(" + kanal(7) + ".querySelector('.sprecher-dauer').textContent) >= 1"));
            // The colours the page uses are the window's palette for that scheme.
            EXPECT_EQ(w.auswerten("getComputedStyle(document.body).backgroundColor"),
                      dunkel ? "rgb(6, 11, 20)" : "rgb(238, 242, 247)");
            // Nothing wider than the view: the page fits a phone without sideways scrolling.
            EXPECT_LE(w.auswerten("document.documentElement.scrollWidth").get<int>(), telefon ? 390 : 1000);
            const std::string name = std::string("seite_") + (dunkel ? "dunkel" : "hell") + (telefon ? "_telefon" : "");
            w.bildschirmfoto(FOTOS / (name + ".png"));
            // More than 10000 bytes, so an empty or blank image fails.
            EXPECT_TRUE(std::filesystem::file_size(FOTOS / (name + ".png")) > 10000) << name;
        }
    }
}

}  // namespace
}  // namespace tolven::anzeige::pruefung
