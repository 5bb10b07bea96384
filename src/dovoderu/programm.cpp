#include "dovoderu/programm.hpp"

#include <algorithm>
#include <cctype>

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
    utsname name{};
    if (uname(&name) != 0) return "unbekannt";
    std::string kennung = name.sysname;
    std::transform(kennung.begin(), kennung.end(), kennung.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return kennung;
#endif
}

bool enthalten(const auto& liste, std::string_view name) {
    return std::find(liste.begin(), liste.end(), name) != liste.end();
}

}  // namespace

const std::string OS = os_bestimmen();

std::vector<std::uint8_t> klient_info() {
    std::string text = "ver=" + std::string(VERSION) + ";os=" + OS;
    return {text.begin(), text.end()};
}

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
    if (gespeichert && !enthalten(NICHT_ANBIETEN, *gespeichert) && enthalten(auswahl, *gespeichert))
        return *gespeichert;
    if (enthalten(bekannte, "opus")) return "opus";
    return auswahl.empty() ? std::string{} : auswahl.front();
}

}  // namespace tolven::dovoderu
