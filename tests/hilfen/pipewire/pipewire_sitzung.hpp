#pragma once

// A private PipeWire session for tests that go through a real sound server: its own D-Bus
// session bus, pipewire and wireplumber in a temporary runtime folder, with a virtual speaker
// (sink `tolven_lautsprecher`) and a virtual microphone (source `tolven_mikrofon`), which
// wireplumber makes the defaults. While the object lives, XDG_RUNTIME_DIR and the D-Bus address
// point at it, so `arecord -D pipewire` and `aplay -D pipewire` started by the test or by the
// program under test reach it.
//
//     tolven::hilfen::PipewireSitzung pw;            // throws, saying what is missing
//     auto mitschnitt = pw.mitschneiden(pfad);       // what the speaker plays, to a WAV file
//     pw.zuspielen(probe).warten(5s);                // speech into the microphone
//     mitschnitt.beenden();
//     auto gehoert = tolven::hilfen::wav_lesen(pfad);
//
// The constructing thread runs at nice -10 while the session lives (where allowed), and so do
// the threads and processes it starts meanwhile. Everything it starts it ends again, by process
// id, when it goes. It is not skipped where the
// sound server cannot start: the constructor throws std::runtime_error naming what is missing.
//
// CMake target: tolven_pipewire_sitzung.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tolven::hilfen {

// Rate of the fixture's WAV files: the station's own 8 kHz, mono, 16 bit.
inline constexpr int SITZUNG_RATE_HZ = 8000;

// One child process, found on PATH, its output appended to a log file. Ended with the object.
class Kind {
public:
    Kind(const std::vector<std::string>& argv, const std::filesystem::path& protokoll);
    ~Kind();
    Kind(Kind&& anderes) noexcept;
    Kind& operator=(Kind&&) = delete;
    Kind(const Kind&) = delete;

    pid_t pid() const { return pid_; }
    // Waits up to `frist` for the end: its exit status (128 + signal when killed), or nothing.
    std::optional<int> warten(std::chrono::milliseconds frist);
    // Sends `signal`, waits up to 2 s, then kills; the exit status.
    int beenden(int signal);
    bool laeuft();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end, at most `frist` (then it is killed): exit status and standard output.
struct Ergebnis {
    int status = -1;
    std::string ausgabe;
};
Ergebnis ausfuehren(const std::vector<std::string>& argv, std::chrono::milliseconds frist);

class PipewireSitzung {
public:
    PipewireSitzung();
    ~PipewireSitzung();
    PipewireSitzung(const PipewireSitzung&) = delete;
    PipewireSitzung& operator=(const PipewireSitzung&) = delete;

    // Records the speaker's monitor to a WAV file (8 kHz, mono, 16 bit) from the moment the
    // recorder is linked. End it with beenden(SIGINT), which completes the file.
    Kind mitschneiden(const std::filesystem::path& wav);

    // Plays 8 kHz samples into the virtual microphone, starting once linked; also straight into
    // the speaker when `auch_lautsprecher` is true, as a reference on the same time line.
    Kind zuspielen(std::span<const std::int16_t> pcm, bool auch_lautsprecher = false);

    // A scratch folder removed with the session.
    const std::filesystem::path& ordner() const { return ordner_; }
    // The last lines of the daemons' logs, for failure messages.
    std::string protokolle() const;

private:
    void pruefen_ob_alles_da_ist() const;
    void abbauen() noexcept;
    void umgebung_setzen();
    void umgebung_zuruecksetzen();
    void warten_auf_datei(const std::filesystem::path& pfad, const char* wer, const Kind& kind);
    void warten_auf_vorgaben();
    void verbinden(const std::string& von, const std::string& nach);

    std::filesystem::path ordner_;
    std::filesystem::path laufzeit_;
    std::map<std::string, std::optional<std::string>> alte_umgebung_;
    std::vector<Kind> daemonen_;  // started in order, ended in reverse
    std::optional<int> alte_prioritaet_;
    int zaehler_ = 0;
};

std::vector<std::int16_t> wav_lesen(const std::filesystem::path& wav);
void wav_schreiben(const std::filesystem::path& wav, std::span<const std::int16_t> pcm);

}  // namespace tolven::hilfen
