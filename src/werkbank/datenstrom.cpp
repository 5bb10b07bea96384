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

Eingabe::Eingabe(const std::string& pfad) : _name(anzeigename(pfad, "Eingabe", "Standardeingabe")), _datei(stdin) {
    if (pfad == STANDARD) return;
    _eigene.reset(std::fopen(pfad.c_str(), "rb"));
    if (!_eigene) throw std::runtime_error(_name + " lässt sich nicht öffnen: " + systemfehler(errno));
    _datei = _eigene.get();
}

std::size_t Eingabe::_lesen(void* ziel, std::size_t anzahl, std::size_t wert_byte, std::string_view art) {
    if (_rest_byte == 0) {
        const std::size_t gewollt = anzahl * wert_byte;
        const std::size_t gelesen = std::fread(ziel, 1, gewollt, _datei);
        if (gelesen < gewollt && std::ferror(_datei)) {
            throw std::runtime_error(_name + ": Lesen fehlgeschlagen: " + systemfehler(errno));
        }
        _gelesen_byte += gelesen;
        _rest_byte = gelesen % wert_byte;
        const std::size_t ganze = gelesen / wert_byte;
        if (ganze > 0 || _rest_byte == 0) return ganze;
    }
    throw std::runtime_error(_name + " endet mitten in einem Wert: " + std::to_string(_gelesen_byte) +
                             " Byte sind kein Vielfaches von " + std::to_string(wert_byte) + " Byte (" +
                             std::string(art) + "); die letzten " + std::to_string(_rest_byte) +
                             " Byte bleiben unverarbeitet");
}

Ausgabe::Ausgabe(const std::string& pfad) : _name(anzeigename(pfad, "Ausgabe", "Standardausgabe")), _datei(stdout) {
    if (pfad == STANDARD) return;
    _eigene.reset(std::fopen(pfad.c_str(), "wb"));
    if (!_eigene) throw std::runtime_error(_name + " lässt sich nicht anlegen: " + systemfehler(errno));
    _datei = _eigene.get();
}

void Ausgabe::_schreiben(const void* daten, std::size_t byte) {
    if (byte > 0 && std::fwrite(daten, 1, byte, _datei) != byte) _fehler();
}

void Ausgabe::schliessen() {
    if (std::fflush(_datei) != 0) _fehler();
    if (_eigene && std::fclose(_eigene.release()) != 0) _fehler();
}

void Ausgabe::_fehler() { throw std::runtime_error(_name + ": Schreiben fehlgeschlagen: " + systemfehler(errno)); }

}  // namespace tolven::werkbank
