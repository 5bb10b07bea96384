/*
 * Wraps dlopen, dlsym and dlclose for Linux and macOS and turns each failure into the text dlerror
 * reports. It also finds the folder of the running executable, on macOS through
 * _NSGetExecutablePath and elsewhere through /proc/self/exe.
 */
#include "stimme/lader.hpp"

#include <array>
#include <cstdint>
#include <system_error>

#include <dlfcn.h>

#if defined(__APPLE__)
extern "C" int _NSGetExecutablePath(char* puffer, std::uint32_t* groesse);
#endif

namespace tolven::stimme::lader {

namespace {

std::string dl_fehler() {
    const char* text = dlerror();
    // dlerror can return null, and a null char pointer must not reach the std::string constructor.
    return text ? text : "unbekannter Fehler des Laders";
}

}  // namespace

void* oeffnen(const std::string& pfad, std::string& fehler) {
    // RTLD_NOW resolves all symbols at open, so missing dependencies fail here and not at a later
    // call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = dlopen(pfad.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) fehler = dl_fehler();
    return handle;
}

void* adresse(void* handle, const char* name, std::string& fehler) {
    // This clears any earlier error, so the text read after dlsym belongs to this lookup.
    dlerror();
    void* ort = dlsym(handle, name);
    if (!ort) fehler = dl_fehler();
    return ort;
}

void schliessen(void* handle) { dlclose(handle); }

std::optional<std::filesystem::path> programm_ordner() {
#if defined(__APPLE__)
    std::array<char, 4096> puffer{};
    auto groesse = static_cast<std::uint32_t>(puffer.size());
    // A non-zero result means the 4096-byte buffer was too small for the path.
    if (_NSGetExecutablePath(puffer.data(), &groesse) != 0) return std::nullopt;
    std::error_code fehler;
    // canonical resolves symbolic links and relative parts, so the folder is where the file really
    // lies.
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

}  // namespace tolven::stimme::lader
