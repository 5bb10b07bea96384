#pragma once

// What a screen reader sees of a program, for tests: a private X server (Xvfb) and a private
// D-Bus session bus, on which the AT-SPI bus starts when first asked for; libatspi in the test
// process is connected to it. While the session lives, DISPLAY and DBUS_SESSION_BUS_ADDRESS
// point at it and QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set, so a Qt program started by the
// test shows its accessibility tree there.
//
//     tolven::hilfen::ZugangSitzung sitzung;                 // once per test program
//     auto app = sitzung.programm_finden(pid, 15s);          // its application object
//     for (auto& k : tolven::hilfen::baum(app)) ...          // role, name, states of each
//     sitzung.ereignisse_hoeren("object:property-change:accessible-name");
//
// libatspi connects once per process, so a test program makes one session and keeps it. The
// X server and the bus are ended by their process ids when the session goes.
//
// CMake target: tolven_zugang_sitzung.

#include <atspi/atspi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tolven::hilfen {

// A reference to an accessible object; released when the last copy goes.
using Objekt = std::shared_ptr<AtspiAccessible>;
Objekt objekt(AtspiAccessible* roh);  // takes over the reference

// One object of the tree as the reader sees it.
struct Knoten {
    Objekt objekt;
    int tiefe = 0;
    std::string rolle;  // e.g. "push button", "progress bar", "status bar"
    std::string name;
    std::string beschreibung;
    std::set<std::string> zustaende;  // e.g. "focusable", "enabled", "pressed"
    std::vector<std::string> aktionen;
    std::string beschriftet_von;  // the name of the label that labels it, if any
    std::string wert;             // current value of a value interface, if any
    std::string text;             // the content of a text interface, if any
};

// The tree under `wurzel`, depth first, `wurzel` included.
std::vector<Knoten> baum(const Objekt& wurzel);
// One line per object, indented by depth: role "name" [description] {states} value.
std::string baum_text(const std::vector<Knoten>& knoten);
Knoten knoten_von(const Objekt& o, int tiefe = 0);

// An event as it came: its type, the role and name of its source, and its text argument.
struct Ereignis {
    std::string typ;
    std::string rolle;
    std::string quelle;
    std::string text;  // the event's text, or the source's name when the event carries none
};

// Runs a program (xdotool, say) to its end, at most 10 s; its exit status, -1 when it hangs.
int ausfuehren_status(const std::vector<std::string>& argv);

class ZugangSitzung {
public:
    ZugangSitzung();
    ~ZugangSitzung();
    ZugangSitzung(const ZugangSitzung&) = delete;
    ZugangSitzung& operator=(const ZugangSitzung&) = delete;

    const std::string& anzeige() const { return anzeige_; }

    // The application object of the process `pid`, once it has registered; null after `frist`.
    Objekt programm_finden(pid_t pid, std::chrono::milliseconds frist);

    // Records events of these types from now on (AT-SPI type strings).
    void ereignisse_hoeren(const std::string& typ);
    std::vector<Ereignis> ereignisse() const { return ereignisse_; }
    void ereignisse_vergessen() { ereignisse_.clear(); }

    // Runs libatspi's event loop until the condition holds, at most `frist`.
    bool warten_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist);

private:
    static void ereignis_da(AtspiEvent* ereignis, void* selbst);

    std::filesystem::path ordner_;
    pid_t xserver_ = -1;
    pid_t bus_ = -1;
    std::string anzeige_;
    std::vector<AtspiEventListener*> hoerer_;
    std::vector<Ereignis> ereignisse_;
};

}  // namespace tolven::hilfen
