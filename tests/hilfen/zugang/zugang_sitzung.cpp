/*
 * Builds a private accessibility session for tests and reads accessible objects from it. The
 * constructor starts Xvfb and learns its display number through a pipe. It then starts a session
 * D-Bus daemon on a socket in a per-process temporary folder, sets the environment that child
 * programs and libatspi read, and initialises libatspi; the destructor undoes these steps in
 * reverse. Free functions wrap AT-SPI references in shared pointers and turn objects into Knoten
 * records, one object or a whole depth-first tree, and into indented text. Event callbacks only
 * run while warten_bis drives the GLib main context.
 */
#include "zugang/zugang_sitzung.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "prozess.hpp"

namespace tolven::hilfen {

namespace {

// The first line a child writes to `fd`, within `frist`.
std::string erste_zeile(int fd, std::chrono::milliseconds frist) {
    Zeilenleser leser(fd);
    return leser.zeile(frist).value_or("");
}

// Sends SIGTERM, then polls up to 20 times at 50 ms (about 1 s) for the exit; a process still
// alive after that is killed and reaped. A pid of 0 or less, as in the session's defaults before a
// start, is skipped.
void beenden(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Takes ownership of a GLib-allocated string, copies it and frees it; null gives an empty string.
std::string text_von(gchar* roh) {
    if (roh == nullptr) return {};
    std::string text(roh);
    g_free(roh);
    return text;
}

}  // namespace

// A null pointer yields an Objekt that tests as false, and the deleter skips it.
Objekt objekt(AtspiAccessible* roh) {
    return Objekt(roh, [](AtspiAccessible* o) {
        if (o != nullptr) g_object_unref(o);
    });
}

Knoten knoten_von(const Objekt& o, int tiefe) {
    Knoten k;
    k.objekt = o;
    k.tiefe = tiefe;
    k.rolle = text_von(atspi_accessible_get_role_name(o.get(), nullptr));
    k.name = text_von(atspi_accessible_get_name(o.get(), nullptr));
    k.beschreibung = text_von(atspi_accessible_get_description(o.get(), nullptr));
    if (AtspiStateSet* zustaende = atspi_accessible_get_state_set(o.get())) {
        if (GArray* liste = atspi_state_set_get_states(zustaende)) {
            for (guint i = 0; i < liste->len; ++i) {
                const auto zustand = g_array_index(liste, AtspiStateType, i);
                // States are stored by their GLib enum nick, so the set holds names such as those
                // in the header and keeps them sorted.
                GEnumValue* wert = g_enum_get_value(G_ENUM_CLASS(g_type_class_ref(ATSPI_TYPE_STATE_TYPE)), zustand);
                if (wert != nullptr) k.zustaende.insert(wert->value_nick);
            }
            g_array_free(liste, TRUE);
        }
        g_object_unref(zustaende);
    }
    if (AtspiAction* aktion = atspi_accessible_get_action_iface(o.get())) {
        const int n = atspi_action_get_n_actions(aktion, nullptr);
        for (int i = 0; i < n; ++i) k.aktionen.push_back(text_von(atspi_action_get_action_name(aktion, i, nullptr)));
        g_object_unref(aktion);
    }
    if (AtspiValue* wert = atspi_accessible_get_value_iface(o.get())) {
        std::ostringstream aus;
        // The stream's default formatting gives at most six significant digits, so 42.0 becomes
        // "42" and 0.125 stays "0.125".
        aus << atspi_value_get_current_value(wert, nullptr);
        k.wert = aus.str();
        g_object_unref(wert);
    }
    if (AtspiText* text = atspi_accessible_get_text_iface(o.get())) {
        const int n = atspi_text_get_character_count(text, nullptr);
        // Characters 0 up to the count give the whole content of the text interface.
        k.text = text_von(atspi_text_get_text(text, 0, n, nullptr));
        g_object_unref(text);
    }
    if (GArray* bezuege = atspi_accessible_get_relation_set(o.get(), nullptr)) {
        for (guint i = 0; i < bezuege->len; ++i) {
            AtspiRelation* bezug = g_array_index(bezuege, AtspiRelation*, i);
            if (atspi_relation_get_relation_type(bezug) == ATSPI_RELATION_LABELLED_BY &&
                atspi_relation_get_n_targets(bezug) > 0) {
                // Qt names the card around a field as well; the field's own label is the one
                // with the role "label".
                Objekt ziel = objekt(atspi_relation_get_target(bezug, 0));
                if (text_von(atspi_accessible_get_role_name(ziel.get(), nullptr)) == "label")
                    k.beschriftet_von = text_von(atspi_accessible_get_name(ziel.get(), nullptr));
            }
            // Each relation of the set is released in the loop, and the array itself afterwards.
            g_object_unref(bezug);
        }
        g_array_free(bezuege, TRUE);
    }
    return k;
}

// Pre-order recursion: a parent comes before its children, and each child is at its parent's depth
// plus one. A null child is skipped together with everything below it.
std::vector<Knoten> baum(const Objekt& wurzel) {
    std::vector<Knoten> aus;
    std::function<void(const Objekt&, int)> gehen = [&](const Objekt& o, int tiefe) {
        aus.push_back(knoten_von(o, tiefe));
        const int n = atspi_accessible_get_child_count(o.get(), nullptr);
        for (int i = 0; i < n; ++i) {
            Objekt kind = objekt(atspi_accessible_get_child_at_index(o.get(), i, nullptr));
            if (kind) gehen(kind, tiefe + 1);
        }
    };
    gehen(wurzel, 0);
    return aus;
}

std::string baum_text(const std::vector<Knoten>& knoten) {
    std::ostringstream aus;
    for (const Knoten& k : knoten) {
        // Two spaces per depth level. A push button named OK at depth 2 with the states enabled
        // and focusable prints as four spaces, then push button "OK" {enabled,focusable}.
        aus << std::string(2 * static_cast<std::size_t>(k.tiefe), ' ') << k.rolle << " \"" << k.name << "\"";
        if (!k.beschreibung.empty()) aus << " [" << k.beschreibung << "]";
        if (!k.beschriftet_von.empty()) aus << " <labelled by \"" << k.beschriftet_von << "\">";
        aus << " {";
        const char* trenner = "";
        for (const auto& z : k.zustaende) {
            aus << trenner << z;
            trenner = ",";
        }
        aus << "}";
        if (!k.wert.empty()) aus << " value=" << k.wert;
        aus << '\n';
    }
    return aus.str();
}

// Polls up to 200 times at 50 ms, about 10 s. A child ended by a signal also gives -1, as does one
// still running, which beenden then ends.
int ausfuehren_status(const std::vector<std::string>& argv) {
    const pid_t pid = starten(argv, NIRGENDS, WIE_HIER, NIRGENDS);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    beenden(pid);
    return -1;
}

ZugangSitzung::ZugangSitzung() {
    int rohr[2];
    if (::pipe(rohr) != 0) throw std::runtime_error("pipe");
    // With -displayfd 1, Xvfb writes its display number to its standard output, which here is the
    // pipe's write end.
    xserver_ = starten({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-dpi", "96"},
                       rohr[1], NIRGENDS, NIRGENDS);
    ::close(rohr[1]);
    // The parent's copy of the write end is closed first, so the read sees end of file if Xvfb
    // exits without writing a line. A line "99" becomes the display ":99".
    const std::string nummer = erste_zeile(rohr[0], std::chrono::seconds(20));
    ::close(rohr[0]);
    if (nummer.empty()) throw std::runtime_error("Xvfb names no display (Debian package xvfb)");
    anzeige_ = ":" + nummer;
    // Before the bus starts: what it starts on demand takes its environment.
    ::setenv("DISPLAY", anzeige_.c_str(), 1);

    // The bus at a path of our own: what it starts on demand (the AT-SPI bus launcher and
    // registry) inherits its standard output, which must outlive any pipe of ours.
    ordner_ = std::filesystem::temp_directory_path() / ("tolven-zugang-" + std::to_string(::getpid()));
    // The folder is named by the test process id and made accessible to its owner only.
    std::filesystem::create_directories(ordner_);
    std::filesystem::permissions(ordner_, std::filesystem::perms::owner_all);
    // The AT-SPI bus puts its socket into the runtime folder, else into HOME, which tests
    // empty.
    ::setenv("XDG_RUNTIME_DIR", ordner_.c_str(), 1);
    const std::string adresse = "unix:path=" + (ordner_ / "bus").string();
    bus_ = starten({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + adresse}, NIRGENDS, NIRGENDS,
                   NIRGENDS);
    // The socket file appearing is taken as the daemon being ready; it is polled up to 200 times
    // at 50 ms, about 10 s.
    for (int i = 0; i < 200 && !std::filesystem::exists(ordner_ / "bus"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(ordner_ / "bus"))
        throw std::runtime_error("dbus-daemon does not start (Debian package dbus)");

    ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("NO_AT_BRIDGE", "0", 1);
    if (atspi_init() > 1) throw std::runtime_error("libatspi does not start");
}

ZugangSitzung::~ZugangSitzung() {
    // Teardown runs in reverse order: listeners and the libatspi connection go before the bus they
    // use, the bus before the X server, and the folder with the bus socket last, with errors
    // ignored.
    for (AtspiEventListener* h : hoerer_) g_object_unref(h);
    atspi_exit();
    beenden(bus_);
    beenden(xserver_);
    std::error_code egal;
    std::filesystem::remove_all(ordner_, egal);
}

// Each round asks the desktop afresh for its applications and takes the first one with this
// process id that already has a child. An empty Objekt comes back if frist passes first.
Objekt ZugangSitzung::programm_finden(pid_t pid, std::chrono::milliseconds frist) {
    Objekt gefunden;
    warten_bis(
        [&] {
            Objekt tisch = objekt(atspi_get_desktop(0));
            const int n = atspi_accessible_get_child_count(tisch.get(), nullptr);
            for (int i = 0; i < n; ++i) {
                Objekt app = objekt(atspi_accessible_get_child_at_index(tisch.get(), i, nullptr));
                if (app && atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(pid) &&
                    atspi_accessible_get_child_count(app.get(), nullptr) > 0) {
                    gefunden = app;
                    return true;
                }
            }
            return false;
        },
        frist);
    return gefunden;
}

void ZugangSitzung::ereignis_da(AtspiEvent* ereignis, void* selbst) {
    Ereignis e;
    // type may be null; a null source leaves the role and the source name empty.
    e.typ = ereignis->type != nullptr ? ereignis->type : "";
    if (ereignis->source != nullptr) {
        e.rolle = text_von(atspi_accessible_get_role_name(ereignis->source, nullptr));
        e.quelle = text_von(atspi_accessible_get_name(ereignis->source, nullptr));
    }
    // Qt sends the object with a name change, not the name; the reader then asks for it.
    if (G_VALUE_HOLDS_STRING(&ereignis->any_data) && g_value_get_string(&ereignis->any_data))
        e.text = g_value_get_string(&ereignis->any_data);
    else
        e.text = e.quelle;
    // selbst is the session pointer passed at registration. The callback runs when the default
    // main context is iterated, as warten_bis does.
    static_cast<ZugangSitzung*>(selbst)->ereignisse_.push_back(std::move(e));
    g_boxed_free(ATSPI_TYPE_EVENT, ereignis);
}

void ZugangSitzung::ereignisse_hoeren(const std::string& typ) {
    // The listener holds this as its user data and is kept until the destructor releases it, so
    // the session must outlive event delivery.
    AtspiEventListener* hoerer = atspi_event_listener_new(&ZugangSitzung::ereignis_da, this, nullptr);
    atspi_event_listener_register(hoerer, typ.c_str(), nullptr);
    hoerer_.push_back(hoerer);
}

bool ZugangSitzung::warten_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) continue;
        if (bedingung()) return true;
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tolven::hilfen
