// Stands in for `arecord` and `aplay` (by the name it is called under) in tests: checks its
// arguments, paces 320-byte frames every 20 ms like a sound card, and is steered through
// TOLVEN_ARECORD_* / TOLVEN_APLAY_* variables (see alsa_attrappe.hpp).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One frame is 160 signed 16-bit mono samples, which at 8000 Hz is the 20 ms period the expected
// arguments ask for.
constexpr std::size_t RAHMEN_BYTE = 320;

// main sets this from the role before anything calls wert; every variable read is the prefix plus
// a key.
std::string praefix;

const char* wert(const char* schluessel) { return std::getenv((praefix + schluessel).c_str()); }

// strtol without checks means a non-numeric value reads as 0 rather than as the default.
long zahl(const char* schluessel, long vorgabe) {
    const char* w = wert(schluessel);
    return w ? std::strtol(w, nullptr, 10) : vorgabe;
}

// Handles short writes and retries on EINTR. It returns false on an error or when a write returns
// 0.
bool alles_schreiben(int fd, const void* daten, std::size_t n) {
    auto p = static_cast<const char*>(daten);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// If the file cannot be opened, nothing is written and no error is reported.
void datei_schreiben(const char* pfad, const std::string& inhalt) {
    const int fd = ::open(pfad, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    alles_schreiben(fd, inhalt.data(), inhalt.size());
    ::close(fd);
}

// _Exit skips atexit handlers and stdio flushing, so the message goes straight to fd 2 with a raw
// write.
[[noreturn]] void beenden(int code, const char* meldung) {
    if (meldung) alles_schreiben(2, meldung, std::strlen(meldung));
    std::_Exit(code);
}

[[noreturn]] void fuer_immer() {
    while (true) ::pause();
}

// Advances an absolute deadline and sleeps until it, so time spent writing does not stretch the
// pace. For example, 20 ms adds 20,000,000 ns, and a carry moves into the seconds.
void bis(timespec& naechster, long ms) {
    naechster.tv_nsec += ms * 1000000L;
    while (naechster.tv_nsec >= 1000000000L) {
        naechster.tv_nsec -= 1000000000L;
        ++naechster.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &naechster, nullptr) == EINTR) {}
}

// With LISTE_HAENGT set, a -L call hangs; otherwise it copies the LISTE file to stdout. It exits 0
// even when the file is absent.
int liste_zeigen() {
    if (wert("LISTE_HAENGT")) fuer_immer();
    if (const char* pfad = wert("LISTE")) {
        const int fd = ::open(pfad, O_RDONLY | O_CLOEXEC);
        char puffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, puffer, sizeof puffer)) > 0)
            alles_schreiben(1, puffer, static_cast<std::size_t>(n));
    }
    return 0;
}

// All arguments must match exactly, except index 2, the device after -D, which may be anything.
bool argumente_passen(const std::string& rolle, const std::vector<std::string>& argv) {
    const std::vector<std::string> erwartet = {rolle,
                                               "-D",
                                               "",
                                               "-f",
                                               "S16_LE",
                                               "-c",
                                               "1",
                                               "-r",
                                               "8000",
                                               "-t",
                                               "raw",
                                               "-q",
                                               "--period-time=20000",
                                               "--buffer-time=100000"};
    if (argv.size() != erwartet.size()) return false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i != 2 && argv[i] != erwartet[i]) return false;
    }
    return true;
}

// The 0x7fff mask keeps the number non-negative, so frame 32768 reads as 0 again.
void rahmen_fuellen(std::int16_t* rahmen, long nummer) {
    // Every sample of a frame carries its number, so a test sees which frames it got.
    for (std::size_t i = 0; i < RAHMEN_BYTE / 2; ++i) rahmen[i] = static_cast<std::int16_t>(nummer & 0x7fff);
}

// The optional burst of VORRAT frames plus VORRAT_REST_BYTE extra bytes comes first, after
// VORRAT_MS. A non-positive takt_ms then hangs; otherwise one frame goes out per tick. A grenze of
// -1 never ends the run.
[[noreturn]] void aufnehmen(long takt_ms, long grenze, const char* meldung) {
    if (const long rohr = zahl("ROHR_BYTE", 0); rohr > 0) ::fcntl(1, F_SETPIPE_SZ, static_cast<int>(rohr));
    long nummer = 0;
    // The store goes out in one write, so that a reader sees all of it or none of it
    // (a pipe write up to 4096 bytes is atomic).
    if (const long vorrat = zahl("VORRAT", 0), rest = zahl("VORRAT_REST_BYTE", 0); vorrat > 0 || rest > 0) {
        if (const long ms = zahl("VORRAT_MS", 0); ms > 0) {
            const timespec warte{ms / 1000, (ms % 1000) * 1000000L};
            ::nanosleep(&warte, nullptr);
        }
        // The trailing bytes are rounded up to whole zeroed samples, but exactly vorrat·320 + rest
        // bytes are written. With rest = 3, for example, two samples are held and three bytes are
        // sent.
        std::vector<std::int16_t> block(static_cast<std::size_t>(vorrat) * RAHMEN_BYTE / 2 +
                                        (static_cast<std::size_t>(rest) + 1) / 2);
        for (long k = 0; k < vorrat; ++k) rahmen_fuellen(block.data() + k * (RAHMEN_BYTE / 2), nummer++);
        if (!alles_schreiben(1, block.data(),
                             static_cast<std::size_t>(vorrat) * RAHMEN_BYTE + static_cast<std::size_t>(rest)))
            beenden(1, "arecord: Schreibfehler\n");
        if (grenze >= 0 && nummer >= grenze) beenden(1, meldung);
    }
    if (takt_ms <= 0) fuer_immer();
    std::int16_t rahmen[RAHMEN_BYTE / 2];
    timespec naechster;
    ::clock_gettime(CLOCK_MONOTONIC, &naechster);
    while (true) {
        bis(naechster, takt_ms);
        rahmen_fuellen(rahmen, nummer++);
        if (!alles_schreiben(1, rahmen, sizeof rahmen)) beenden(1, "arecord: Schreibfehler\n");
        if (nummer == grenze) beenden(1, meldung);
    }
}

// Reads stdin in whole 320-byte frames and appends each one to the MITSCHNITT file. At end of
// input it saves the partial frame and exits 0. After grenze frames it exits 1 with the message.
[[noreturn]] void abspielen(long takt_ms, long grenze, const char* meldung) {
    int mitschnitt = -1;
    if (const char* pfad = wert("MITSCHNITT"))
        mitschnitt = ::open(pfad, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    long nummer = 0;
    timespec naechster;
    ::clock_gettime(CLOCK_MONOTONIC, &naechster);
    char rahmen[RAHMEN_BYTE];
    while (true) {
        // A sound card takes one period's worth every 20 ms.
        if (takt_ms > 0) bis(naechster, takt_ms);
        std::size_t da = 0;
        while (da < RAHMEN_BYTE) {
            const ssize_t n = ::read(0, rahmen + da, RAHMEN_BYTE - da);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (mitschnitt >= 0) alles_schreiben(mitschnitt, rahmen, da);
                std::_Exit(0);
            }
            da += static_cast<std::size_t>(n);
        }
        if (mitschnitt >= 0) alles_schreiben(mitschnitt, rahmen, da);
        if (++nummer == grenze) beenden(1, meldung);
    }
}

}  // namespace

// The role comes from the basename of argv[0]. -L is answered before ARGV and PID are recorded.
// FEHLER ends the run before the arguments are checked, so a failure can be staged with any
// arguments.
int main(int argc, char** argv) {
    std::string rolle = argv[0];
    if (const auto strich = rolle.rfind('/'); strich != std::string::npos) rolle.erase(0, strich + 1);
    if (rolle != "arecord" && rolle != "aplay") beenden(2, "Attrappe: als arecord oder aplay aufrufen\n");
    praefix = rolle == "arecord" ? "TOLVEN_ARECORD_" : "TOLVEN_APLAY_";

    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && args[1] == "-L") return liste_zeigen();

    if (const char* pfad = wert("ARGV")) {
        std::string alle;
        // Each argument is followed by a NUL, the last one included.
        for (const auto& a : args) alle += a + '\0';
        datei_schreiben(pfad, alle);
    }
    if (const char* pfad = wert("PID")) datei_schreiben(pfad, std::to_string(::getpid()));
    if (const char* t = wert("TERM"); t && std::string(t) == "ignorieren") std::signal(SIGTERM, SIG_IGN);
    if (const long kib = zahl("LAERM_KIB", 0); kib > 0) {
        const std::string zeile = "underrun!!! (at least 1.234 ms long)\n";
        std::string laerm;
        while (laerm.size() < static_cast<std::size_t>(kib) * 1024) laerm += zeile;
        alles_schreiben(2, laerm.data(), laerm.size());
    }
    if (const char* f = wert("FEHLER")) beenden(1, f);
    if (!argumente_passen(rolle, args)) beenden(2, "Attrappe: unerwartete Argumente\n");

    const long takt_ms = zahl("TAKT_MS", 20);
    const long grenze = zahl("RAHMEN", -1);
    const char* meldung = wert("MELDUNG");
    if (rolle == "arecord") aufnehmen(takt_ms, grenze, meldung);
    abspielen(takt_ms, grenze, meldung);
}
