/*
 * Handles sub-audible tones for the repeater. It matches a requested frequency to the standard
 * table, detects a tone in received audio, removes it from audio that is passed on, and adds one
 * to transmitted audio. Tonerkennung averages incoming audio into a short ring and, after each
 * block, runs Goertzel filters at the wanted tone and its neighbours to set its verdict. Tonsperre
 * runs each sample through four biquad sections built by the two coefficient helpers here.
 * Tonzusatz keeps its sine phase from one call to the next.
 */
#include "relais/ctcss.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolven::relais {

namespace {

constexpr double ZWEI_PI = 2.0 * std::numbers::pi;
// The rate the tone is judged at: well above twice the highest tone.
constexpr double RATE_KLEIN = 2000.0;

// Biquad high-pass coefficients, all divided by a0 so that Abschnitt works without a leading
// denominator; q sets how sharp the section's knee is.
Abschnitt hochpass(double f0, double fs, double q) {
    const double w = ZWEI_PI * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w);
    return {(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
            (1.0 - alpha) / a0};
}

Abschnitt kerbe(double f0, double fs, double q) {
    const double w = ZWEI_PI * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w);
    return {1.0 / a0, -2.0 * c / a0, 1.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

}  // namespace

// A match must lie within 0.05 Hz, and the table value is returned, so 100.02 gives 100.0;
// anything else, NaN included, gives nothing.
std::optional<double> ctcss_ton(double hz) {
    for (double ton : CTCSS_TOENE_HZ)
        if (std::abs(ton - hz) < 0.05) return ton;
    return std::nullopt;
}

// At 521,000 samples/s the divisor is 260, the reduced rate about 2003.8 Hz and the ring
// lround(0.15 × 2003.8) = 301 values; any rate below 4000 gives divisor 1.
Tonerkennung::Tonerkennung(double ton_hz, double rate)
    : ton_hz_(ton_hz),
      teiler_(std::max<std::size_t>(1, static_cast<std::size_t>(rate / RATE_KLEIN))) {
    rate_klein_ = rate / static_cast<double>(teiler_);
    ring_.assign(static_cast<std::size_t>(std::lround(TON_FENSTER_S * rate_klein_)), 0.0);
    // For a wanted 100.0 Hz the neighbours are the table tones within 12 Hz, from 88.5 to 110.9
    // Hz.
    for (double ton : CTCSS_TOENE_HZ)
        if (ton != ton_hz && std::abs(ton - ton_hz) <= TON_NACHBARN * ton_hz)
            nachbarn_hz_.push_back(ton);
}

void Tonerkennung::zufuehren(std::span<const float> nf_hz) {
    for (float x : nf_hz) {
        summe_ += x;
        // Each ring value is the mean of teiler_ input samples; the partial sum carries over
        // between calls, so block boundaries do not shift the averaging.
        if (++gezaehlt_ < teiler_) continue;
        ring_[ring_pos_] = summe_ / static_cast<double>(teiler_);
        ring_pos_ = (ring_pos_ + 1) % ring_.size();
        gefuellt_ = std::min(gefuellt_ + 1, ring_.size());
        summe_ = 0.0;
        gezaehlt_ = 0;
    }
    // The verdict is taken once per block, after the whole block has gone in.
    _urteilen();
}

// Goertzel over the window, oldest sample first; the amplitude of a sine at `hz`.
double Tonerkennung::_amplitude(double hz) const {
    const double koeff = 2.0 * std::cos(ZWEI_PI * hz / rate_klein_);
    double s1 = 0.0, s2 = 0.0;
    const std::size_t n = ring_.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Starting at ring_pos_, the slot written next, walks the ring from its oldest value to
        // its newest.
        const double s = ring_[(ring_pos_ + i) % n] + koeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double leistung = s1 * s1 + s2 * s2 - koeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, leistung)) / static_cast<double>(n);
}

void Tonerkennung::_urteilen() {
    if (gefuellt_ < ring_.size()) {
        vorhanden_ = false;
        return;
    }
    pegel_hz_ = _amplitude(ton_hz_);
    // NaN fails the first comparison and counts as no tone.
    bool da = pegel_hz_ >= TON_MIN_HZ;
    for (double nachbar : nachbarn_hz_)
        if (da && _amplitude(nachbar) >= pegel_hz_) da = false;
    vorhanden_ = da;
}

// The Q values 0.5176, 0.7071 and 1.9319 are the three sections of a sixth-order Butterworth
// high-pass; the notch at the tone comes last, with Q 2.
Tonsperre::Tonsperre(double ton_hz, double rate)
    : abschnitte_{hochpass(HOCHPASS_HZ, rate, 0.5176), hochpass(HOCHPASS_HZ, rate, 0.7071),
                  hochpass(HOCHPASS_HZ, rate, 1.9319), kerbe(ton_hz, rate, 2.0)} {}

void Tonsperre::operator()(std::span<float> nf_hz) {
    for (float& x : nf_hz) {
        double y = x;
        for (Abschnitt& a : abschnitte_) y = a(y);
        x = static_cast<float>(y);
    }
}

Tonzusatz::Tonzusatz(double ton_hz, double rate, double amplitude_hz)
    : schritt_(ZWEI_PI * ton_hz / rate), amplitude_hz_(amplitude_hz) {}

void Tonzusatz::operator()(std::span<float> nf_hz) {
    for (float& x : nf_hz) {
        x += static_cast<float>(amplitude_hz_ * std::sin(phase_));
        phase_ += schritt_;
        // Wrapping keeps the phase small, so sin stays precise over long runs.
        if (phase_ >= ZWEI_PI) phase_ -= ZWEI_PI;
    }
}

}  // namespace tolven::relais
