/*
 * Turns a callsign into Morse audio for the identification. morse_zeichen looks up one character's
 * dots and dashes. morse_nf keys the whole callsign into a sequence of dot-length slots and then
 * fills each run of tone slots with a sine whose start and end are softened, giving audio in hertz
 * of deviation at the requested rate.
 */
#include "relais/morse.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <utility>

namespace tolven::relais {

namespace {

constexpr std::array<std::pair<char, std::string_view>, 38> ZEICHEN = {{
    {'A', ".-"},    {'B', "-..."},   {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},   {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},     {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},      {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},   {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
    {'4', "....-"}, {'5', "....."},  {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
    {'/', "-..-."}, {'-', "-....-"},
}};

}  // namespace

// Lookup ignores case; a character with no code, a space included, gives an empty view.
std::string_view morse_zeichen(char c) {
    const char gross = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [zeichen, code] : ZEICHEN)
        if (zeichen == gross) return code;
    return {};
}

// A dot is one slot and a dash three. There is one quiet slot between elements and three between
// characters, with a quiet slot at each end. For example, "E" keys quiet, tone, quiet.
std::vector<float> morse_nf(std::string_view ruf, double rate) {
    // Keying in whole dots: true is tone, false quiet.
    std::vector<bool> punkte{false};
    for (char c : ruf) {
        const std::string_view code = morse_zeichen(c);
        if (code.empty()) continue;
        // Size above 1 means a character has already been keyed, since the vector starts with one
        // quiet slot; characters with no code add neither slots nor gaps.
        if (punkte.size() > 1) punkte.insert(punkte.end(), 3, false);  // between characters
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (i > 0) punkte.push_back(false);
            punkte.insert(punkte.end(), code[i] == '-' ? 3 : 1, true);
        }
    }
    punkte.push_back(false);

    const auto je_punkt = static_cast<std::size_t>(std::lround(MORSE_PUNKT_S * rate));
    const auto flanke = static_cast<std::size_t>(std::lround(MORSE_FLANKE_S * rate));
    std::vector<float> nf(punkte.size() * je_punkt, 0.0f);
    const double schritt = 2.0 * std::numbers::pi * MORSE_TON_HZ / rate;
    for (std::size_t p = 0; p < punkte.size();) {
        if (!punkte[p]) {
            ++p;
            continue;
        }
        std::size_t ende = p;
        while (ende < punkte.size() && punkte[ende]) ++ende;
        const std::size_t anfang_i = p * je_punkt, ende_i = ende * je_punkt;
        for (std::size_t i = anfang_i; i < ende_i; ++i) {
            // Distance to the nearer end of the tone run; within flanke samples the level rises or
            // falls along a half cosine, which avoids clicks.
            const std::size_t rand = std::min(i - anfang_i, ende_i - 1 - i);
            const double huelle =
                rand >= flanke
                    ? 1.0
                    : 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(rand) / flanke);
            // The phase restarts at zero with each tone run.
            nf[i] = static_cast<float>(MORSE_HUB_HZ * huelle *
                                       std::sin(schritt * static_cast<double>(i - anfang_i)));
        }
        p = ende;
    }
    return nf;
}

}  // namespace tolven::relais
