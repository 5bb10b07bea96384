#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

namespace tolven::werkbank {

// "-" stands for standard input and output.
inline constexpr std::string_view STANDARD = "-";

// A raw binary input of fixed-size values, read block by block.
class Eingabe {
public:
    explicit Eingabe(const std::string& pfad);

    // Fills `ziel` from the front and returns how many whole values it got; fewer than
    // asked only at the end, 0 once the input is used up. An input that ends inside a
    // value raises once every whole value before it has been handed out. `art` names
    // the kind of value for that message.
    template <class T>
    std::size_t lesen(std::span<T> ziel, std::string_view art) {
        return _lesen(ziel.data(), ziel.size(), sizeof(T), art);
    }

private:
    std::size_t _lesen(void* ziel, std::size_t anzahl, std::size_t wert_byte, std::string_view art);

    std::string name_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> eigene_{nullptr, &std::fclose};
    std::FILE* datei_;
    std::uint64_t gelesen_byte_ = 0;
    std::size_t rest_byte_ = 0;
};

class Ausgabe {
public:
    explicit Ausgabe(const std::string& pfad);

    // The values' bytes as they lie in memory.
    template <std::ranges::contiguous_range Werte>
    void schreiben(const Werte& werte) {
        _schreiben(std::ranges::data(werte),
                   std::ranges::size(werte) * sizeof(std::ranges::range_value_t<Werte>));
    }
    void text(std::string_view zeile) { _schreiben(zeile.data(), zeile.size()); }

    // Write errors of buffered data show up only here; without this call they are lost.
    void schliessen();

private:
    void _schreiben(const void* daten, std::size_t byte);
    void _fehler();

    std::string name_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> eigene_{nullptr, &std::fclose};
    std::FILE* datei_;
};

}  // namespace tolven::werkbank
