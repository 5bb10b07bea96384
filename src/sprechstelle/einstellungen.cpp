#include "sprechstelle/einstellungen.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolven::sprechstelle {

namespace {

std::filesystem::path heim_ordner() {
#if defined(_WIN32)
    // Read wide: the narrow environment is in the ANSI code page, which cannot hold every
    // user's name (C:\Users\Jürgen, C:\Users\Анна).
    if (const wchar_t* profil = ::_wgetenv(L"USERPROFILE"); profil && *profil) return profil;
    const wchar_t* laufwerk = ::_wgetenv(L"HOMEDRIVE");
    const wchar_t* pfad = ::_wgetenv(L"HOMEPATH");
    if (laufwerk && *laufwerk && pfad && *pfad) return std::wstring(laufwerk) + pfad;
#else
    if (const char* heim = std::getenv("HOME"); heim && *heim) return heim;
    if (const passwd* eintrag = ::getpwuid(::getuid()); eintrag && eintrag->pw_dir)
        return eintrag->pw_dir;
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

// The file's bytes if it is a regular file of at most EINSTELLUNGEN_MAX_BYTE. It is judged by
// what was opened, not by its name, and opened without blocking: a FIFO in its place would hold
// the window before it ever appears, a link to /dev/zero or a huge file would eat the memory.
std::optional<std::string> inhalt(const std::filesystem::path& datei) {
    std::string text;
#if defined(_WIN32)
    std::error_code fehler;
    if (!std::filesystem::is_regular_file(datei, fehler) || fehler) return std::nullopt;
    std::ifstream ein(datei, std::ios::binary);
    if (!ein) return std::nullopt;
    char stueck[4096];
    while (text.size() <= EINSTELLUNGEN_MAX_BYTE && ein.read(stueck, sizeof stueck).gcount() > 0) {
        text.append(stueck, static_cast<std::size_t>(ein.gcount()));
    }
    if (ein.bad()) return std::nullopt;
#else
    const int fd = ::open(datei.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Schliessen {
        int fd;
        ~Schliessen() { ::close(fd); }
    } schliessen{fd};
    struct stat art {};
    if (::fstat(fd, &art) != 0 || !S_ISREG(art.st_mode) ||
        static_cast<std::uintmax_t>(art.st_size) > EINSTELLUNGEN_MAX_BYTE) {
        return std::nullopt;
    }
    char stueck[4096];
    // One byte beyond the limit tells a file that grew since fstat.
    while (text.size() <= EINSTELLUNGEN_MAX_BYTE) {
        const ssize_t n = ::read(fd, stueck, sizeof stueck);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(stueck, static_cast<std::size_t>(n));
    }
#endif
    if (text.size() > EINSTELLUNGEN_MAX_BYTE) return std::nullopt;
    return text;
}

// Where a path that names no existing file leads: through each link to the last target, or the
// path itself. Nothing for a loop of links.
std::optional<std::filesystem::path> verweis_ende(std::filesystem::path pfad) {
    for (int schritte = 0; schritte < 40; ++schritte) {
        std::error_code fehler;
        if (!std::filesystem::is_symlink(pfad, fehler)) return pfad;
        const auto weiter = std::filesystem::read_symlink(pfad, fehler);
        if (fehler) return std::nullopt;
        pfad = weiter.is_absolute() ? weiter : pfad.parent_path() / weiter;
    }
    return std::nullopt;
}

// How the window reads each of its keys: a text (a number is taken in its JSON form), a number,
// or a truth value (a number counts as well). A value that its reader cannot take is lost.
enum class Lesart { text, zahl, wahr };

struct Schluessel {
    std::string_view name;
    Lesart art;
};

constexpr Schluessel SCHLUESSEL[] = {
    {"server", Lesart::text},
    {"port", Lesart::text},
    {"ruf", Lesart::text},
    {"kanal", Lesart::text},
    {"codec", Lesart::text},
    {"mikrofon", Lesart::text},
    {"lautsprecher", Lesart::text},
    {"thema", Lesart::text},
    {"sprache", Lesart::text},
    {"roger_piep", Lesart::wahr},
    {"roger_lautstaerke", Lesart::zahl},
    {"roger_hz", Lesart::text},
    {"ansagen", Lesart::wahr},
};

bool lesbar(const Einstellungen& wert, Lesart art) {
    switch (art) {
        case Lesart::text: return wert.is_string() || wert.is_number();
        case Lesart::zahl: return wert.is_number();
        case Lesart::wahr: return wert.is_boolean() || wert.is_number();
    }
    return false;
}

bool nur_leerraum(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The file the path leads to, through any links; the path itself when it leads nowhere yet.
std::filesystem::path ziel_von(const std::filesystem::path& datei) {
    std::error_code fehler;
    auto ziel = std::filesystem::canonical(datei, fehler);
    return fehler ? datei : ziel;
}

std::filesystem::path kopie_name(const std::filesystem::path& ziel, int nummer) {
    std::filesystem::path name = ziel;
    name += nummer == 1 ? ".defekt" : ".defekt." + std::to_string(nummer);
    return name;
}

constexpr int KOPIEN_MAX = 99;

}  // namespace

const std::filesystem::path EINSTELLUNGEN =
    heim_ordner() / ".config" / "tolven" / "sprechstelle.json";

Einstellungen einstellungen_lesen(const std::filesystem::path& datei) {
    return einstellungen_befund(datei).werte;
}

Einstellungsbefund einstellungen_befund(const std::filesystem::path& datei) {
    Einstellungsbefund b;
    b.werte = Einstellungen::object();
    std::error_code fehler;
    const auto status = std::filesystem::status(datei, fehler);
    if (!std::filesystem::exists(status)) return b;
    if (std::filesystem::is_directory(status)) {
        b.sperre = datei.string() + " ist ein Ordner";
        return b;
    }
    if (!std::filesystem::is_regular_file(status)) {
        b.mangel = "keine gewöhnliche Datei";
        return b;
    }
    const std::optional<std::string> text = inhalt(datei);
    if (!text) {
        const auto groesse = std::filesystem::file_size(datei, fehler);
        b.mangel =
            !fehler && groesse > EINSTELLUNGEN_MAX_BYTE ? "größer als 1 MiB" : "nicht lesbar";
        b.aufbewahren = true;
        return b;
    }
    // An empty file holds nothing to lose.
    if (nur_leerraum(*text)) return b;
    // Invalid UTF-8 inside a string is a parse error here, just like broken JSON.
    Einstellungen d = Einstellungen::parse(*text, nullptr, false);
    if (d.is_discarded()) {
        b.mangel = "kein gültiges JSON in UTF-8";
        b.aufbewahren = true;
        return b;
    }
    if (!d.is_object()) {
        b.mangel = "kein JSON-Objekt";
        b.aufbewahren = true;
        return b;
    }
    for (const auto& [name, art] : SCHLUESSEL) {
        auto it = d.find(std::string(name));
        if (it != d.end() && !lesbar(*it, art)) {
            b.mangel = "\"" + std::string(name) + "\" hat einen falschen Typ";
            b.aufbewahren = true;
            break;
        }
    }
    b.werte = std::move(d);
    return b;
}

std::filesystem::path aufbewahrungs_name(const std::filesystem::path& datei) {
    const auto ziel = ziel_von(datei);
    for (int nummer = 1; nummer <= KOPIEN_MAX; ++nummer) {
        std::error_code fehler;
        const auto name = kopie_name(ziel, nummer);
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, fehler))) return name;
    }
    return kopie_name(ziel, KOPIEN_MAX + 1);
}

std::optional<std::filesystem::path> einstellungen_aufbewahren(const std::filesystem::path& datei) {
    const auto ziel = ziel_von(datei);
    for (int nummer = 1; nummer <= KOPIEN_MAX; ++nummer) {
        std::error_code fehler;
        const auto name = kopie_name(ziel, nummer);
        // Never over an earlier copy: that one holds what an earlier broken file held.
        if (std::filesystem::exists(std::filesystem::symlink_status(name, fehler))) continue;
        if (std::filesystem::copy_file(ziel, name, std::filesystem::copy_options::none, fehler))
            return name;
        if (fehler != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

std::string einstellungen_schreiben(const Einstellungen& d, const std::filesystem::path& datei) {
    std::error_code fehler;
    std::filesystem::create_directories(datei.parent_path(), fehler);
    if (fehler) return datei.parent_path().string() + " nicht anlegbar: " + fehler.message();

    // The replacement lands where writing into the file would have gone: through a link (say
    // into a dotfiles folder, also one whose file is not there yet), with the file's own
    // permissions, and never over a file that cannot be opened for writing.
    std::filesystem::path ziel = datei;
    std::optional<std::filesystem::perms> rechte;
    const std::string nicht_beschreibbar = datei.string() + " nicht beschreibbar";
    if (std::filesystem::exists(datei, fehler)) {
        ziel = std::filesystem::canonical(datei, fehler);
        if (fehler) return nicht_beschreibbar + ": " + fehler.message();
        if (std::filesystem::is_directory(ziel, fehler)) return datei.string() + " ist ein Ordner";
        if (!std::ofstream(ziel, std::ios::binary | std::ios::app)) return nicht_beschreibbar;
        rechte = std::filesystem::status(ziel, fehler).permissions();
        if (fehler) return nicht_beschreibbar + ": " + fehler.message();
    } else {
        const auto ende = verweis_ende(datei);
        if (!ende) return datei.string() + ": Verweise ohne Ende";
        ziel = *ende;
    }

    const std::string text =
        d.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Written beside the file and renamed over it: a crash or a full disk in the middle of a
    // save leaves the old file whole instead of a truncated one.
    static std::atomic<unsigned> zaehler{0};
    std::filesystem::path neu = ziel;
    neu += ".neu-" + std::to_string(prozess_nummer()) + "-" + std::to_string(zaehler++);
    {
        errno = 0;
        std::ofstream aus(neu, std::ios::binary | std::ios::trunc);
        if (!aus.is_open()) {
            const std::error_code grund(errno, std::generic_category());
            // A folder that takes no new file (a shared or managed one) while the file itself
            // may be written: saving in place is what is left, and it keeps the save. Not so
            // on a full disk, where cutting the old file would lose it.
            const bool verwehrt = errno == EACCES || errno == EPERM;
            if (rechte && verwehrt) {
                std::ofstream vor_ort(ziel, std::ios::binary | std::ios::trunc);
                vor_ort << text;
                vor_ort.close();
                if (vor_ort) return {};
            }
            return neu.parent_path().string() + " nimmt keine neue Datei: " + grund.message();
        }
        aus << text;
        aus.close();
        if (rechte) std::filesystem::permissions(neu, *rechte, fehler);
        if (!aus || fehler) {
            std::filesystem::remove(neu, fehler);
            return nicht_beschreibbar;
        }
    }
    std::filesystem::rename(neu, ziel, fehler);
    if (fehler) {
        const std::string grund = fehler.message();
        std::filesystem::remove(neu, fehler);
        return nicht_beschreibbar + ": " + grund;
    }
    return {};
}

std::string text_aus(const Einstellungen& d, std::string_view schluessel, std::string vorgabe) {
    auto it = d.find(std::string(schluessel));
    if (it == d.end()) return vorgabe;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return vorgabe;
}

int zahl_aus(const Einstellungen& d, std::string_view schluessel, int vorgabe) {
    auto it = d.find(std::string(schluessel));
    if (it == d.end() || !it->is_number()) return vorgabe;
    return static_cast<int>(std::clamp<double>(it->get<double>(), INT_MIN, INT_MAX));
}

bool wahr_aus(const Einstellungen& d, std::string_view schluessel, bool vorgabe) {
    auto it = d.find(std::string(schluessel));
    if (it == d.end()) return vorgabe;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return vorgabe;
}

}  // namespace tolven::sprechstelle
