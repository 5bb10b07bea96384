#pragma once

// Text as it comes from outside (the network, a library, a child process): UTF-8 checked the
// strict way, blank space trimmed, control characters made harmless. One definition of each, so
// every layer draws the same line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolven {

inline constexpr std::string_view ERSATZZEICHEN = "\xEF\xBF\xBD";  // U+FFFD
inline constexpr std::string_view LEERRAUM = " \t\n\v\f\r";

// One piece of UTF-8 at the start of a text: a well-formed sequence, or the longest start of
// one that is cut off or broken (at least one byte), which stands for one U+FFFD.
struct Utf8Stueck {
    std::size_t laenge;
    bool gueltig;
};

// Well-formed means the shortest form of a code point up to U+10FFFF that is no surrogate:
// C0, C1 and F5 to FF never lead, E0 needs A0 or more next, ED at most 9F, F0 at least 90 and
// F4 at most 8F. `rest` must not be empty.
inline Utf8Stueck utf8_stueck(std::string_view rest) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
    const std::uint8_t c = b(0);
    if (c < 0x80) return {1, true};
    std::size_t folge = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        folge = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        folge = 2;
        lo = c == 0xE0 ? 0xA0 : 0x80;  // below: overlong
        hi = c == 0xED ? 0x9F : 0xBF;  // above: a surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        folge = 3;
        lo = c == 0xF0 ? 0x90 : 0x80;  // below: overlong
        hi = c == 0xF4 ? 0x8F : 0xBF;  // above: beyond U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t gut = 0;
    for (std::size_t k = 1; k <= folge && k < rest.size(); ++k) {
        const bool passt = k == 1 ? b(k) >= lo && b(k) <= hi : b(k) >= 0x80 && b(k) <= 0xBF;
        if (!passt) break;
        ++gut;
    }
    return {1 + gut, gut == folge};
}

// Length of the well-formed sequence at the start of `rest` (1 for ASCII), or 0.
inline std::size_t utf8_laenge(std::string_view rest) {
    const Utf8Stueck s = utf8_stueck(rest);
    return s.gueltig ? s.laenge : 0;
}

inline bool ist_utf8(std::string_view text) {
    while (!text.empty()) {
        const Utf8Stueck s = utf8_stueck(text);
        if (!s.gueltig) return false;
        text.remove_prefix(s.laenge);
    }
    return true;
}

// UTF-8 as it is, with each broken piece replaced by one U+FFFD.
inline std::string utf8_ersetzen(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    while (!text.empty()) {
        const Utf8Stueck s = utf8_stueck(text);
        if (s.gueltig) {
            aus.append(text.substr(0, s.laenge));
        } else {
            aus.append(ERSATZZEICHEN);
        }
        text.remove_prefix(s.laenge);
    }
    return aus;
}

// ASCII with every byte above 127 as U+FFFD.
inline std::string ascii_ersetzen(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    for (char z : text) {
        if (static_cast<std::uint8_t>(z) < 0x80) {
            aus.push_back(z);
        } else {
            aus.append(ERSATZZEICHEN);
        }
    }
    return aus;
}

// Without blank space (space, tab, line feed, vertical tab, form feed, carriage return) at
// either end.
inline std::string_view getrimmt(std::string_view text) {
    const auto anfang = text.find_first_not_of(LEERRAUM);
    if (anfang == std::string_view::npos) return {};
    return text.substr(anfang, text.find_last_not_of(LEERRAUM) - anfang + 1);
}

// Every control character (C0, DEL and C1, the latter as UTF-8) and every byte outside
// well-formed UTF-8 becomes "?", so no escape sequence, carriage return or line break of a
// stranger's choosing gets through. Printable text, umlauts and U+FFFD among it, stays.
inline std::string ohne_steuerzeichen(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<std::uint8_t>(text.front());
        const std::size_t n = utf8_laenge(text);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool steuer = c < 0x20 || c == 0x7F ||
                            (n == 2 && c == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0);
        if (n == 0 || steuer) {
            aus.push_back('?');
        } else {
            aus.append(text.substr(0, n));
        }
        text.remove_prefix(n == 0 ? 1 : n);
    }
    return aus;
}

}  // namespace tolven
