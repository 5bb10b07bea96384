#include "sprechstelle/einstellungen.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace tolven::sprechstelle {

namespace {

std::filesystem::path heim_ordner() {
#if defined(_WIN32)
    if (const char* profil = std::getenv("USERPROFILE"); profil && *profil) return profil;
#else
    if (const char* heim = std::getenv("HOME"); heim && *heim) return heim;
    if (const passwd* eintrag = ::getpwuid(::getuid()); eintrag && eintrag->pw_dir) return eintrag->pw_dir;
#endif
    return {};
}

int prozess_nummer() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

}  // namespace

const std::filesystem::path EINSTELLUNGEN = heim_ordner() / ".config" / "tolven" / "sprechstelle.json";

Einstellungen einstellungen_lesen(const std::filesystem::path& datei) {
    std::string text;
    try {
        std::ifstream ein(datei, std::ios::binary);
        if (!ein) return Einstellungen::object();
        text.assign(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
        if (ein.bad()) return Einstellungen::object();
    } catch (const std::exception&) {
        return Einstellungen::object();  // unreadable, say a folder in the file's place
    }
    // Invalid UTF-8 inside a string is a parse error here, just like broken JSON.
    Einstellungen d = Einstellungen::parse(text, nullptr, false);
    if (!d.is_object()) return Einstellungen::object();
    return d;
}

void einstellungen_schreiben(const Einstellungen& d, const std::filesystem::path& datei) {
    std::error_code fehler;
    std::filesystem::create_directories(datei.parent_path(), fehler);
    if (fehler) return;

    // The replacement lands where writing into the file would have gone: through a link (say
    // into a dotfiles folder), with the file's own permissions, and never over a file that
    // cannot be opened for writing.
    std::filesystem::path ziel = datei;
    std::optional<std::filesystem::perms> rechte;
    if (std::filesystem::exists(datei, fehler)) {
        ziel = std::filesystem::canonical(datei, fehler);
        if (fehler || !std::ofstream(ziel, std::ios::binary | std::ios::app)) return;
        rechte = std::filesystem::status(ziel, fehler).permissions();
        if (fehler) return;
    }

    const std::string text = d.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Written beside the file and renamed over it: a crash or a full disk in the middle of a
    // save leaves the old file whole instead of a truncated one.
    static std::atomic<unsigned> zaehler{0};
    std::filesystem::path neu = ziel;
    neu += ".neu-" + std::to_string(prozess_nummer()) + "-" + std::to_string(zaehler++);
    {
        std::ofstream aus(neu, std::ios::binary | std::ios::trunc);
        aus << text;
        aus.close();
        if (rechte) std::filesystem::permissions(neu, *rechte, fehler);
        if (!aus || fehler) {
            std::filesystem::remove(neu, fehler);
            return;
        }
    }
    std::filesystem::rename(neu, ziel, fehler);
    if (fehler) std::filesystem::remove(neu, fehler);
}

}  // namespace tolven::sprechstelle
