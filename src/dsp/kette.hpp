#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

#include "dsp/befehlssatz.hpp"
#include "dsp/filter.hpp"

namespace tolven::dsp {

// FM receive chain: IQ at SR_HZ in, audio at SR_NF in hertz of deviation out, with a
// noise figure for the squelch and a deviation figure for display. Block by block gives
// bit for bit the result of one continuous run as long as blocks are multiples of DEZ_IQ.
class Kette {
public:
    struct Ergebnis {
        std::vector<float> nf_hz;
        double rausch_hz = 0.0;
        double hub_hz = 0.0;
    };

    explicit Kette(Befehlssatz befehlssatz = bester_befehlssatz());

    Ergebnis verarbeiten(std::span<const std::complex<float>> iq);

private:
    void _stueck(std::span<const std::complex<float>> iq, float* nf_hz);
    void _zerlegen(std::span<const std::complex<float>> iq);
    bool _aufteilen(std::span<const std::complex<float>> iq);
    // Audio samples j … j + 7, one kernel per instruction set: kette_sse2.cpp, kette_avx.cpp.
    void _acht_sse2(std::size_t j, float* nf_hz);
    [[gnu::target("avx")]] void _acht_avx(std::size_t j, float* nf_hz);
    void _eins(std::size_t j, float* nf_hz);

    Befehlssatz befehlssatz_;
    std::vector<double> k_iq_;
    std::vector<double> k_nf_;
    double f_rausch_;
    Biquad bp_;
    std::array<double, 2> bp_z_{};
    std::vector<std::complex<float>> rest_iq_;
    std::complex<double> vorher_{1.0, 0.0};

    // Kernels reversed once, so each output is a forward dot product over its window, and each
    // tap stored two and four times, so that one load gives it to every lane.
    std::vector<double> k_iq_paare_;
    std::vector<double> k_nf_paare_;
    std::vector<double> k_iq_vier_;
    std::vector<double> k_nf_vier_;
    // Working buffers, kept between blocks so the hot path does not allocate. The joined IQ
    // sequence is split into its DEZ_IQ phases as interleaved (re, im) doubles; the
    // discriminator output is kept in double behind the carried TAPS_NF − 1 samples.
    std::vector<std::complex<float>> sauber_;
    std::array<std::vector<double>, 4> phasen_;
    std::vector<double> disk_;
    // Running sums of the squared band-pass and audio outputs of the current block.
    double rausch_summe_ = 0.0;
    double hub_summe_ = 0.0;
};

}  // namespace tolven::dsp
