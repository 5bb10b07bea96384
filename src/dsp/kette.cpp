#include "dsp/kette.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/konstanten.hpp"

namespace tolven::dsp {

namespace {

// Outputs are computed in tiles, tap by tap across the tile: the loop vectorises, the tile
// stays in the first-level cache, and every output still sums its taps in the same order.
constexpr std::size_t KACHEL = 512;

constexpr double RAUSCH_GUETE = 3.0;

double effektivwert(std::span<const float> werte) {
  if (werte.empty()) {
    return 0.0;
  }
  double summe = 0.0;
  for (float x : werte) {
    summe += static_cast<double>(x) * static_cast<double>(x);
  }
  return std::sqrt(summe / static_cast<double>(werte.size()));
}

std::vector<double> umgedreht(std::vector<double> k) {
  std::reverse(k.begin(), k.end());
  return k;
}

}  // namespace

Kette::Kette()
    : k_iq(tiefpass(TAPS_IQ, KANTE_IQ_HZ, SR_HZ)),
      k_nf(tiefpass(TAPS_NF, KANTE_NF_HZ, SR_NF)),
      f_rausch(std::min(2.0 * KANTE_NF_HZ, 0.4 * SR_NF)),
      bp(bandpass_biquad(f_rausch, SR_NF, RAUSCH_GUETE)),
      _rest_iq(TAPS_IQ - 1),
      _rest_nf(TAPS_NF - 1),
      _k_iq_rueck(umgedreht(k_iq)),
      _k_nf_rueck(umgedreht(k_nf)) {}

Kette::Ergebnis Kette::verarbeiten(std::span<const std::complex<float>> iq) {
  Ergebnis e;
  if (iq.empty()) {
    return e;
  }
  _kanalfilter(iq);
  _diskriminator();
  e.rausch_hz = _rauschen();
  _tonfilter(e.nf_hz);
  e.hub_hz = effektivwert(e.nf_hz);
  return e;
}

// Channel low-pass, evaluated only at the outputs the decimation keeps (every DEZ_IQ-th,
// from the first of the block). The joined sequence is split into DEZ_IQ phases so that
// sample 4j + t of it is sample j + t/4 of phase t%4: contiguous for every tap.
void Kette::_kanalfilter(std::span<const std::complex<float>> iq) {
  constexpr std::size_t D = DEZ_IQ;
  const std::size_t rest = _rest_iq.size();
  _verbund.assign(_rest_iq.begin(), _rest_iq.end());
  // A sample that is no number would poison the filter tails and the band-pass state for the
  // rest of the chain's life; it is taken as 0 so the chain recovers at once.
  for (const std::complex<float>& x : iq) {
    _verbund.push_back(std::isfinite(x.real()) && std::isfinite(x.imag()) ? x : std::complex<float>{});
  }
  std::copy(_verbund.end() - static_cast<std::ptrdiff_t>(rest), _verbund.end(), _rest_iq.begin());

  const std::size_t n_dez = (iq.size() + D - 1) / D;
  const std::size_t je_phase = (_verbund.size() + D - 1) / D;
  for (std::size_t p = 0; p < D; ++p) {
    _phase_re[p].resize(je_phase);
    _phase_im[p].resize(je_phase);
  }
  for (std::size_t i = 0; i < _verbund.size(); ++i) {
    _phase_re[i % D][i / D] = _verbund[i].real();
    _phase_im[i % D][i / D] = _verbund[i].imag();
  }

  _dez_re.assign(n_dez, 0.0);
  _dez_im.assign(n_dez, 0.0);
  for (std::size_t j0 = 0; j0 < n_dez; j0 += KACHEL) {
    const std::size_t j1 = std::min(n_dez, j0 + KACHEL);
    double* re = _dez_re.data();
    double* im = _dez_im.data();
    for (std::size_t t = 0; t < _k_iq_rueck.size(); ++t) {
      const double k = _k_iq_rueck[t];
      const double* xr = _phase_re[t % D].data() + t / D;
      const double* xi = _phase_im[t % D].data() + t / D;
      for (std::size_t j = j0; j < j1; ++j) {
        re[j] += k * xr[j];
        im[j] += k * xi[j];
      }
    }
  }
}

void Kette::_diskriminator() {
  const std::size_t n = _dez_re.size();
  _disk.resize(n);
  std::complex<double> vorher = _vorher;
  for (std::size_t j = 0; j < n; ++j) {
    const std::complex<double> x{_dez_re[j], _dez_im[j]};
    const std::complex<double> p = x * std::conj(vorher);
    double winkel = std::atan2(p.imag(), p.real());
    // atan2 may say -pi for a product on the negative real axis; the range is (-pi, pi].
    if (winkel <= -std::numbers::pi) {
      winkel = std::numbers::pi;
    }
    _disk[j] = static_cast<float>(winkel);
    vorher = x;
  }
  _vorher = vorher;
}

// Noise band-pass in transposed direct form II, the state carried in bp_z.
double Kette::_rauschen() {
  const auto& [b0, b1, b2] = bp.b;
  const double a1 = bp.a[1];
  const double a2 = bp.a[2];
  double z0 = bp_z[0];
  double z1 = bp_z[1];
  double summe = 0.0;
  for (float d : _disk) {
    const double x = static_cast<double>(d) * K_HZ;
    const double y = b0 * x + z0;
    z0 = b1 * x - a1 * y + z1;
    z1 = b2 * x - a2 * y;
    summe += y * y;
  }
  bp_z = {z0, z1};
  return std::sqrt(summe / static_cast<double>(_disk.size()));
}

void Kette::_tonfilter(std::vector<float>& nf_hz) {
  const std::size_t n = _disk.size();
  const std::size_t rest = _rest_nf.size();
  _nf_verbund.resize(rest + n);
  std::copy(_rest_nf.begin(), _rest_nf.end(), _nf_verbund.begin());
  std::copy(_disk.begin(), _disk.end(), _nf_verbund.begin() + static_cast<std::ptrdiff_t>(rest));
  for (std::size_t i = 0; i < rest; ++i) {
    _rest_nf[i] = static_cast<float>(_nf_verbund[n + i]);
  }

  _nf_summe.assign(n, 0.0);
  for (std::size_t j0 = 0; j0 < n; j0 += KACHEL) {
    const std::size_t j1 = std::min(n, j0 + KACHEL);
    double* s = _nf_summe.data();
    for (std::size_t t = 0; t < _k_nf_rueck.size(); ++t) {
      const double k = _k_nf_rueck[t];
      const double* x = _nf_verbund.data() + t;
      for (std::size_t j = j0; j < j1; ++j) {
        s[j] += k * x[j];
      }
    }
  }
  nf_hz.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    nf_hz[j] = static_cast<float>(static_cast<float>(_nf_summe[j]) * K_HZ);
  }
}

}  // namespace tolven::dsp
