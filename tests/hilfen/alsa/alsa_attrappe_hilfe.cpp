/*
 * Turns each setting into an environment variable named TOLVEN_ARECORD_<KEY> or
 * TOLVEN_APLAY_<KEY>, which the fake tools started later inherit. The constructor puts the fake
 * tools' folder in front of PATH and makes a scratch folder. Files the tools fill go there under
 * an arecord- or aplay- prefix: a listing, the bytes aplay received, the argument list, the pid
 * and the leftover child's pid. The readers below simply load those files back. The destructor
 * kills any recorded leftover child, clears every listed variable, restores PATH and removes the
 * scratch folder.
 */
#include "alsa/alsa_attrappe.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolven::hilfen {

namespace {

// Every key the setters write. alle_loeschen clears exactly these, so a key passed to setzen that
// is not listed here outlives the object.
constexpr const char* SCHLUESSEL[] = {"FEHLER", "RAHMEN",           "MELDUNG",    "TERM",      "TAKT_MS",
                                      "VORRAT", "VORRAT_REST_BYTE", "VORRAT_MS",  "ROHR_BYTE", "LAERM_KIB",
                                      "LISTE",  "LISTE_HAENGT",     "MITSCHNITT", "ARGV",      "PID"};

// Example: arecord with "TAKT_MS" gives TOLVEN_ARECORD_TAKT_MS.
std::string variable(Werkzeug w, std::string_view schluessel) {
    return std::string(w == Werkzeug::arecord ? "TOLVEN_ARECORD_" : "TOLVEN_APLAY_") + std::string(schluessel);
}

// Runs at construction as well as destruction, so variables left in the process by an earlier
// object or by the outer environment cannot steer the fakes.
void alle_loeschen() {
    for (auto w : {Werkzeug::arecord, Werkzeug::aplay}) {
        for (const char* s : SCHLUESSEL) ::unsetenv(variable(w, s).c_str());
    }
}

// A missing or unreadable file yields an empty string. The pid readers turn that into -1, and argv
// turns it into an empty list.
std::string lesen(const std::filesystem::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

}  // namespace

// PATH is remembered together with a flag, so that a PATH that was unset is restored as unset
// rather than as empty.
AlsaAttrappe::AlsaAttrappe() {
    if (const char* p = std::getenv("PATH")) {
        alter_pfad_ = p;
        hatte_pfad_ = true;
    }
    alle_loeschen();
    // Example: with PATH=/usr/bin the new PATH is <tool folder>:/usr/bin; with no PATH at all it
    // is the tool folder alone.
    const std::string pfad = werkzeug_ordner().string() + (hatte_pfad_ ? ":" + alter_pfad_ : "");
    ::setenv("PATH", pfad.c_str(), 1);
    std::string muster = (std::filesystem::temp_directory_path() / "alsa-attrappe-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so muster then holds the name of the folder it
    // created.
    if (::mkdtemp(muster.data()) == nullptr) throw std::runtime_error("mkdtemp");
    tmp_ = muster;
}

AlsaAttrappe::~AlsaAttrappe() {
    for (auto w : {Werkzeug::arecord, Werkzeug::aplay}) {
        // A missing nachlaeufer file gives -1, so only a child whose pid the wrapper script wrote
        // down is killed.
        if (const pid_t kind = nachlaeufer(w); kind > 0) ::kill(kind, SIGKILL);
    }
    alle_loeschen();
    if (hatte_pfad_) {
        ::setenv("PATH", alter_pfad_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
    std::error_code egal;
    // Errors are swallowed through the error_code overload, since a destructor must not throw.
    std::filesystem::remove_all(tmp_, egal);
}

std::filesystem::path AlsaAttrappe::werkzeug_ordner() { return ALSA_ATTRAPPE_ORDNER; }

void AlsaAttrappe::setzen(Werkzeug w, std::string_view schluessel, std::string_view wert) {
    ::setenv(variable(w, schluessel).c_str(), std::string(wert).c_str(), 1);
}

std::filesystem::path AlsaAttrappe::datei(Werkzeug w, std::string_view name) const {
    // Example: aplay and "mitschnitt" give <scratch>/aplay-mitschnitt.
    return tmp_ / ((w == Werkzeug::arecord ? "arecord-" : "aplay-") + std::string(name));
}

void AlsaAttrappe::fehler(Werkzeug w, std::string_view meldung) { setzen(w, "FEHLER", meldung); }

void AlsaAttrappe::sterben_nach(Werkzeug w, int rahmen, std::string_view meldung) {
    setzen(w, "RAHMEN", std::to_string(rahmen));
    setzen(w, "MELDUNG", meldung);
}

void AlsaAttrappe::term_ignorieren(Werkzeug w) { setzen(w, "TERM", "ignorieren"); }

void AlsaAttrappe::takt_ms(Werkzeug w, int ms) { setzen(w, "TAKT_MS", std::to_string(ms)); }

void AlsaAttrappe::vorrat(int rahmen, int rest_byte, int nach_ms) {
    setzen(Werkzeug::arecord, "VORRAT", std::to_string(rahmen));
    setzen(Werkzeug::arecord, "VORRAT_REST_BYTE", std::to_string(rest_byte));
    setzen(Werkzeug::arecord, "VORRAT_MS", std::to_string(nach_ms));
}

void AlsaAttrappe::rohr_byte(int byte) { setzen(Werkzeug::arecord, "ROHR_BYTE", std::to_string(byte)); }

void AlsaAttrappe::laerm(Werkzeug w, int kib) { setzen(w, "LAERM_KIB", std::to_string(kib)); }

void AlsaAttrappe::liste(Werkzeug w, std::string_view text) {
    const auto pfad = datei(w, "liste");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable that points the tool at it is set.
    std::ofstream(pfad, std::ios::binary) << text;
    setzen(w, "LISTE", pfad.string());
}

void AlsaAttrappe::liste_haengt(Werkzeug w) { setzen(w, "LISTE_HAENGT", "1"); }

// Only the scratch folder is left on PATH, and it holds no file named arecord or aplay, so neither
// tool is found. The destructor still restores the PATH saved by the constructor.
void AlsaAttrappe::ohne_werkzeuge() { ::setenv("PATH", tmp_.c_str(), 1); }

void AlsaAttrappe::mit_nachlaeufer(Werkzeug w) {
    const std::string name = w == Werkzeug::arecord ? "arecord" : "aplay";
    const auto ordner = tmp_ / "huelle";
    std::filesystem::create_directories(ordner);
    // The sleep inherits the error output and nothing else; exec keeps the tool's own pid, and
    // the fake is called by its bare name, which it checks.
    std::ofstream(ordner / name) << "#!/bin/sh\n"
                                 << "sleep 30 </dev/null >/dev/null &\n"
                                 << "echo $! > '" << datei(w, "nachlaeufer").string() << "'\n"
                                 << "PATH='" << werkzeug_ordner().string() << "'; export PATH\n"
                                 << "exec " << name << " \"$@\"\n";
    // Without the execute bit, the lookup through PATH would pass over the script.
    std::filesystem::permissions(ordner / name, std::filesystem::perms(0755));
    // The wrapper folder goes in front of whatever PATH is now, so a wrapper added after
    // ohne_werkzeuge is still found. The script then sets PATH to the fake tools' folder itself.
    const char* pfad = std::getenv("PATH");
    ::setenv("PATH", (ordner.string() + ":" + (pfad ? pfad : "")).c_str(), 1);
}

pid_t AlsaAttrappe::nachlaeufer(Werkzeug w) const {
    const std::string inhalt = lesen(datei(w, "nachlaeufer"));
    // The file holds the pid echoed by the script, followed by a newline that stol stops at; an
    // empty read stands for no child.
    return inhalt.empty() ? -1 : static_cast<pid_t>(std::stol(inhalt));
}

std::filesystem::path AlsaAttrappe::mitschnitt_datei() {
    const auto pfad = datei(Werkzeug::aplay, "mitschnitt");
    // Setting this variable is what makes aplay write its recording, which is why this must be
    // called before the device is opened.
    setzen(Werkzeug::aplay, "MITSCHNITT", pfad.string());
    return pfad;
}

std::vector<std::uint8_t> AlsaAttrappe::mitschnitt() const {
    const std::string inhalt = lesen(datei(Werkzeug::aplay, "mitschnitt"));
    // Returns the bytes aplay wrote, unchanged and in file order; it is empty if nothing was
    // recorded.
    return {inhalt.begin(), inhalt.end()};
}

void AlsaAttrappe::argv_mitschreiben(Werkzeug w) { setzen(w, "ARGV", datei(w, "argv").string()); }

std::vector<std::string> AlsaAttrappe::argv(Werkzeug w) const {
    std::vector<std::string> args;
    const std::string inhalt = lesen(datei(w, "argv"));
    std::size_t anfang = 0;
    // Each argument in the file ends with a NUL byte, and a trailing part without one is dropped.
    // Example: "-D\0x\0" gives {"-D", "x"}.
    for (std::size_t i = 0; i < inhalt.size(); ++i) {
        if (inhalt[i] == '\0') {
            args.push_back(inhalt.substr(anfang, i - anfang));
            anfang = i + 1;
        }
    }
    return args;
}

void AlsaAttrappe::pid_mitschreiben(Werkzeug w) { setzen(w, "PID", datei(w, "pid").string()); }

pid_t AlsaAttrappe::pid(Werkzeug w) const {
    const std::string inhalt = lesen(datei(w, "pid"));
    // Same format as the nachlaeufer file: -1 when the tool has written no pid.
    return inhalt.empty() ? -1 : static_cast<pid_t>(std::stol(inhalt));
}

}  // namespace tolven::hilfen
