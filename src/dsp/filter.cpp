/*
 * Designs the chain's filter coefficients: a windowed-sinc FIR low-pass and a band-pass
 * second-order section.
 */
#include "dsp/filter.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tolven::dsp {

namespace {
constexpr double PI = std::numbers::pi;
}

std::vector<double> tiefpass(std::size_t n, double kante, double rate) {
    if (!(rate > 0.0)) {
        throw std::invalid_argument("Abtastrate muss positiv sein");
    }
    std::vector<double> h(n);
    if (n == 0) {
        return h;
    }
    // fc is the edge as a fraction of the sample rate; mitte is the kernel's centre, on a tap for
    // odd n and between two taps for even n.
    const double fc = kante / rate;
    const double mitte = (static_cast<double>(n) - 1.0) / 2.0;
    double summe = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const double m = static_cast<double>(t) - mitte;
        // Only the centre tap of an odd-length kernel reaches m = 0, where sin(2π·fc·m)/(π·m)
        // tends to 2·fc.
        const double ideal = std::abs(m) < 1e-9 ? 2.0 * fc : std::sin(2.0 * PI * fc * m) / (PI * m);
        // A single tap has no window to speak of; the formula would divide by zero.
        const double w = n == 1 ? 1.0
                                : 0.54 - 0.46 * std::cos(2.0 * PI * static_cast<double>(t) /
                                                         static_cast<double>(n - 1));
        h[t] = ideal * w;
        summe += h[t];
    }
    // Dividing by the sum makes the gain at 0 Hz exactly 1, whatever the window did to the taps.
    for (double& x : h) {
        x /= summe;
    }
    return h;
}

Biquad bandpass_biquad(double f0, double fs, double q) {
    const double w = 2.0 * PI * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return Biquad{
        .b = {alpha / a0, 0.0, -alpha / a0},
        .a = {1.0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0},
    };
}

}  // namespace tolven::dsp
