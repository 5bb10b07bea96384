#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The system's loader of shared libraries and the running program's folder, one file per
// platform: lader_posix.cpp (dlopen; Linux, macOS) and lader_windows.cpp (LoadLibraryW).
namespace tolven::stimme::lader {

// The library's handle, or nullptr with the loader's own text, which names the file, in `fehler`.
void* oeffnen(const std::string& pfad, std::string& fehler);
// The address of a symbol, or nullptr with the loader's text in `fehler`.
void* adresse(void* handle, const char* name, std::string& fehler);
void schliessen(void* handle);
// Folder of the running executable, if the system tells us.
std::optional<std::filesystem::path> programm_ordner();

}  // namespace tolven::stimme::lader
