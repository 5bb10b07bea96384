#include "dsp/umtaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace tolven::dsp {

namespace {

constexpr double KAISER_BETA = 5.0;
constexpr int STUFE_BIT = 27;

// Prototype low-pass at the upsampled rate, gain `hoch`.
std::vector<double> prototyp(std::size_t hoch, std::size_t halb, std::size_t max_faktor) {
  const double fc = 0.5 / static_cast<double>(max_faktor);
  const double i0_beta = std::cyl_bessel_i(0.0, KAISER_BETA);
  std::vector<double> h(2 * halb + 1);
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double m = static_cast<double>(i) - static_cast<double>(halb);
    const double sinc = m == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * m) / (std::numbers::pi * m);
    const double r = m / static_cast<double>(halb);
    const double fenster = std::cyl_bessel_i(0.0, KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
    h[i] = sinc * fenster;
  }
  const double summe = std::accumulate(h.begin(), h.end(), 0.0);
  for (double& x : h) {
    x *= static_cast<double>(hoch) / summe;
  }
  return h;
}

// Scales a branch to a DC gain of exactly 1: whole multiples of 2^-27, the rounding
// remainder put on the largest tap.
std::vector<double> auf_eins(const std::vector<double>& g) {
  const double summe = std::accumulate(g.begin(), g.end(), 0.0);
  const double einheit = std::ldexp(1.0, STUFE_BIT);
  std::vector<std::int64_t> q(g.size());
  std::int64_t gesamt = 0;
  for (std::size_t j = 0; j < g.size(); ++j) {
    q[j] = std::llround(g[j] / summe * einheit);
    gesamt += q[j];
  }
  const auto groesster = std::max_element(q.begin(), q.end(), [](std::int64_t a, std::int64_t b) {
    return std::llabs(a) < std::llabs(b);
  });
  *groesster += (std::int64_t{1} << STUFE_BIT) - gesamt;
  std::vector<double> z(g.size());
  for (std::size_t j = 0; j < g.size(); ++j) {
    z[j] = std::ldexp(static_cast<double>(q[j]), -STUFE_BIT);
  }
  return z;
}

double skalarprodukt(const double* a, const double* b, std::size_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) {
    s0 += a[i] * b[i];
  }
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

Umtaster::Umtaster(std::size_t hoch, std::size_t runter) : _hoch(hoch), _runter(runter) {
  if (hoch == 0 || runter == 0) {
    throw std::invalid_argument("Umtastfaktoren muessen positiv sein");
  }
  const std::size_t max_faktor = std::max(hoch, runter);
  _halb = 10 * max_faktor;
  const std::vector<double> h = prototyp(hoch, _halb, max_faktor);
  _zweige.resize(hoch);
  for (std::size_t phase = 0; phase < hoch; ++phase) {
    std::vector<double> g;
    for (std::size_t i = phase; i < h.size(); i += hoch) {
      g.push_back(h[i]);
    }
    std::vector<double> z = auf_eins(g);
    // Tap j meets input sample n_max − j; reversed, the branch reads the input forwards.
    std::reverse(z.begin(), z.end());
    _zweige[phase] = std::move(z);
  }
}

std::size_t Umtaster::laenge(std::size_t n) const { return (n * _hoch + _runter - 1) / _runter; }

std::vector<double> Umtaster::operator()(std::span<const double> x) const {
  std::vector<double> y(laenge(x.size()));
  ausschnitt(x, 0, y);
  return y;
}

void Umtaster::ausschnitt(std::span<const double> x, std::size_t von, std::span<double> aus) const {
  for (std::size_t i = 0; i < aus.size(); ++i) {
    aus[i] = _ausgang(x, von + i);
  }
}

// Output k is sample k·runter of the upsampled, filtered signal; the prototype's tap
// k·runter − n·hoch + halb meets input sample n.
double Umtaster::_ausgang(std::span<const double> x, std::size_t k) const {
  const std::size_t t0 = k * _runter + _halb;
  const std::vector<double>& z = _zweige[t0 % _hoch];
  const auto n_max = static_cast<std::ptrdiff_t>(t0 / _hoch);
  const std::ptrdiff_t n_erst = n_max - static_cast<std::ptrdiff_t>(z.size()) + 1;
  const std::ptrdiff_t von = std::max<std::ptrdiff_t>(0, -n_erst);
  const std::ptrdiff_t bis =
      std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(z.size()), static_cast<std::ptrdiff_t>(x.size()) - n_erst);
  if (von >= bis) {
    return 0.0;
  }
  return skalarprodukt(z.data() + von, x.data() + n_erst + von, static_cast<std::size_t>(bis - von));
}

}  // namespace tolven::dsp
