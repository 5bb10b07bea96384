#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolven::werkbank {

// What one subcommand was told; each reads the fields it needs.
struct Auftrag {
    std::string ein{"-"};
    std::optional<std::string> aus;
    std::string csv{"-"};
    std::size_t block = 0;
    double hub_hz = 0.0;
    std::string codec;
};

// IQ (float32 pairs at 521 kS/s) to audio in hertz of deviation (float32 at 130.25 kHz)
// and one CSV line per block: block,start_s,rausch_hz,hub_hz.
void demod(const Auftrag& a);
// Audio in hertz of deviation to IQ; each block of n samples gives 4·n IQ samples.
void mod(const Auftrag& a);
// Audio to 8 kHz frames of int16 and back. Both fill the end with silence until the
// last frame begun is out, so n samples give as many frames (blocks) as they begin.
void ab(const Auftrag& a);
void auf(const Auftrag& a);
// Audio through the voice path with a chosen codec and back, filled at the end likewise.
void stimme(const Auftrag& a);

}  // namespace tolven::werkbank
