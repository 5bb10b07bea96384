#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace tolven::hilfen {

struct Tonanteil {
    double amplitude;
    double rest_rms;  // of everything that is not the tone
};

// Least-squares fit of a sine and a cosine at f_hz to x, sampled at rate_hz: how strongly the
// tone comes back, and how much else is there besides it.
inline Tonanteil tonanteil(std::span<const float> x, double f_hz, double rate_hz) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * f_hz * static_cast<double>(i) / rate_hz;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c;
        xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double rest = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * f_hz * static_cast<double>(i) / rate_hz;
        const double e = x[i] - a * std::sin(w) - b * std::cos(w);
        rest += e * e;
    }
    return {std::hypot(a, b), std::sqrt(rest / static_cast<double>(x.size()))};
}

}  // namespace tolven::hilfen
