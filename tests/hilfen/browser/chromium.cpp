/*
 * Starts a headless Chromium with a throwaway profile and talks to it over the DevTools pipe. Each
 * message is a JSON text ended by a NUL byte, written to the browser's fd 3 and read back from its
 * fd 4. The constructor opens a tab and attaches to it in flattened mode, keeping the session id
 * that befehl adds to every later command. _senden is the one place that writes a command and
 * waits for the reply with the same id, buffering partial reads and discarding the events in
 * between. The page helpers are thin wrappers over befehl; the destructor asks the browser to
 * close, then reaps it or kills it.
 */
#include "browser/chromium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tolven::pruefung {

namespace {

using namespace std::chrono_literals;

// Decodes Base64 and skips any character outside the alphabet, including the = padding, so padding
// simply ends the output. Each character adds 6 bits, and whenever 8 or more are held the top 8
// become a byte. Example: "TWE=" gives a byte after its second and third characters, two bytes in
// all.
std::string base64_lesen(const std::string& text) {
    std::array<int, 256> wert{};
    wert.fill(-1);
    const std::string zeichen = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < zeichen.size(); ++i) wert[static_cast<unsigned char>(zeichen[i])] = static_cast<int>(i);
    std::string aus;
    int puffer = 0, bits = 0;
    for (unsigned char z : text) {
        if (wert[z] < 0) continue;
        puffer = (puffer << 6) | wert[z];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            aus.push_back(static_cast<char>((puffer >> bits) & 0xFF));
        }
    }
    return aus;
}

}  // namespace

Chromium::Chromium() {
    // mkdtemp fills in the XXXXXX of this writable array in place.
    char vorlage[] = "/tmp/tolven-chromium-XXXXXX";
    if (!::mkdtemp(vorlage)) throw std::runtime_error("mkdtemp");
    profil_ = vorlage;

    int befehle[2], antworten[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions below give it
    // fresh copies on fds 3 and 4, and those do not carry the flag.
    if (::pipe2(befehle, O_CLOEXEC) != 0 || ::pipe2(antworten, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, befehle[0], 3);
    posix_spawn_file_actions_adddup2(&aktionen, antworten[1], 4);
    // Its chatter on standard error says nothing the test needs.
    posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argumente = {"/usr/bin/chromium",
                                          "--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--disable-quic",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-extensions",
                                          "--hide-scrollbars",
                                          "--user-data-dir=" + profil_.string(),
                                          "--remote-debugging-pipe",
                                          "about:blank"};
    std::vector<char*> argv;
    for (auto& a : argumente) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure through its return value, not through errno. argv[0] is a full
    // path because posix_spawn does not search PATH.
    const int fehler = posix_spawn(&pid_, argv[0], &aktionen, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(befehle[0]);
    ::close(antworten[1]);
    // Only our two ends are kept. The child's copies were closed above, so when the browser exits,
    // a read on lesen_ returns end of file instead of blocking.
    schreiben_ = befehle[1];
    lesen_ = antworten[0];
    if (fehler != 0) throw std::runtime_error("chromium startet nicht");

    // This is the first exchange, so its 30 s also cover the browser's start-up.
    const auto ziel =
        _senden({{"id", naechste_id_++}, {"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}}, 30s);
    // flatten: true lets later commands name the session through a sessionId field, without
    // wrapping them in another message.
    const auto bindung = _senden({{"id", naechste_id_++},
                                  {"method", "Target.attachToTarget"},
                                  {"params", {{"targetId", ziel.at("targetId")}, {"flatten", true}}}},
                                 20s);
    sitzung_ = bindung.at("sessionId").get<std::string>();
    // Goes through befehl, so it already carries the session id.
    befehl("Page.enable");
}

Chromium::~Chromium() {
    // A failed polite close is ignored, because the process is reaped or killed below in any case.
    try {
        _senden({{"id", naechste_id_++}, {"method", "Browser.close"}}, 3s);
    } catch (...) {}
    ::close(schreiben_);
    ::close(lesen_);
    int status = 0;
    bool fertig = false;
    // Polls up to 300 times at 10 ms intervals, about 3 s, before falling back to SIGKILL and a
    // blocking wait.
    for (int i = 0; i < 300 && !fertig; ++i) {
        fertig = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!fertig) std::this_thread::sleep_for(10ms);
    }
    if (!fertig) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    std::error_code egal;
    std::filesystem::remove_all(profil_, egal);
}

nlohmann::json Chromium::_senden(const nlohmann::json& nachricht, std::chrono::milliseconds frist) {
    // The NUL byte ends each message on the DevTools pipe.
    const std::string text = nachricht.dump() + '\0';
    // Loops until every byte is written, because write may take only part of the text.
    for (std::size_t weg = 0; weg < text.size();) {
        const ssize_t n = ::write(schreiben_, text.data() + weg, text.size() - weg);
        if (n <= 0) throw std::runtime_error("DevTools-Pipe zu");
        weg += static_cast<std::size_t>(n);
    }
    const int id = nachricht.at("id").get<int>();
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        // First handles every complete message already buffered, since an earlier call may have
        // read past its own reply. Partial text stays in gelesen_ for the next round.
        for (auto null = gelesen_.find('\0'); null != std::string::npos; null = gelesen_.find('\0')) {
            const auto antwort = nlohmann::json::parse(gelesen_.substr(0, null));
            gelesen_.erase(0, null + 1);
            if (!antwort.contains("id") || antwort.at("id").get<int>() != id) continue;  // events, other answers
            if (antwort.contains("error")) throw std::runtime_error(antwort.at("error").dump());
            // A reply without a result field becomes an empty object.
            return antwort.value("result", nlohmann::json::object());
        }
        // The remaining time is worked out again each round, so frist bounds the whole wait and
        // not each read.
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        pollfd p{lesen_, POLLIN, 0};
        if (rest.count() <= 0 || ::poll(&p, 1, static_cast<int>(rest.count())) <= 0)
            throw std::runtime_error("keine Antwort von chromium auf " + nachricht.at("method").get<std::string>());
        char puffer[65536];
        const ssize_t n = ::read(lesen_, puffer, sizeof puffer);
        // A read of zero bytes means the browser closed its end of the pipe.
        if (n <= 0) throw std::runtime_error("chromium ist beendet");
        gelesen_.append(puffer, static_cast<std::size_t>(n));
    }
}

nlohmann::json Chromium::befehl(const std::string& methode, const nlohmann::json& werte,
                                std::chrono::milliseconds frist) {
    // Every tab command carries the session id obtained in the constructor.
    return _senden({{"id", naechste_id_++}, {"method", methode}, {"params", werte}, {"sessionId", sitzung_}}, frist);
}

void Chromium::oeffnen(const std::string& url) {
    befehl("Page.navigate", {{"url", url}});
    // Page.navigate returns before the page has loaded; the wait for readyState gives the load up
    // to warten_bis's default of 10 s.
    if (!warten_bis("document.readyState === 'complete'")) throw std::runtime_error("Seite lädt nicht: " + url);
}

nlohmann::json Chromium::auswerten(const std::string& ausdruck) {
    const auto r =
        befehl("Runtime.evaluate", {{"expression", ausdruck}, {"awaitPromise", true}, {"returnByValue", true}});
    // A script that throws comes back as a result with exceptionDetails, not as a protocol error,
    // so it has to be checked here.
    if (r.contains("exceptionDetails")) throw std::runtime_error("Skriptfehler: " + r.at("exceptionDetails").dump());
    // returnByValue puts the value under result.value; an undefined result has no value field and
    // yields null.
    return r.at("result").value("value", nlohmann::json());
}

bool Chromium::warten_bis(const std::string& bedingung, std::chrono::milliseconds frist) {
    // The promise resolves true as soon as the condition holds. It checks once at the start, again
    // on every DOM mutation and every readystatechange, and one last time when frist runs out. A
    // condition that throws counts as false. The bedingung text is spliced in as it stands, so it
    // must be a valid expression.
    const std::string ausdruck =
        "new Promise(fertig => {"
        "  const pruefen = () => { try { return !!(" +
        bedingung +
        "); } catch (e) { return false; } };"
        "  if (pruefen()) { fertig(true); return; }"
        "  const beobachter = new MutationObserver(() => {"
        "    if (pruefen()) { beobachter.disconnect(); fertig(true); } });"
        "  beobachter.observe(document, {subtree: true, childList: true, characterData: true, attributes: true});"
        "  document.addEventListener('readystatechange', () => { if (pruefen()) fertig(true); });"
        "  setTimeout(() => { beobachter.disconnect(); fertig(pruefen()); }, " +
        std::to_string(frist.count()) +
        ");"
        "})";
    // The command's own timeout is frist plus 10 s, so the page's timer settles before _senden
    // gives up. A reply with no value reads as false.
    return befehl("Runtime.evaluate", {{"expression", ausdruck}, {"awaitPromise", true}, {"returnByValue", true}},
                  frist + 10s)
        .at("result")
        .value("value", false);
}

void Chromium::farbschema(bool dunkel) {
    befehl("Emulation.setEmulatedMedia",
           {{"features",
             nlohmann::json::array({{{"name", "prefers-color-scheme"}, {"value", dunkel ? "dark" : "light"}}})}});
}

void Chromium::fenster(int breite, int hoehe, bool telefon) {
    // The phone mode uses a scale factor of 2, otherwise 1.
    befehl("Emulation.setDeviceMetricsOverride",
           {{"width", breite}, {"height", hoehe}, {"deviceScaleFactor", telefon ? 2 : 1}, {"mobile", telefon}});
}

void Chromium::bildschirmfoto(const std::filesystem::path& datei) {
    // captureBeyondViewport takes the whole page, not just the visible view.
    const auto r = befehl("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
    std::filesystem::create_directories(datei.parent_path());
    std::ofstream aus(datei, std::ios::binary);
    // The PNG arrives Base64-encoded in the data field and is written out as raw bytes.
    const std::string png = base64_lesen(r.at("data").get<std::string>());
    aus.write(png.data(), static_cast<std::streamsize>(png.size()));
}

}  // namespace tolven::pruefung
