/*
 * Works out, once at start, what the client says about itself and which codecs it offers. OS and
 * the version form the keepalive text from klient_info. The registry's names pass through
 * codec_auswahl_bilden into CODEC_AUSWAHL, and start_codec picks the first selection from that
 * list. selbsttest tries to build each codec by name and prints what it found.
 */
#include "dovoderu/programm.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <ostream>

#include "stimme/codec.hpp"

#if !defined(_WIN32)
#include <sys/utsname.h>
#endif

namespace tolven::dovoderu {

namespace {

std::string os_bestimmen() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "mac";
#elif defined(__linux__)
    return "linux";
#else
    // Reached only on a platform none of the branches above names: the kernel's sysname,
    // lowercased, or "unbekannt" when uname fails.
    utsname name{};
    if (uname(&name) != 0) return "unbekannt";
    std::string kennung = name.sysname;
    // Each char goes through unsigned char, because std::tolower on a negative char value is
    // undefined.
    std::transform(kennung.begin(), kennung.end(), kennung.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return kennung;
#endif
}

// Takes both the std::array of string_view and a vector of std::string, comparing each element
// with == against the name; a linear search.
bool enthalten(const auto& liste, std::string_view name) {
    return std::find(liste.begin(), liste.end(), name) != liste.end();
}

}  // namespace

const std::string OS = os_bestimmen();

std::vector<std::uint8_t> klient_info() {
    std::string text = "ver=" + std::string(VERSION) + ";os=" + OS;
    return {text.begin(), text.end()};
}

std::vector<std::string> bekannte_codecs() {
    std::vector<std::string> namen;
    for (const auto& eintrag : stimme::NAMEN) namen.emplace_back(eintrag.name);
    return namen;
}

const std::vector<std::string> CODEC_AUSWAHL = codec_auswahl_bilden(bekannte_codecs());

// Example: known {"pcm", "codec2", "zeta", "opus", "alpha", "zeta"} gives {"opus", "pcm", "alpha",
// "zeta"}. codec2 is dropped as not offered, and the second "zeta" is dropped as already in rest.
std::vector<std::string> codec_auswahl_bilden(const std::vector<std::string>& bekannte) {
    std::vector<std::string> auswahl;
    for (std::string_view zuerst : {"opus", "pcm"})
        if (enthalten(bekannte, zuerst)) auswahl.emplace_back(zuerst);
    std::vector<std::string> rest;
    for (const auto& name : bekannte)
        if (!enthalten(auswahl, name) && !enthalten(NICHT_ANBIETEN, name) && !enthalten(rest, name))
            rest.push_back(name);
    std::sort(rest.begin(), rest.end());
    auswahl.insert(auswahl.end(), rest.begin(), rest.end());
    return auswahl;
}

std::string start_codec(const std::optional<std::string>& gespeichert,
                        const std::vector<std::string>& auswahl,
                        const std::vector<std::string>& bekannte) {
    // A saved name counts only if it is still offered. A saved "codec2", or one the registry no
    // longer has, falls through to the rules below.
    if (gespeichert && !enthalten(NICHT_ANBIETEN, *gespeichert) && enthalten(auswahl, *gespeichert))
        return *gespeichert;
    if (enthalten(bekannte, "opus")) return "opus";
    return auswahl.empty() ? std::string{} : auswahl.front();
}

std::string start_codec(const std::optional<std::string>& gespeichert) {
    return start_codec(gespeichert, CODEC_AUSWAHL, bekannte_codecs());
}

int selbsttest(std::ostream& aus) {
    std::string gebaut;
    // The codec built here is not kept; only whether building it throws matters.
    for (const char* name : {"pcm", "codec2", "opus"}) {
        try {
            stimme::codec_nach_namen(name);
            // Names are joined with single spaces and no leading space, e.g. "pcm opus" when
            // codec2 fails.
            gebaut += gebaut.empty() ? name : std::string(" ") + name;
        } catch (const std::exception& fehler) {
            aus << "codec " << name << " FEHLT: " << fehler.what() << "\n";
        } catch (...) {
            aus << "codec " << name << " FEHLT: unbekannter Fehler\n";
        }
    }
    aus << "selftest ok: " << gebaut << std::endl;
    return 0;
}

}  // namespace tolven::dovoderu
