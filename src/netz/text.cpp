#include "netz/text.hpp"

#include <cstddef>
#include <cstdint>

namespace tolven::netz {

namespace {

// Length of the well-formed UTF-8 sequence of two to four bytes at the start of `rest`, or 0.
std::size_t mehrbyte_laenge(std::string_view rest) {
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
    auto folgt = [&](std::size_t i, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
        return i < rest.size() && b(i) >= lo && b(i) <= hi;
    };
    const std::uint8_t c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return folgt(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // E0 below A0 would be overlong, ED from A0 on a surrogate.
        const bool zweites = c == 0xE0   ? folgt(1, 0xA0)
                             : c == 0xED ? folgt(1, 0x80, 0x9F)
                                         : folgt(1);
        return zweites && folgt(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 below 90 would be overlong, F4 from 90 on beyond U+10FFFF.
        const bool zweites = c == 0xF0   ? folgt(1, 0x90)
                             : c == 0xF4 ? folgt(1, 0x80, 0x8F)
                                         : folgt(1);
        return zweites && folgt(2) && folgt(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string ohne_steuerzeichen(std::string_view text) {
    std::string aus;
    aus.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<std::uint8_t>(text.front());
        if (c < 0x80) {
            aus.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            text.remove_prefix(1);
            continue;
        }
        const std::size_t n = mehrbyte_laenge(text);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0;
        if (n == 0 || c1) {
            aus.push_back('?');
        } else {
            aus.append(text.substr(0, n));
        }
        text.remove_prefix(n == 0 ? 1 : n);
    }
    return aus;
}

std::string gross(std::string_view text) {
    std::string aus(text);
    for (char& z : aus) {
        if (z >= 'a' && z <= 'z') z = static_cast<char>(z - 'a' + 'A');
    }
    return aus;
}

}  // namespace tolven::netz
