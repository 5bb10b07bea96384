#include "sprechstelle/ton_alsa.hpp"
#include "sprechstelle/ton_alsa_intern.hpp"

#include "gemein/text.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef F_SETPIPE_SZ
#define F_SETPIPE_SZ 1031
#endif

namespace tolven::sprechstelle::alsa {

namespace {

constexpr std::string_view OFFERIERT[] = {"default", "pipewire", "pulse", "sysdefault", "plughw:"};

bool leer_zeichen(char c) { return LEERRAUM.find(c) != std::string_view::npos; }

std::string tonfehler_text(std::string_view werkzeug, const std::system_error& e) {
    return std::string(werkzeug) + " lässt sich nicht starten: " + e.code().message();
}

std::string startfehler_text(std::string_view rolle, const std::string& geraet, std::string grund) {
    return std::string(rolle) + " auf '" + geraet + "': " + grund;
}

// Keeps a write to a dead `aplay` from killing the program with SIGPIPE, without touching the
// process-wide disposition that the rest of the program (or Qt) may rely on: the signal is
// blocked for this thread only, and one that the write raises is taken back out of the pending
// set before the old mask returns. A SIGPIPE that was pending before is left where it was.
// This works because a broken-pipe SIGPIPE goes to the very thread that wrote.
class SigpipeSperre {
public:
    SigpipeSperre() {
        sigemptyset(&nur_sigpipe_);
        sigaddset(&nur_sigpipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &nur_sigpipe_, &alt_);
        sigset_t anhaengig;
        sigpending(&anhaengig);
        schon_anhaengig_ = sigismember(&anhaengig, SIGPIPE) == 1;
    }
    ~SigpipeSperre() {
        if (!schon_anhaengig_) {
            const timespec sofort{0, 0};
            while (sigtimedwait(&nur_sigpipe_, nullptr, &sofort) == -1 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &alt_, nullptr);
    }
    SigpipeSperre(const SigpipeSperre&) = delete;
    SigpipeSperre& operator=(const SigpipeSperre&) = delete;

private:
    sigset_t nur_sigpipe_;
    sigset_t alt_;
    bool schon_anhaengig_ = false;
};

// What the tool wrote on its error output until it ended. A child it left behind (a wrapper
// script's `sleep`) may hold that pipe open for as long as it lives: what came within
// NACHLAUF_S of the tool's end is what the operator gets, so the failure is reported and a
// disconnect is not held up. A tool that has not ended is given as long again to do so.
std::optional<std::string> fehlerausgabe(Kindprozess& kind, Fehlerleser& leser) {
    kind.warten(NACHLAUF_S);
    return leser.bis_zum_ende(NACHLAUF_S);
}

}  // namespace

std::vector<std::string> detail::argumente(std::string_view werkzeug, const std::string& geraet) {
    return {std::string(werkzeug),
            "-D",
            geraet,
            "-f",
            "S16_LE",
            "-c",
            "1",
            "-r",
            std::to_string(stimme::SR_STIMME),
            "-t",
            "raw",
            "-q",
            "--period-time=" + std::to_string(PERIODE_US),
            "--buffer-time=" + std::to_string(PUFFER_US)};
}

std::string detail::grund_text(const std::optional<std::string>& fehlerausgabe) {
    if (!fehlerausgabe) return "unbekannt";
    const std::string text = utf8_ersetzen(*fehlerausgabe);
    std::string zeile;
    bool luecke = false;
    for (char c : text) {
        if (leer_zeichen(c)) {
            luecke = true;
            continue;
        }
        if (luecke && !zeile.empty()) zeile.push_back(' ');
        luecke = false;
        zeile.push_back(c);
    }
    return zeile.empty() ? "ohne Meldung beendet" : zeile;
}

Aufnahme::Aufnahme(std::string geraet) : name_(std::move(geraet)) {
    try {
        kind_ = std::make_unique<Kindprozess>(detail::argumente("arecord", name_), Umleitung::erben,
                                              Umleitung::rohr, Umleitung::rohr);
    } catch (const std::system_error& e) {
        throw Tonfehler(tonfehler_text("arecord", e));
    }
    fehler_ = std::make_unique<Fehlerleser>(std::move(kind_->fehler));
    verworfen_zuruecksetzen();
    if (kind_->warten(ANLAUF_S)) throw Tonfehler(startfehler_text("Aufnahme", name_, grund()));
    abraeumen(0);
}

Aufnahme::~Aufnahme() { schliessen(); }

std::optional<Bytes> Aufnahme::rahmen() { return _voll_lesen(kind_->aus.get(), RAHMEN_BYTE); }

int Aufnahme::stau() {
    if constexpr (!UNIX_ROHRE) return 0;
    int wartend = 0;
    if (::ioctl(kind_->aus.get(), FIONREAD, &wartend) != 0 || wartend < 0) return 0;
    return wartend / static_cast<int>(RAHMEN_BYTE);
}

std::string Aufnahme::grund() { return detail::grund_text(fehlerausgabe(*kind_, *fehler_)); }

void Aufnahme::schliessen() { _prozess_beenden(kind_.get()); }

Wiedergabe::Wiedergabe(std::string geraet) : name_(std::move(geraet)) {
    try {
        kind_ = std::make_unique<Kindprozess>(detail::argumente("aplay", name_), Umleitung::rohr,
                                              Umleitung::erben, Umleitung::rohr);
    } catch (const std::system_error& e) {
        throw Tonfehler(tonfehler_text("aplay", e));
    }
    fehler_ = std::make_unique<Fehlerleser>(std::move(kind_->fehler));
    // A small pipe keeps a reserve from building up as lasting delay; a refusal is harmless.
    if constexpr (UNIX_ROHRE) ::fcntl(kind_->ein.get(), F_SETPIPE_SZ, PIPE_BYTE);
    if (kind_->warten(ANLAUF_S)) throw Tonfehler(startfehler_text("Wiedergabe", name_, grund()));
}

Wiedergabe::~Wiedergabe() { schliessen(); }

bool Wiedergabe::schreiben(std::span<const std::uint8_t> daten) {
    takt_.warten();
    SigpipeSperre sperre;
    while (!daten.empty()) {
        const ssize_t n = ::write(kind_->ein.get(), daten.data(), daten.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        daten = daten.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Wiedergabe::grund() { return detail::grund_text(fehlerausgabe(*kind_, *fehler_)); }

void Wiedergabe::schliessen() { _prozess_beenden(kind_.get()); }

Geraeteliste detail::geraeteliste_aus(std::string_view ausgabe) {
    struct Eintrag {
        std::string name, beschreibung;
        bool beschrieben = false;
    };
    std::vector<Eintrag> eintraege;
    while (!ausgabe.empty()) {
        const auto ende = ausgabe.find('\n');
        const std::string_view zeile = ausgabe.substr(0, ende);
        ausgabe.remove_prefix(ende == std::string_view::npos ? ausgabe.size() : ende + 1);
        if (getrimmt(zeile).empty()) continue;
        if (!leer_zeichen(zeile.front())) {
            eintraege.push_back({std::string(getrimmt(zeile)), {}, false});
        } else if (!eintraege.empty() && !eintraege.back().beschrieben) {
            eintraege.back().beschreibung = getrimmt(zeile);
            eintraege.back().beschrieben = true;
        }
    }
    Geraeteliste liste;
    for (auto& e : eintraege) {
        for (auto vorsilbe : OFFERIERT) {
            if (e.name.starts_with(vorsilbe)) {
                liste.emplace_back(std::move(e.name), std::move(e.beschreibung));
                break;
            }
        }
    }
    if (liste.empty()) liste.emplace_back("default", "Vorgabe");
    return liste;
}

Geraeteliste detail::geraete_mit_frist(bool aufnehmen, double grenze_s) {
    const auto ergebnis = ausfuehren({aufnehmen ? "arecord" : "aplay", "-L"}, grenze_s);
    if (!ergebnis) return {{"default", "Vorgabe (alsa-utils nicht gefunden)"}};
    return detail::geraeteliste_aus(utf8_ersetzen(ergebnis->ausgabe));
}

Geraeteliste geraete(bool aufnehmen) {
    return detail::geraete_mit_frist(aufnehmen, LISTE_GRENZE_S);
}

}  // namespace tolven::sprechstelle::alsa
