#pragma once

#include <string_view>
#include <vector>

namespace tolven::relais {

// Identification in Morse code: 20 words per minute (PARIS timing, a dot of 60 ms), a 1000 Hz
// tone at 3 kHz of deviation, with soft edges so that keying makes no clicks.
inline constexpr double MORSE_WPM = 20.0;
inline constexpr double MORSE_PUNKT_S = 1.2 / MORSE_WPM;
inline constexpr double MORSE_TON_HZ = 1000.0;
inline constexpr double MORSE_HUB_HZ = 3000.0;
inline constexpr double MORSE_FLANKE_S = 0.005;

// The dots and dashes of a character ('.' and '-'); empty for one that has none.
std::string_view morse_zeichen(char c);

// The callsign as audio in hertz of deviation at `rate`: one dot of quiet carrier first and
// after the last character; characters the code lacks are left out.
std::vector<float> morse_nf(std::string_view ruf, double rate);

}  // namespace tolven::relais
