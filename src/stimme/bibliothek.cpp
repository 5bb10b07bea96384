/*
 * Loads native libraries at run time and finds the file to load for the running system. Bibliothek
 * opens a loader handle in its constructor, closes it in its destructor and resolves functions by
 * name on demand. Each loader failure becomes a Ladefehler whose text, and whose reason, is the
 * loader's own message. erste_ladbare tries paths in order. _lib_pfad chains datei_fuer,
 * bundle_ordner, programm_ordner and lib_waehlen to turn one name per system into the path handed
 * to the loader.
 */
#include "stimme/bibliothek.hpp"

#include "stimme/lader.hpp"

#include <system_error>
#include <utility>

namespace tolven::stimme {
namespace {

// u8string yields the path's UTF-8 bytes whatever the narrow encoding of the platform, so the
// result can be turned back by aus_utf8.
std::string als_utf8(const std::filesystem::path& pfad) {
    const auto u8 = pfad.u8string();
    return {u8.begin(), u8.end()};
}

std::filesystem::path aus_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

Ladefehler::Ladefehler(const std::string& text, std::string pfad, std::string grund)
    : std::runtime_error(text), pfad_(std::move(pfad)), grund_(std::move(grund)) {}

Bibliothek::Bibliothek(const std::string& pfad) : pfad_(pfad) {
    std::string grund;
    handle_ = lader::oeffnen(pfad, grund);
    // The loader's message serves both as what() and as grund(), next to the path that was asked
    // for.
    if (!handle_) throw Ladefehler(grund, pfad, grund);
}

// Runs only after a constructor that did not throw, so handle_ is always an open handle here.
Bibliothek::~Bibliothek() { lader::schliessen(handle_); }

void* Bibliothek::_adresse(const char* name) const {
    std::string grund;
    void* adresse = lader::adresse(handle_, name, grund);
    if (!adresse) throw Ladefehler(grund, pfad_, grund);
    return adresse;
}

std::unique_ptr<Bibliothek> erste_ladbare(const std::vector<std::string>& pfade) {
    std::optional<Ladefehler> erster;
    for (const auto& pfad : pfade) {
        try {
            return std::make_unique<Bibliothek>(pfad);
        } catch (const Ladefehler& fehler) {
            // Only the first failure is kept. With the paths a.so and b.so both failing, the error
            // for a.so is thrown.
            if (!erster) erster = fehler;
        }
    }
    if (erster) throw *erster;
    // Reached only when the list of paths is empty.
    throw Ladefehler("keine Bibliothek angegeben", "", "keine Bibliothek angegeben");
}

std::string_view datei_fuer(System system, std::string_view win_name, std::string_view linux_name,
                            std::optional<std::string_view> mac_name) {
    switch (system) {
        case System::windows: return win_name;
        // A macOS build without its own name loads the Linux file name.
        case System::macos: return mac_name.value_or(linux_name);
        case System::andere: break;
    }
    // System::andere ends up here, as does any value the switch does not name.
    return linux_name;
}

std::vector<std::filesystem::path> lib_kandidaten(
    std::string_view datei, const std::optional<std::filesystem::path>& bundle,
    const std::optional<std::filesystem::path>& programm) {
    const auto name = aus_utf8(std::string(datei));
    std::vector<std::filesystem::path> kandidaten;
    if (bundle) kandidaten.push_back(*bundle / name);
    if (programm) kandidaten.push_back(*programm / name);
    kandidaten.push_back(name);
    return kandidaten;
}

std::string lib_waehlen(std::string_view datei, const std::optional<std::filesystem::path>& bundle,
                        const std::optional<std::filesystem::path>& programm) {
    auto kandidaten = lib_kandidaten(datei, bundle, programm);
    // The bare name is left to the loader's search path, never looked up in the
    // current directory.
    kandidaten.pop_back();
    for (const auto& kandidat : kandidaten) {
        // With an error_code, a path that cannot be examined counts as missing instead of
        // throwing.
        std::error_code fehler;
        if (std::filesystem::exists(kandidat, fehler)) return als_utf8(kandidat);
    }
    return std::string(datei);
}

std::optional<std::filesystem::path> programm_ordner() { return lader::programm_ordner(); }

std::optional<std::filesystem::path> bundle_ordner() {
    if constexpr (DIESES_SYSTEM != System::macos) return std::nullopt;
    const auto programm = programm_ordner();
    // An executable in X.app/Contents/MacOS gives X.app/Contents/Frameworks. Any other layout has
    // no bundle folder.
    if (!programm || programm->filename() != "MacOS" ||
        programm->parent_path().filename() != "Contents") {
        return std::nullopt;
    }
    return programm->parent_path() / "Frameworks";
}

std::string _lib_pfad(std::string_view win_name, std::string_view linux_name,
                      std::optional<std::string_view> mac_name) {
    return lib_waehlen(datei_fuer(DIESES_SYSTEM, win_name, linux_name, mac_name), bundle_ordner(),
                       programm_ordner());
}

}  // namespace tolven::stimme
