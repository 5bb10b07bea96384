#pragma once

// Debian's Chromium, headless, in a profile of its own that is removed afterwards, driven
// through the DevTools protocol on a pipe (no port, no other browser's state). One tab.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tolven::pruefung {

class Chromium {
public:
    Chromium();
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // A DevTools command to the tab; its result, or std::runtime_error with the error.
    nlohmann::json befehl(const std::string& methode, const nlohmann::json& werte = nlohmann::json::object(),
                          std::chrono::milliseconds frist = std::chrono::seconds(20));

    void oeffnen(const std::string& url);
    // The value of a script expression (promises are awaited).
    nlohmann::json auswerten(const std::string& ausdruck);
    // Waits until the expression is true; looks again on every change to the page.
    bool warten_bis(const std::string& bedingung, std::chrono::milliseconds frist = std::chrono::seconds(10));
    // Light or dark, as the system's preference the page sees; the view's size.
    void farbschema(bool dunkel);
    void fenster(int breite, int hoehe, bool telefon);
    // A PNG of the whole page.
    void bildschirmfoto(const std::filesystem::path& datei);

private:
    nlohmann::json _senden(const nlohmann::json& nachricht, std::chrono::milliseconds frist);

    pid_t pid_ = -1;
    int schreiben_ = -1;  // our end of the browser's fd 3
    int lesen_ = -1;      // our end of its fd 4
    std::string gelesen_;
    int naechste_id_ = 1;
    std::string sitzung_;
    std::filesystem::path profil_;
};

}  // namespace tolven::pruefung
