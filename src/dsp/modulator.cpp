#include "dsp/modulator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tolven::dsp {

namespace {

constexpr double ZWEI_PI = 2.0 * std::numbers::pi;

// Deviation is limited, not rejected: an infinite sample stands for the limit, a NaN for no
// deviation at all. Finite samples stay as they are and are clipped after interpolation.
double begrenzt(float x, double hub_max) {
  if (std::isnan(x)) {
    return 0.0;
  }
  if (std::isinf(x)) {
    return x > 0.0f ? hub_max : -hub_max;
  }
  return x;
}

// Linear interpolation of `x` at position k·(n−1)/(laenge−1); the product is exact in double,
// so the last point lands exactly on the last sample.
double hub_an(std::span<const float> x, std::size_t k, std::size_t laenge, double hub_max) {
  if (x.empty()) {
    return 0.0;
  }
  const std::size_t n = x.size();
  if (laenge == 1 || n == 1) {
    return begrenzt(x[0], hub_max);
  }
  const double pos = static_cast<double>(k) * static_cast<double>(n - 1) / static_cast<double>(laenge - 1);
  const auto i = static_cast<std::size_t>(pos);
  if (i >= n - 1) {
    return begrenzt(x[n - 1], hub_max);
  }
  const double anteil = pos - static_cast<double>(i);
  const double a = begrenzt(x[i], hub_max);
  return (begrenzt(x[i + 1], hub_max) - a) * anteil + a;
}

}  // namespace

Modulator::Modulator(double hub_max) : _hub_max(hub_max) {
  // A negative limit would invert the clipping range.
  if (!(hub_max >= 0.0)) {
    throw std::invalid_argument("Hubgrenze darf nicht negativ sein");
  }
}

std::vector<std::complex<float>> Modulator::operator()(std::span<const float> nf_hz, std::size_t laenge) {
  std::vector<std::complex<float>> iq(laenge);
  double schritte = 0.0;
  double phi = _phase;
  for (std::size_t k = 0; k < laenge; ++k) {
    const double hub = std::clamp(hub_an(nf_hz, k, laenge, _hub_max), -_hub_max, _hub_max);
    schritte += ZWEI_PI * hub / SR_HZ;
    phi = _phase + schritte;
    iq[k] = {static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))};
  }
  if (laenge > 0) {
    double rest = std::fmod(phi, ZWEI_PI);
    if (rest < 0.0) {
      rest += ZWEI_PI;
    }
    _phase = rest < ZWEI_PI ? rest : 0.0;
  }
  return iq;
}

}  // namespace tolven::dsp
