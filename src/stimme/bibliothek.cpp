#include "stimme/bibliothek.hpp"

#include <array>
#include <cstdint>
#include <system_error>

#if defined(_WIN32)
// The handful of Win32 calls we need, declared here so that this file does not
// depend on the Windows headers.
extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* datei);
__declspec(dllimport) void* __stdcall GetProcAddress(void* modul, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* modul);
__declspec(dllimport) unsigned long __stdcall GetLastError();
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* modul, wchar_t* puffer,
                                                                 unsigned long groesse);
}
#else
#include <dlfcn.h>
#endif

#if defined(__APPLE__)
extern "C" int _NSGetExecutablePath(char* puffer, std::uint32_t* groesse);
#endif

namespace tolven::stimme {
namespace {

std::string als_utf8(const std::filesystem::path& pfad) {
    const auto u8 = pfad.u8string();
    return {u8.begin(), u8.end()};
}

std::filesystem::path aus_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

#if defined(_WIN32)
std::string letzter_fehler() {
    return "WinError " + std::to_string(GetLastError());
}
#else
std::string letzter_fehler() {
    const char* text = dlerror();
    return text ? text : "unbekannter Fehler des Laders";
}
#endif

}  // namespace

Ladefehler::Ladefehler(const std::string& text, std::string pfad, std::string grund)
    : std::runtime_error(text), _pfad(std::move(pfad)), _grund(std::move(grund)) {}

Bibliothek::Bibliothek(const std::string& pfad) : _pfad(pfad) {
#if defined(_WIN32)
    _handle = LoadLibraryW(aus_utf8(pfad).c_str());
#else
    _handle = dlopen(pfad.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!_handle) {
        auto grund = letzter_fehler();
        throw Ladefehler(grund, pfad, grund);
    }
}

Bibliothek::~Bibliothek() {
#if defined(_WIN32)
    FreeLibrary(_handle);
#else
    dlclose(_handle);
#endif
}

void* Bibliothek::_adresse(const char* name) const {
#if defined(_WIN32)
    void* adresse = GetProcAddress(_handle, name);
#else
    dlerror();
    void* adresse = dlsym(_handle, name);
#endif
    if (!adresse) {
        auto grund = letzter_fehler();
        throw Ladefehler(grund, _pfad, grund);
    }
    return adresse;
}

std::unique_ptr<Bibliothek> erste_ladbare(const std::vector<std::string>& pfade) {
    std::optional<Ladefehler> erster;
    for (const auto& pfad : pfade) {
        try {
            return std::make_unique<Bibliothek>(pfad);
        } catch (const Ladefehler& fehler) {
            if (!erster) erster = fehler;
        }
    }
    if (erster) throw *erster;
    throw Ladefehler("keine Bibliothek angegeben", "", "keine Bibliothek angegeben");
}

std::string_view datei_fuer(System system, std::string_view win_name, std::string_view linux_name,
                            std::optional<std::string_view> mac_name) {
    switch (system) {
        case System::windows:
            return win_name;
        case System::macos:
            return mac_name.value_or(linux_name);
        case System::andere:
            break;
    }
    return linux_name;
}

std::vector<std::filesystem::path> lib_kandidaten(std::string_view datei,
                                                  const std::optional<std::filesystem::path>& bundle,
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
        std::error_code fehler;
        if (std::filesystem::exists(kandidat, fehler)) return als_utf8(kandidat);
    }
    return std::string(datei);
}

std::optional<std::filesystem::path> programm_ordner() {
#if defined(_WIN32)
    std::array<wchar_t, 32768> puffer{};
    const auto laenge = GetModuleFileNameW(nullptr, puffer.data(), static_cast<unsigned long>(puffer.size()));
    if (laenge == 0 || laenge >= puffer.size()) return std::nullopt;
    return std::filesystem::path(std::wstring(puffer.data(), laenge)).parent_path();
#elif defined(__APPLE__)
    std::array<char, 4096> puffer{};
    auto groesse = static_cast<std::uint32_t>(puffer.size());
    if (_NSGetExecutablePath(puffer.data(), &groesse) != 0) return std::nullopt;
    std::error_code fehler;
    auto echt = std::filesystem::canonical(puffer.data(), fehler);
    if (fehler) return std::nullopt;
    return echt.parent_path();
#else
    std::error_code fehler;
    auto echt = std::filesystem::read_symlink("/proc/self/exe", fehler);
    if (fehler || echt.empty()) return std::nullopt;
    return echt.parent_path();
#endif
}

std::optional<std::filesystem::path> bundle_ordner() {
    if constexpr (DIESES_SYSTEM != System::macos) return std::nullopt;
    const auto programm = programm_ordner();
    if (!programm || programm->filename() != "MacOS" || programm->parent_path().filename() != "Contents") {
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
