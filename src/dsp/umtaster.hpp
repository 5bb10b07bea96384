#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/befehlssatz.hpp"

namespace tolven::dsp {

// Rational resampler by hoch/runter for one finite block, as if every sample outside the
// block were zero. n samples in give ⌈n·hoch/runter⌉ out; output k lies at the instant of
// input k·runter/hoch. Polyphase: the upsampled signal is never formed.
//
// Filter: Kaiser-windowed sinc (β = 5) cut off at the lower of the two Nyquist rates, half
// length 10·max(hoch, runter) taps at the upsampled rate. Each of the `hoch` branches has a
// DC gain of exactly 1: its taps are whole multiples of 2^-27 that add up to exactly 1 (and
// in magnitude to less than 4), so for a settled constant of up to 24 significant bits, as
// every float is, each partial sum is exact and the constant comes out unchanged.
class Umtaster {
public:
    Umtaster(std::size_t hoch, std::size_t runter);

    std::size_t laenge(std::size_t n) const;

    std::vector<double> operator()(std::span<const double> x) const;

    // Which taps meet which input samples for outputs von … von + anzahl − 1 of a block of
    // n_x samples. A converter that resamples windows of one size again and again works this
    // out once.
    // Outputs computed together.
    static constexpr std::size_t GRUPPE = 6;
    struct Plan {
        struct Gruppe {
            std::array<const double*, GRUPPE> zweig{};
            std::array<std::ptrdiff_t, GRUPPE>
                erst{};          // input sample that meets a branch's first tap
            std::size_t ab = 0;  // leading pairs of zero taps all of them share
            std::size_t anzahl = 0;
            bool innen = false;  // all windows of the group lie wholly inside the block
        };
        // Whole periods of `hoch` outputs with every window inside the block, for the wide
        // paths (going up AVX, going down from floats AVX with FMA): output q + hoch·m has the
        // branch of output q and reads `runter`·m samples further on.
        struct Perioden {
            // Offsets rather than pointers into the plan's own arrays, so a copied plan stays
            // sound.
            struct Ausgang {
                std::size_t phase;
                std::ptrdiff_t erst;
                std::size_t ab;
                std::size_t taps = 0;  // going down: where its padded branch starts in `gepolstert`
            };
            // Outputs of one period that share their window (going up), their taps
            // interleaved two by two: z_a[i], z_a[i+1], z_b[i], z_b[i+1], …
            struct Lauf {
                std::ptrdiff_t erst;
                std::size_t ab;
                std::size_t erster;  // its first output in the period
                std::size_t zahl;
                std::size_t taps;  // where its interleaved taps start in `paare`
            };
            std::size_t anzahl = 0;          // 0: the groups are used
            std::vector<Ausgang> ausgaenge;  // going down: each output of the first period
            std::vector<double> gepolstert;  // going down: its branches with zeros either side
            std::vector<Lauf> laeufe;        // going up
            std::vector<double> paare;
        };
        std::size_t n_x = 0;
        std::vector<Gruppe> gruppen;
        Perioden perioden;
    };
    // What the input samples are: any doubles, or floats widened to double. Going down from
    // floats, the wide path may fuse multiply-adds, since every product is exact.
    enum class Eingang { beliebig, float_werte };
    Plan planen(std::size_t von, std::size_t anzahl, std::size_t n_x,
                Befehlssatz befehlssatz = bester_befehlssatz(),
                Eingang eingang = Eingang::beliebig) const;

    // Outputs von … von + aus.size() − 1 of the resampled block, computed alone.
    void ausschnitt(std::span<const double> x, std::size_t von, std::span<double> aus) const;
    // The same by a plan made for x.size() samples and aus.size() outputs.
    void ausschnitt(std::span<const double> x, const Plan& plan, std::span<double> aus) const;

    // Taps of one branch in the order they meet the input, oldest sample first; all branches
    // are padded in front with zeros to one common even length.
    std::span<const double> zweig(std::size_t phase) const { return zweige_[phase]; }

    std::size_t hoch() const { return hoch_; }
    std::size_t runter() const { return runter_; }
    // Half length of the prototype filter at the upsampled rate.
    std::size_t halb() const { return halb_; }

private:
    void _perioden(Plan& plan, std::size_t von, std::size_t anzahl) const;

    std::size_t hoch_;
    std::size_t runter_;
    std::size_t halb_;
    std::vector<std::vector<double>> zweige_;
    // Whole pairs of zeros in front of each branch's taps.
    std::vector<std::size_t> nullpaare_;
};

}  // namespace tolven::dsp
