#pragma once

#include <cstddef>
#include <numbers>

namespace tolven::dsp {

inline constexpr int SR_HZ = 521000;
inline constexpr int DEZ_IQ = 4;
inline constexpr double SR_NF = static_cast<double>(SR_HZ) / DEZ_IQ;
inline constexpr double KANTE_IQ_HZ = 9000.0;
inline constexpr double KANTE_NF_HZ = 3400.0;
inline constexpr double HUB_HZ = 5000.0;
inline constexpr std::size_t TAPS_IQ = 48;
inline constexpr std::size_t TAPS_NF = 64;
// Hertz per radian of phase step per audio sample.
inline constexpr double K_HZ = SR_NF / (2.0 * std::numbers::pi);

}  // namespace tolven::dsp
