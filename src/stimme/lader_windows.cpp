#include "stimme/lader.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "gemein/systemtext_windows.hpp"

namespace tolven::stimme::lader {

namespace {

std::filesystem::path aus_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The system's own text for the last error, in UTF-8 on one line, with its number.
std::string systemfehler() {
    const DWORD code = GetLastError();
    const std::string aus = systemtext(code);
    return (aus.empty() ? std::string("Fehler des Laders") : aus) + " (WinError " +
           std::to_string(code) + ")";
}

}  // namespace

void* oeffnen(const std::string& pfad, std::string& fehler) {
    // No message box of the system for a library that is missing or broken.
    const UINT alt = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE modul = LoadLibraryW(aus_utf8(pfad).c_str());
    if (!modul) fehler = pfad + ": " + systemfehler();
    SetErrorMode(alt);
    return reinterpret_cast<void*>(modul);
}

void* adresse(void* handle, const char* name, std::string& fehler) {
    FARPROC ort = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (!ort) fehler = std::string(name) + ": " + systemfehler();
    return reinterpret_cast<void*>(ort);
}

void schliessen(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::optional<std::filesystem::path> programm_ordner() {
    // Long paths exceed MAX_PATH; the buffer grows until the whole name fits.
    std::vector<wchar_t> puffer(MAX_PATH);
    while (puffer.size() <= 32768) {
        const DWORD laenge =
            GetModuleFileNameW(nullptr, puffer.data(), static_cast<DWORD>(puffer.size()));
        if (laenge == 0) return std::nullopt;
        if (laenge < puffer.size())
            return std::filesystem::path(std::wstring(puffer.data(), laenge)).parent_path();
        puffer.resize(puffer.size() * 2);
    }
    return std::nullopt;
}

}  // namespace tolven::stimme::lader
