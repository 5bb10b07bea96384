#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gemein/system.hpp"

namespace tolven::stimme {

// A native library that the system loader cannot open or that lacks a function
// we call. Deliberately not a std::invalid_argument: the window shows those as
// input errors. what() is the text for the operator, pfad() and grund() the parts.
class Ladefehler : public std::runtime_error {
public:
    Ladefehler(const std::string& text, std::string pfad, std::string grund);

    const std::string& pfad() const { return pfad_; }
    const std::string& grund() const { return grund_; }

private:
    std::string pfad_;
    std::string grund_;
};

// Owns one handle of the system loader (dlopen; LoadLibrary on Windows). The
// codec libraries are opened at run time so that the programs start, and PCM16
// works, on machines without them.
class Bibliothek {
public:
    // Throws Ladefehler whose text is the loader's own message.
    explicit Bibliothek(const std::string& pfad);
    ~Bibliothek();
    Bibliothek(const Bibliothek&) = delete;
    Bibliothek& operator=(const Bibliothek&) = delete;

    const std::string& pfad() const { return pfad_; }

    // F is the function pointer type, e.g. decltype(&opus_encode).
    template <class F>
    F symbol(const char* name) const {
        return reinterpret_cast<F>(_adresse(name));
    }

private:
    void* _adresse(const char* name) const;

    std::string pfad_;
    void* handle_ = nullptr;
};

// Opens the first of the paths that the loader accepts. When none does, the
// error of the first path is raised: it names the file the program asked for.
std::unique_ptr<Bibliothek> erste_ladbare(const std::vector<std::string>& pfade);

using tolven::DIESES_SYSTEM;
using tolven::System;

// The file name that the given system loads; macOS falls back to the Linux name.
std::string_view datei_fuer(System system, std::string_view win_name, std::string_view linux_name,
                            std::optional<std::string_view> mac_name);

// Where to look, in order: the bundle's own folder, the executable's folder,
// then the bare name for the loader's own search path.
std::vector<std::filesystem::path> lib_kandidaten(
    std::string_view datei, const std::optional<std::filesystem::path>& bundle,
    const std::optional<std::filesystem::path>& programm);

// The first candidate that exists, else the bare name. Never fails.
std::string lib_waehlen(std::string_view datei, const std::optional<std::filesystem::path>& bundle,
                        const std::optional<std::filesystem::path>& programm);

// Folder of the running executable, if the system tells us.
std::optional<std::filesystem::path> programm_ordner();

// Folder in which a program bundle keeps its libraries: Contents/Frameworks of a
// macOS application bundle. The programs are not delivered as another kind of bundle.
std::optional<std::filesystem::path> bundle_ordner();

std::string _lib_pfad(std::string_view win_name, std::string_view linux_name,
                      std::optional<std::string_view> mac_name = std::nullopt);

}  // namespace tolven::stimme
