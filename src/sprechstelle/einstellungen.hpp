#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolven::sprechstelle {

// The settings record: a JSON object whose members keep the order they were given in.
using Einstellungen = nlohmann::ordered_json;

// The reflector a fresh installation is set up for: a local one, where a new station is first
// tried.
inline constexpr std::string_view REFLEKTOR_VORGABE = "127.0.0.1";

// ~/.config/tolven/sprechstelle.json, worked out once when the program starts.
extern const std::filesystem::path EINSTELLUNGEN;

// A settings file is a few hundred bytes; anything larger is not one.
inline constexpr std::uintmax_t EINSTELLUNGEN_MAX_BYTE = 1024 * 1024;

// The record in the file; an empty record when there is no usable file (also when it is not a
// regular file or larger than EINSTELLUNGEN_MAX_BYTE). Never fails.
Einstellungen einstellungen_lesen(const std::filesystem::path& datei = EINSTELLUNGEN);

// What reading found, for a window that tells its operator when the file did not serve.
struct Einstellungsbefund {
    // What einstellungen_lesen gives.
    Einstellungen werte;
    // Why a file that is there could not be taken whole (not JSON, not an object, a value of
    // the wrong type, too large); empty when it could, and when there is none.
    std::string mangel;
    // The file holds what the operator wrote and must be kept before it is saved over.
    bool aufbewahren = false;
    // Why nothing can ever be saved at this path (a folder in its place); empty otherwise.
    std::string sperre;
};
Einstellungsbefund einstellungen_befund(const std::filesystem::path& datei = EINSTELLUNGEN);

// Copies the file beside its target as "<name>.defekt", or "<name>.defekt.2" and up when that is
// taken, so that no earlier copy is overwritten. The copy's path, or nothing when none could be
// made.
std::optional<std::filesystem::path> einstellungen_aufbewahren(
    const std::filesystem::path& datei = EINSTELLUNGEN);

// The name the next copy would get, for telling the operator beforehand.
std::filesystem::path aufbewahrungs_name(const std::filesystem::path& datei = EINSTELLUNGEN);

// Replaces the file with `d`, one member per line, through a link to its target (also when the
// target is not there yet). A save that fails part way leaves the old file as it was, except in
// a folder that takes no new file, where the file is written in place. Returns why the save
// failed, empty when it went through.
std::string einstellungen_schreiben(const Einstellungen& d,
                                    const std::filesystem::path& datei = EINSTELLUNGEN);

// Typed reading of one member. The file may have been edited by hand, so a member of the
// wrong type gives `vorgabe` like a missing one.
// A text, or a number in its JSON form ("41000").
std::string text_aus(const Einstellungen& d, std::string_view schluessel, std::string vorgabe);
// A number, truncated to a whole number and held within int.
int zahl_aus(const Einstellungen& d, std::string_view schluessel, int vorgabe);
// A truth value, or a number (anything but 0 is true).
bool wahr_aus(const Einstellungen& d, std::string_view schluessel, bool vorgabe);

}  // namespace tolven::sprechstelle
