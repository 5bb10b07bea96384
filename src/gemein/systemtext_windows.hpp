#pragma once

// Windows only: the system's own text for an error number, for the files that talk to the
// system directly (sockets, the library loader).

#include <windows.h>

#include <string>

namespace tolven {

// The text FormatMessage has for `code`, in UTF-8 on one line without its closing full stop, or
// "" if the system has none.
inline std::string systemtext(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD laenge = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string aus;
    if (laenge > 0 && text) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(laenge), nullptr, 0,
                                          nullptr, nullptr);
        if (n > 0) {
            aus.resize(static_cast<std::size_t>(n));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(laenge), aus.data(), n, nullptr,
                                nullptr);
        }
    }
    if (text) LocalFree(text);
    while (!aus.empty() &&
           (aus.back() == '\n' || aus.back() == '\r' || aus.back() == ' ' || aus.back() == '.')) {
        aus.pop_back();
    }
    return aus;
}

}  // namespace tolven
