#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tolven::hilfen {

enum class Werkzeug { arecord, aplay };

// Puts the fake `arecord` and `aplay` first on PATH for as long as it lives, and steers them
// through environment variables that the tools inherit (TOLVEN_ARECORD_<KEY>, TOLVEN_APLAY_<KEY>).
// Set up the behaviour before the device is opened. One per test process at a time; it restores
// PATH, clears the variables and removes its files when it goes.
//
// The fakes check their argument list (anything but the device name wrong: exit 2), then
// arecord writes 320-byte frames every 20 ms whose samples all carry the frame's number
// (0, 1, 2, ...), and aplay takes 320 bytes every 20 ms. `-L` prints the listing given by `liste`.
class AlsaAttrappe {
public:
    AlsaAttrappe();
    ~AlsaAttrappe();
    AlsaAttrappe(const AlsaAttrappe&) = delete;
    AlsaAttrappe& operator=(const AlsaAttrappe&) = delete;

    // Print `meldung` on the error output and exit 1 at start.
    void fehler(Werkzeug w, std::string_view meldung);
    // Exit 1 after `rahmen` frames, printing `meldung` on the error output.
    void sterben_nach(Werkzeug w, int rahmen, std::string_view meldung = "");
    void term_ignorieren(Werkzeug w);
    // Frame period; 0 means arecord delivers nothing beyond its store and aplay takes all at once.
    void takt_ms(Werkzeug w, int ms);
    // arecord writes this many whole frames and `rest_byte` more bytes in one go, `nach_ms`
    // after it starts (so that they can arrive after the device has opened and drained).
    void vorrat(int rahmen, int rest_byte = 0, int nach_ms = 0);
    // arecord asks for a recording pipe of this size (to hold a large store at once).
    void rohr_byte(int byte);
    // Print this many KiB of underrun lines on the error output at start, before anything else.
    void laerm(Werkzeug w, int kib);
    // `-L` prints `text`; or never returns.
    void liste(Werkzeug w, std::string_view text);
    void liste_haengt(Werkzeug w);
    // PATH then holds neither tool (nor the real ones).
    void ohne_werkzeuge();
    // The tool is started through a wrapper script that leaves a child behind (sleeping 30 s)
    // which holds the tool's error output open after the tool has ended. The child is killed
    // when this object goes.
    void mit_nachlaeufer(Werkzeug w);
    pid_t nachlaeufer(Werkzeug w) const;

    // Everything aplay received, in order (starts recording on first call, so call before opening).
    std::filesystem::path mitschnitt_datei();
    std::vector<std::uint8_t> mitschnitt() const;
    // The argument list the tool was started with (starts recording on first call).
    void argv_mitschreiben(Werkzeug w);
    std::vector<std::string> argv(Werkzeug w) const;
    void pid_mitschreiben(Werkzeug w);
    pid_t pid(Werkzeug w) const;

    // Any other variable, for what the helpers above do not cover.
    static void setzen(Werkzeug w, std::string_view schluessel, std::string_view wert);
    // A scratch folder for this test, removed with the object.
    const std::filesystem::path& ordner() const { return tmp_; }
    // Where the fake tools are.
    static std::filesystem::path werkzeug_ordner();

private:
    std::filesystem::path datei(Werkzeug w, std::string_view name) const;

    std::string alter_pfad_;
    bool hatte_pfad_ = false;
    std::filesystem::path tmp_;
};

}  // namespace tolven::hilfen
