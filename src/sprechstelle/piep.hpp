#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sprechstelle/ton.hpp"

namespace tolven::sprechstelle {

// The roger-beep settings; an absent entry takes its value from PIEP_VORGABEN.
struct PiepEinst {
    std::optional<bool> roger_piep{};
    std::optional<double>
        roger_lautstaerke{};  // percent of the loudest beep, used as a whole number 0..100
    std::optional<double>
        roger_hz{};  // pitch of the clean-end tone; a broken-off end sounds at half

    bool operator==(const PiepEinst&) const = default;
};

inline const PiepEinst PIEP_VORGABEN{true, 40, 1000};

inline constexpr double PIEP_MS = 120;   // the clean-end tone
inline constexpr double ABRISS_MS = 90;  // each of the two broken-off tones
inline constexpr double FLANKE_MS = 8;   // fade at each end of a tone
inline constexpr double VOLL = 32767.0;

// The beep for end kind `art` ("sauber" or "abriss") as 320-byte blocks; empty when none plays.
std::vector<Bytes> piep_bloecke(std::string_view art, const PiepEinst& einst);

// Root mean square level in percent of full scale; 0.0 for no samples.
double pegel(std::span<const std::int16_t> pcm);

}  // namespace tolven::sprechstelle
