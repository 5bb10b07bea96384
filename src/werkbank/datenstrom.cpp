/*
 * Raw binary streams for the workbench. Eingabe and Ausgabe open a path, or use stdin or stdout
 * for "-", and own the file only when they opened it. Every failing C I/O call becomes a
 * runtime_error with the stream's name and the errno text. Eingabe hands out whole values and
 * remembers a trailing partial value so that a later call reports it.
 */
#include "datenstrom.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolven::werkbank {

// Recordings are little-endian float32 and int16, as the machines that make them write.
static_assert(std::endian::native == std::endian::little, "Werkbank-Dateien sind little-endian");

namespace {

std::string anzeigename(const std::string& pfad, const char* art, const char* standard) {
    return pfad == STANDARD ? standard : std::string(art) + " '" + pfad + "'";
}

std::string systemfehler(int nummer) { return std::strerror(nummer); }

}  // namespace

Eingabe::Eingabe(const std::string& pfad)
    : name_(anzeigename(pfad, "Eingabe", "Standardeingabe")), datei_(stdin) {
    // eigene_ stays empty, so standard input is never closed.
    if (pfad == STANDARD) return;
    eigene_.reset(std::fopen(pfad.c_str(), "rb"));
    if (!eigene_)
        throw std::runtime_error(name_ + " lässt sich nicht öffnen: " + systemfehler(errno));
    datei_ = eigene_.get();
}

std::size_t Eingabe::_lesen(void* ziel, std::size_t anzahl, std::size_t wert_byte,
                            std::string_view art) {
    if (rest_byte_ == 0) {
        const std::size_t gewollt = anzahl * wert_byte;
        const std::size_t gelesen = std::fread(ziel, 1, gewollt, datei_);
        if (gelesen < gewollt && std::ferror(datei_)) {
            throw std::runtime_error(name_ + ": Lesen fehlgeschlagen: " + systemfehler(errno));
        }
        gelesen_byte_ += gelesen;
        // E.g. int16 with 5 bytes left when 4 values are asked: 2 values are returned and
        // rest_byte_ = 1. The next call skips the read and throws, naming 5 bytes.
        rest_byte_ = gelesen % wert_byte;
        const std::size_t ganze = gelesen / wert_byte;
        // A clean end returns 0. A read of only a partial value throws at once.
        if (ganze > 0 || rest_byte_ == 0) return ganze;
    }
    throw std::runtime_error(name_ +
                             " endet mitten in einem Wert: " + std::to_string(gelesen_byte_) +
                             " Byte sind kein Vielfaches von " + std::to_string(wert_byte) +
                             " Byte (" + std::string(art) + "); die letzten " +
                             std::to_string(rest_byte_) + " Byte bleiben unverarbeitet");
}

Ausgabe::Ausgabe(const std::string& pfad)
    : name_(anzeigename(pfad, "Ausgabe", "Standardausgabe")), datei_(stdout) {
    if (pfad == STANDARD) return;
    eigene_.reset(std::fopen(pfad.c_str(), "wb"));
    if (!eigene_)
        throw std::runtime_error(name_ + " lässt sich nicht anlegen: " + systemfehler(errno));
    datei_ = eigene_.get();
}

void Ausgabe::_schreiben(const void* daten, std::size_t byte) {
    // An empty write is skipped.
    if (byte > 0 && std::fwrite(daten, 1, byte, datei_) != byte) _fehler();
}

void Ausgabe::schliessen() {
    if (std::fflush(datei_) != 0) _fehler();
    // release() comes before fclose so that the deleter cannot close the file a second time.
    // Standard output is only flushed.
    if (eigene_ && std::fclose(eigene_.release()) != 0) _fehler();
}

void Ausgabe::_fehler() {
    throw std::runtime_error(name_ + ": Schreiben fehlgeschlagen: " + systemfehler(errno));
}

}  // namespace tolven::werkbank
