#pragma once

#include <concepts>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolven::dovoderu {

using Texttabelle = std::map<std::string, std::string, std::less<>>;

// Language code ("en", "de") to its table; both tables have the same keys.
extern const std::map<std::string, Texttabelle, std::less<>> SPRACHEN;

// Language code to the name shown in the language list, in the list's order.
extern const std::vector<std::pair<std::string, std::string>> SPRACH_ANZEIGE;
extern const std::map<std::string, std::string, std::less<>> ANZEIGE_SPRACHE;

// A value for a placeholder: its text form, and the number behind it where there is one,
// so that "{s:.0f}" can round it.
struct Wert {
    std::string text;
    std::optional<double> zahl;

    Wert(std::string s) : text(std::move(s)) {}
    Wert(const char* s) : text(s) {}
    Wert(std::string_view s) : text(s) {}
    Wert(double x);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Wert(T n)
        : text(std::to_string(n)), zahl(static_cast<double>(n)) {}
    Wert(const std::exception& fehler) : text(fehler.what()) {}
};

using Werte = std::vector<std::pair<std::string, Wert>>;

// Fills "{name}" and "{name:.0f}" from the values; a placeholder without a value stays as it is.
std::string platzhalter_fuellen(std::string_view vorlage, const Werte& werte);

// The text under a key in a language (an unknown language reads English); a missing key
// yields the key itself. Without values the text comes back unfilled, braces included.
std::string text_nachschlagen(std::string_view sprache, std::string_view schluessel,
                              const Werte& werte = {});

}  // namespace tolven::dovoderu
