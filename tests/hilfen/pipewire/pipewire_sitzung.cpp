/*
 * Builds a private PipeWire audio session for tests. dbus-daemon, pipewire and wireplumber are
 * started in that order under temporary runtime, config and state folders, with two null devices
 * that wireplumber makes the defaults. Kind owns one child process with its log file and stops it
 * when destroyed; ausfuehren runs a short command and collects its standard output. The
 * constructor checks every needed program first, redirects the XDG and D-Bus variables, and waits
 * for each daemon to be ready before starting the next. abbauen undoes all of this in reverse,
 * also after a failed start. mitschneiden and zuspielen record the speaker's monitor and play WAV
 * files into the microphone, linking ports with pw-link.
 */
#include "pipewire/pipewire_sitzung.hpp"
#include "prozess.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolven::hilfen {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the session needs, with the Debian package that brings it.
struct Bedarf {
    const char* programm;
    const char* paket;
};
// Checked before anything starts, so a missing tool is reported together with its package rather
// than as a failed spawn.
constexpr std::array<Bedarf, 9> PROGRAMME{{
    {"dbus-daemon", "dbus"},
    {"pipewire", "pipewire-bin"},
    {"wireplumber", "wireplumber"},
    {"pw-record", "pipewire-bin"},
    {"pw-play", "pipewire-bin"},
    {"pw-link", "pipewire-bin"},
    {"pw-metadata", "pipewire-bin"},
    {"arecord", "alsa-utils"},
    {"aplay", "alsa-utils"},
}};
// The ALSA plug-in that gives arecord and aplay the device "pipewire".
constexpr std::array<const char*, 2> ALSA_PIPEWIRE{
    "/usr/share/alsa/alsa.conf.d/50-pipewire.conf",
    "/etc/alsa/conf.d/50-pipewire.conf",
};
// The variables the session overrides; their earlier values are saved and then restored by
// abbauen.
constexpr std::array<const char*, 6> UMGEBUNG{
    "XDG_RUNTIME_DIR",          "XDG_CONFIG_HOME",      "XDG_STATE_HOME",
    "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE",
};

constexpr const char* LAUTSPRECHER = "tolven_lautsprecher";
// The nice value asked for in the constructor. Lowering nice usually needs privilege, and when the
// call fails the priority stays as it is.
constexpr int VORRANG_NICE = -10;
constexpr const char* MIKROFON = "tolven_mikrofon";

// Both devices are null sinks of PipeWire's own: the speaker an ordinary sink whose monitor
// can be recorded, the microphone a virtual source whose input ports take what is played into
// it. The priorities make them wireplumber's defaults.
constexpr const char* GERAETE_CONF = R"(context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = tolven_lautsprecher
             node.description = "Tolven Lautsprecher" media.class = Audio/Sink
             audio.position = [ MONO ] priority.session = 2000 priority.driver = 2000 } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = tolven_mikrofon
             node.description = "Tolven Mikrofon" media.class = Audio/Source/Virtual
             audio.position = [ MONO ] priority.session = 2000 priority.driver = 2000 } }
]
)";

// Searches like the shell: each non-empty PATH entry in order, and the first executable match
// wins. Without PATH it searches /usr/bin and /bin.
std::optional<fs::path> im_pfad(const std::string& name) {
    const char* pfad = std::getenv("PATH");
    std::stringstream teile(pfad ? pfad : "/usr/bin:/bin");
    std::string ordner;
    while (std::getline(teile, ordner, ':')) {
        if (ordner.empty()) continue;
        const fs::path kandidat = fs::path(ordner) / name;
        if (::access(kandidat.c_str(), X_OK) == 0) return kandidat;
    }
    return std::nullopt;
}

// Shell-style status: the exit code, or 128 plus the signal number (for example 143 for SIGTERM),
// or -1 for anything else.
int status_zahl(int s) {
    if (WIFEXITED(s)) return WEXITSTATUS(s);
    if (WIFSIGNALED(s)) return 128 + WTERMSIG(s);
    return -1;
}

// Returns the last anzahl lines, each indented by four spaces. A shorter file comes back whole,
// and a missing file gives an empty string.
std::string letzte_zeilen(const fs::path& datei, std::size_t anzahl) {
    std::ifstream ein(datei);
    std::vector<std::string> zeilen;
    for (std::string z; std::getline(ein, z);) zeilen.push_back(z);
    std::string aus;
    for (std::size_t i = zeilen.size() > anzahl ? zeilen.size() - anzahl : 0; i < zeilen.size(); ++i) {
        aus += "    " + zeilen[i] + "\n";
    }
    return aus;
}

// Writes the low bytes of wert, least significant first. Example: 16 written as 4 bytes gives 10
// 00 00 00.
void le(std::ostream& aus, std::uint32_t wert, int bytes) {
    for (int i = 0; i < bytes; ++i) aus.put(static_cast<char>((wert >> (8 * i)) & 0xFF));
}

}  // namespace

Kind::Kind(const std::vector<std::string>& argv, const fs::path& protokoll) {
    // The log is opened for appending, so several children can share one file. The descriptor is
    // closed here once starten has returned, whether it succeeded or threw.
    const int fd = ::open(protokoll.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Protokoll " + protokoll.string() + ": " + std::strerror(errno));
    try {
        pid_ = starten(argv, fd, fd, NIRGENDS);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // The pidfd lets warten sleep until the child exits. If the call fails, pidfd_ stays negative
    // and warten only checks once, without waiting.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// The moved-from object is left with pid -1 and pidfd -1, so its destructor neither signals nor
// closes anything.
Kind::Kind(Kind&& anderes) noexcept : pid_(anderes.pid_), pidfd_(anderes.pidfd_), status_(anderes.status_) {
    anderes.pid_ = -1;
    anderes.pidfd_ = -1;
}

Kind::~Kind() {
    // A child still running when the object goes is stopped as beenden does it: SIGTERM first,
    // then SIGKILL.
    if (pid_ > 0) beenden(SIGTERM);
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<int> Kind::warten(std::chrono::milliseconds frist) {
    // Once the child is reaped its status is cached, so later calls never wait on a pid that may
    // since have been reused.
    if (status_ || pid_ <= 0) return status_;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(frist.count()));
    }
    int s = 0;
    // WNOHANG leaves the status empty while the child is still running; an empty status is what
    // "running" means to laeuft.
    if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = status_zahl(s);
    return status_;
}

bool Kind::laeuft() { return !warten(0ms); }

int Kind::beenden(int signal) {
    if (pid_ <= 0) return -1;
    // The signal gets 2 s to work, then SIGKILL another 2 s. The result is the shell-style status,
    // or -1 if the child did not end even then.
    if (!warten(0ms)) {
        ::kill(pid_, signal);
        if (!warten(2000ms)) {
            ::kill(pid_, SIGKILL);
            warten(2000ms);
        }
    }
    return status_.value_or(-1);
}

// Standard output goes into the pipe and standard error to /dev/null. Reading stops at end of
// file, that is, once every holder of the pipe's write end has closed it.
Ergebnis ausfuehren(const std::vector<std::string>& argv, std::chrono::milliseconds frist) {
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = -1;
    try {
        pid = starten(argv, rohr[1], null, NIRGENDS);
    } catch (...) {
        ::close(rohr[0]);
        ::close(rohr[1]);
        ::close(null);
        throw;
    }
    ::close(rohr[1]);
    ::close(null);
    Ergebnis e;
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        if (rest.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{rohr[0], POLLIN, 0};
        // A timed-out or interrupted poll loops back, and the deadline check above then kills the
        // child.
        if (::poll(&p, 1, static_cast<int>(rest.count())) <= 0) continue;
        char stueck[4096];
        const ssize_t n = ::read(rohr[0], stueck, sizeof stueck);
        if (n <= 0) break;
        e.ausgabe.append(stueck, static_cast<std::size_t>(n));
    }
    ::close(rohr[0]);
    int s = 0;
    ::waitpid(pid, &s, 0);
    // The blocking waitpid reaps the child in every case, including after SIGKILL.
    e.status = status_zahl(s);
    return e;
}

PipewireSitzung::PipewireSitzung() {
    pruefen_ob_alles_da_ist();
    // A shared build machine can starve the audio path for longer than its buffers last, and
    // the station then rightly drops the backlog. The test thread, and every thread and process
    // started from it afterwards, gets the head start that audio has on a quiet desktop; where
    // that is not allowed it runs as it is.
    errno = 0;
    // getpriority can return -1 as a valid value, so errno, cleared just before, tells success
    // apart. Only a successful setpriority records the old value for abbauen to restore.
    const int alt = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && ::setpriority(PRIO_PROCESS, 0, VORRANG_NICE) == 0) alte_prioritaet_ = alt;
    // pw-record and pw-play read and write their files inside the sound server's cycle; on a
    // busy disk a write that waits costs the recorder that cycle. In memory nothing waits.
    std::error_code egal;
    // /dev/shm is used only when it is a writable directory; otherwise the system's temporary
    // folder is used.
    const fs::path basis = ::access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", egal)
                               ? fs::path("/dev/shm")
                               : fs::temp_directory_path();
    std::string muster = (basis / "tolven-pipewire-XXXXXX").string();
    if (!::mkdtemp(muster.data())) throw std::runtime_error("PipeWire-Sitzung: kein temporärer Ordner");
    ordner_ = muster;
    laufzeit_ = ordner_ / "laufzeit";
    fs::create_directories(laufzeit_);
    // The runtime folder is made private to its owner, as the XDG runtime folder convention
    // requires.
    fs::permissions(laufzeit_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(ordner_ / "konfiguration" / "pipewire" / "pipewire.conf.d");
    // pipewire reads drop-in files from XDG_CONFIG_HOME/pipewire/pipewire.conf.d, so this file
    // adds the two devices.
    std::ofstream(ordner_ / "konfiguration" / "pipewire" / "pipewire.conf.d" / "tolven.conf") << GERAETE_CONF;
    fs::create_directories(ordner_ / "zustand");

    // Set before any daemon starts, so each one inherits the private folders and the bus address.
    umgebung_setzen();
    try {
        const fs::path bus = laufzeit_ / "bus";
        daemonen_.emplace_back(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                        "--address=unix:path=" + bus.string()},
                               ordner_ / "dbus.log");
        // Each daemon must have its socket in place before the next starts: pipewire needs the
        // bus, and wireplumber needs pipewire-0.
        warten_auf_datei(bus, "dbus-daemon", daemonen_.back());
        daemonen_.emplace_back(std::vector<std::string>{"pipewire"}, ordner_ / "pipewire.log");
        warten_auf_datei(laufzeit_ / "pipewire-0", "pipewire", daemonen_.back());
        daemonen_.emplace_back(std::vector<std::string>{"wireplumber"}, ordner_ / "wireplumber.log");
        // wireplumber creates no file to wait for, so it counts as ready once the defaults show in
        // pw-metadata.
        warten_auf_vorgaben();
    } catch (...) {
        // A destructor does not run for a constructor that throws, so whatever did start is torn
        // down here, and environment and priority are restored, before rethrowing.
        abbauen();
        throw;
    }
}

PipewireSitzung::~PipewireSitzung() { abbauen(); }

void PipewireSitzung::abbauen() noexcept {
    // Stopped in reverse order of start: wireplumber, then pipewire, then dbus-daemon.
    while (!daemonen_.empty()) {
        daemonen_.back().beenden(SIGTERM);
        daemonen_.pop_back();
    }
    umgebung_zuruecksetzen();
    if (alte_prioritaet_) ::setpriority(PRIO_PROCESS, 0, *alte_prioritaet_);
    alte_prioritaet_.reset();
    std::error_code egal;
    // Each step empties or resets its own state, so a second call to abbauen does nothing more.
    if (!ordner_.empty()) fs::remove_all(ordner_, egal);
    ordner_.clear();
}

// Collects every missing item into one message instead of stopping at the first.
void PipewireSitzung::pruefen_ob_alles_da_ist() const {
    std::string fehlt;
    for (const auto& b : PROGRAMME) {
        if (!im_pfad(b.programm))
            fehlt += std::string(fehlt.empty() ? "" : ", ") + b.programm + " (Debian-Paket " + b.paket + ")";
    }
    bool alsa = false;
    // Either of the two plug-in config locations is enough.
    for (const char* datei : ALSA_PIPEWIRE) alsa = alsa || fs::exists(datei);
    if (!alsa) fehlt += std::string(fehlt.empty() ? "" : ", ") + "das ALSA-Gerät pipewire (Debian-Paket pipewire-alsa)";
    if (!fehlt.empty()) {
        throw std::runtime_error("PipeWire-Sitzung kann nicht starten, es fehlt: " + fehlt +
                                 "; scripts/setup installiert alles");
    }
}

void PipewireSitzung::umgebung_setzen() {
    for (const char* name : UMGEBUNG) {
        const char* alt = std::getenv(name);
        // An absent variable is saved as nullopt, so restoring it unsets it rather than setting it
        // empty.
        alte_umgebung_[name] = alt ? std::optional<std::string>(alt) : std::nullopt;
    }
    ::setenv("XDG_RUNTIME_DIR", laufzeit_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (ordner_ / "konfiguration").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (ordner_ / "zustand").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (laufzeit_ / "bus").string()).c_str(), 1);
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    ::unsetenv("PIPEWIRE_REMOTE");
}

void PipewireSitzung::umgebung_zuruecksetzen() {
    for (const auto& [name, wert] : alte_umgebung_) {
        if (wert) {
            ::setenv(name.c_str(), wert->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    alte_umgebung_.clear();
}

std::string PipewireSitzung::protokolle() const {
    std::string aus;
    for (const char* name : {"dbus.log", "pipewire.log", "wireplumber.log"}) {
        // The last 8 lines of each log that exists, for attaching to error messages.
        if (fs::exists(ordner_ / name)) aus += std::string("  ") + name + ":\n" + letzte_zeilen(ordner_ / name, 8);
    }
    return aus;
}

void PipewireSitzung::warten_auf_datei(const fs::path& pfad, const char* wer, const Kind& kind) {
    const auto ende = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(pfad)) {
        // The const_cast is needed because laeuft may reap the child and cache its status.
        if (!const_cast<Kind&>(kind).laeuft()) {
            throw std::runtime_error(std::string("PipeWire-Sitzung: ") + wer + " hat sich beendet\n" + protokolle());
        }
        // Gives up after 10 s, or at once if the daemon has ended, with the logs attached.
        if (std::chrono::steady_clock::now() > ende) {
            throw std::runtime_error(std::string("PipeWire-Sitzung: ") + wer + " legt " + pfad.string() +
                                     " nicht an\n" + protokolle());
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Ready once wireplumber has made the virtual devices the defaults that "pipewire" means.
void PipewireSitzung::warten_auf_vorgaben() {
    const auto ende = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        // pw-metadata 0 prints the default metadata, and the searches match the key and value text
        // exactly.
        const auto e = ausfuehren({"pw-metadata", "0"}, 3s);
        const bool senke =
            e.ausgabe.find("default.audio.sink' value:'{\"name\":\"tolven_lautsprecher\"}") != std::string::npos;
        const bool quelle =
            e.ausgabe.find("default.audio.source' value:'{\"name\":\"tolven_mikrofon\"}") != std::string::npos;
        if (senke && quelle) return;
        // At this point daemonen_.back() is wireplumber.
        if (!daemonen_.back().laeuft()) {
            throw std::runtime_error("PipeWire-Sitzung: wireplumber hat sich beendet\n" + protokolle());
        }
        if (std::chrono::steady_clock::now() > ende) {
            throw std::runtime_error("PipeWire-Sitzung: wireplumber setzt die virtuellen Geräte nicht als Vorgabe\n" +
                                     e.ausgabe + protokolle());
        }
        std::this_thread::sleep_for(50ms);
    }
}

void PipewireSitzung::verbinden(const std::string& von, const std::string& nach) {
    const auto ende = std::chrono::steady_clock::now() + 5s;
    // pw-link fails while either port does not exist yet, so it is retried every 20 ms for up to 5
    // s.
    while (ausfuehren({"pw-link", von, nach}, 3s).status != 0) {
        if (std::chrono::steady_clock::now() > ende) {
            throw std::runtime_error("PipeWire-Sitzung: pw-link " + von + " " + nach + " gelingt nicht");
        }
        std::this_thread::sleep_for(20ms);
    }
}

Kind PipewireSitzung::mitschneiden(const fs::path& wav) {
    // The counter keeps node names unique within the session, for recorders and players alike.
    const std::string name = "tolven_mitschnitt_" + std::to_string(++zaehler_);
    // stream.capture.sink = true, together with the speaker as target, makes pw-record take the
    // sink's monitor, that is, what is played to the speaker.
    Kind k({"pw-record", "--target", LAUTSPRECHER, "-P", "{ node.name = " + name + " stream.capture.sink = true }",
            "--format", "s16", "--rate", std::to_string(SITZUNG_RATE_HZ), "--channels", "1", wav.string()},
           ordner_ / "pw-record.log");
    // Recording starts when wireplumber has linked the recorder to the monitor.
    const auto ende = std::chrono::steady_clock::now() + 5s;
    // The recorder counts as linked once pw-link -l lists one of its input ports.
    while (ausfuehren({"pw-link", "-l"}, 3s).ausgabe.find(name + ":input_") == std::string::npos) {
        if (std::chrono::steady_clock::now() > ende)
            throw std::runtime_error("PipeWire-Sitzung: pw-record wird nicht verbunden");
        std::this_thread::sleep_for(20ms);
    }
    return k;
}

Kind PipewireSitzung::zuspielen(std::span<const std::int16_t> pcm, bool auch_lautsprecher) {
    const std::string name = "tolven_zuspieler_" + std::to_string(++zaehler_);
    const fs::path wav = ordner_ / (name + ".wav");
    // pw-play may end before its last partial cycle has gone through: a quarter second of
    // silence after the samples keeps them whole.
    std::vector<std::int16_t> mit_auslauf(pcm.begin(), pcm.end());
    // SIGNAL_RATE_HZ / 4 zero samples make a quarter second at whatever rate the session uses.
    mit_auslauf.resize(pcm.size() + SITZUNG_RATE_HZ / 4, 0);
    wav_schreiben(wav, mit_auslauf);
    // Left unlinked by the session manager: a virtual source takes no playback on its own, and
    // an unlinked stream is not driven, so nothing is played before both links stand.
    Kind k({"pw-play", "-P", "{ node.name = " + name + " node.autoconnect = false }", wav.string()},
           ordner_ / "pw-play.log");
    // The port names follow the MONO position set for both devices in GERAETE_CONF.
    if (auch_lautsprecher) verbinden(name + ":output_MONO", std::string(LAUTSPRECHER) + ":playback_MONO");
    verbinden(name + ":output_MONO", std::string(MIKROFON) + ":input_MONO");
    return k;
}

// Scans the RIFF chunks from offset 12 for the data chunk; any other chunk is skipped by its
// length.
std::vector<std::int16_t> wav_lesen(const fs::path& wav) {
    std::ifstream ein(wav, std::ios::binary);
    std::string roh((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    if (roh.size() < 12 || roh.compare(0, 4, "RIFF") != 0 || roh.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error("keine WAV-Datei: " + wav.string());
    }
    auto u32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(roh[i]) |
                                          static_cast<unsigned char>(roh[i + 1]) << 8 |
                                          static_cast<unsigned char>(roh[i + 2]) << 16 |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(roh[i + 3])) << 24);
    };
    for (std::size_t i = 12; i + 8 <= roh.size();) {
        const std::uint32_t laenge = u32(i + 4);
        if (roh.compare(i, 4, "data") == 0) {
            // A recorder cut off before it could finish its header leaves the length open.
            const std::size_t n = std::min<std::size_t>(laenge, roh.size() - i - 8) / 2;
            std::vector<std::int16_t> pcm(n);
            std::memcpy(pcm.data(), roh.data() + i + 8, n * 2);
            return pcm;
        }
        // Chunks are padded to an even length. Example: a chunk of length 5 advances i by 8 + 5 +
        // 1 = 14.
        i += 8 + laenge + (laenge & 1);
    }
    throw std::runtime_error("WAV-Datei ohne Daten: " + wav.string());
}

void wav_schreiben(const fs::path& wav, std::span<const std::int16_t> pcm) {
    std::ofstream aus(wav, std::ios::binary);
    // Writes a 44-byte header: the RIFF size is 36 plus the data bytes, followed by a 16-byte fmt
    // chunk for 16-bit mono PCM.
    const auto daten = static_cast<std::uint32_t>(pcm.size() * 2);
    aus << "RIFF";
    le(aus, 36 + daten, 4);
    aus << "WAVEfmt ";
    le(aus, 16, 4);
    le(aus, 1, 2);  // PCM
    le(aus, 1, 2);  // mono
    le(aus, SITZUNG_RATE_HZ, 4);
    // The byte rate is the rate times 2 bytes per sample, and a block is 2 bytes.
    le(aus, SITZUNG_RATE_HZ * 2, 4);
    le(aus, 2, 2);
    le(aus, 16, 2);
    aus << "data";
    le(aus, daten, 4);
    // Each sample is written as its 16-bit two's-complement pattern, low byte first.
    for (const std::int16_t probe : pcm) le(aus, static_cast<std::uint16_t>(probe), 2);
    // Checked once at the end, so a failed open or any failed write shows up here.
    if (!aus) throw std::runtime_error("WAV-Datei lässt sich nicht schreiben: " + wav.string());
}

}  // namespace tolven::hilfen
