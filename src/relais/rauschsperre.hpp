#pragma once

#include <cstddef>

namespace tolven::relais {

// Squelch thresholds on the receive chain's noise figure, in hertz, per 4 ms block. Measured
// (bench/relais/rauschmass.cpp): an empty channel reads 2600 to 5100 Hz, half of it above
// 3700; speech on a carrier reads below 600 Hz down to 15 dB signal-to-noise in the channel
// and below 1100 Hz at 10 dB. The threshold opens for the second and never for the first; the
// squelch closes above threshold plus hysteresis, still below the lowest noise reading.
inline constexpr double RAUSCHSPERRE_HZ = 1500.0;
inline constexpr double HYSTERESE_HZ = 500.0;
inline constexpr double OEFFNEN_MS = 40.0;
inline constexpr double NACHLAUF_MS = 200.0;
// Mean IQ power below which the input counts as dead: all zeros or a stalled device, whose
// discriminator reads no noise at all. A receiver's own noise lies far above it.
inline constexpr double LEISTUNG_BODEN = 1e-10;

// Noise squelch, stepped once per short block of the receive chain. It opens once the noise
// figure has stayed below the threshold for OEFFNEN_MS, and closes once it has stayed above the
// threshold plus the hysteresis for the hang time. From the block in which the figure rises above
// the threshold the audio counts as squelch tail: silence for as long as the squelch hangs open.
class Rauschsperre {
public:
    Rauschsperre(double schwelle_hz, double nachlauf_ms, double block_ms);

    // One block's noise figure and mean IQ power; true when this block's audio is voice.
    bool schritt(double rausch_hz, double leistung);

    bool offen() const { return offen_; }
    // Whether the last block looked like a carrier (below the threshold, with power).
    bool traeger() const { return traeger_; }
    std::size_t oeffnen_bloecke() const { return oeffnen_bloecke_; }
    double schwelle_hz() const { return schwelle_hz_; }

private:
    double schwelle_hz_;
    std::size_t oeffnen_bloecke_;
    std::size_t nachlauf_bloecke_;
    bool offen_ = false;
    bool traeger_ = false;
    std::size_t darunter_ = 0;
    std::size_t darueber_ = 0;
};

}  // namespace tolven::relais
