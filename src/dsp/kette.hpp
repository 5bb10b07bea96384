#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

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

  Kette();

  Ergebnis verarbeiten(std::span<const std::complex<float>> iq);

 private:
  void _kanalfilter(std::span<const std::complex<float>> iq);
  void _diskriminator();
  double _rauschen();
  void _tonfilter(std::vector<float>& nf_hz);

  std::vector<double> k_iq;
  std::vector<double> k_nf;
  double f_rausch;
  Biquad bp;
  std::array<double, 2> bp_z{};
  std::vector<std::complex<float>> _rest_iq;
  std::vector<float> _rest_nf;
  std::complex<double> _vorher{1.0, 0.0};

  // Kernels reversed once, so each output is a forward dot product over its window.
  std::vector<double> _k_iq_rueck;
  std::vector<double> _k_nf_rueck;
  // Working buffers, kept between blocks so the hot path does not allocate.
  std::vector<std::complex<float>> _verbund;
  std::array<std::vector<double>, 4> _phase_re;
  std::array<std::vector<double>, 4> _phase_im;
  std::vector<double> _dez_re;
  std::vector<double> _dez_im;
  std::vector<float> _disk;
  std::vector<double> _nf_verbund;
  std::vector<double> _nf_summe;
};

}  // namespace tolven::dsp
