#include "dsp/umtaster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "dsp/umtaster_breit.hpp"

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
        const double sinc =
            m == 0.0 ? 2.0 * fc
                     : std::sin(2.0 * std::numbers::pi * fc * m) / (std::numbers::pi * m);
        const double r = m / static_cast<double>(halb);
        const double fenster =
            std::cyl_bessel_i(0.0, KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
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

// Every output is summed in two partial sums, even and odd taps, whether it is computed
// alone or six at a time; so its value does not depend on which way it was computed.
using Paar = double __attribute__((vector_size(2 * sizeof(double))));

Paar paar(const double* p) {
    Paar v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double skalarprodukt(const double* z, const double* x, std::size_t n) {
    Paar s{0.0, 0.0};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        s += paar(z + i) * paar(x + i);
    }
    if (i < n) {
        s[0] += z[i] * x[i];
    }
    return s[0] + s[1];
}

// Six full-length outputs interleaved: twelve independent partial sums keep the
// floating-point units busy where one short dot product would wait on its own additions.
// Every output starts at pair `ab` of its window; the pairs before hold only zero taps,
// which add nothing to a finite signal.
void sechs_skalarprodukte(const std::array<const double*, 6>& z,
                          const std::array<const double*, 6>& x, std::size_t ab, std::size_t n,
                          double* y) {
    Paar s0{0.0, 0.0}, s1{0.0, 0.0}, s2{0.0, 0.0}, s3{0.0, 0.0}, s4{0.0, 0.0}, s5{0.0, 0.0};
    for (std::size_t i = 2 * ab; i < n; i += 2) {
        s0 += paar(z[0] + i) * paar(x[0] + i);
        s1 += paar(z[1] + i) * paar(x[1] + i);
        s2 += paar(z[2] + i) * paar(x[2] + i);
        s3 += paar(z[3] + i) * paar(x[3] + i);
        s4 += paar(z[4] + i) * paar(x[4] + i);
        s5 += paar(z[5] + i) * paar(x[5] + i);
    }
    y[0] = s0[0] + s0[1];
    y[1] = s1[0] + s1[1];
    y[2] = s2[0] + s2[1];
    y[3] = s3[0] + s3[1];
    y[4] = s4[0] + s4[1];
    y[5] = s5[0] + s5[1];
}

}  // namespace

Umtaster::Umtaster(std::size_t hoch, std::size_t runter) : hoch_(hoch), runter_(runter) {
    if (hoch == 0 || runter == 0) {
        throw std::invalid_argument("Umtastfaktoren müssen positiv sein");
    }
    const std::size_t max_faktor = std::max(hoch, runter);
    halb_ = 10 * max_faktor;
    const std::vector<double> h = prototyp(hoch, halb_, max_faktor);
    const std::size_t laengste = (h.size() + hoch - 1) / hoch;
    // An even length for all: the sums over a group take the taps in pairs.
    const std::size_t breite = laengste + laengste % 2;
    zweige_.resize(hoch);
    nullpaare_.resize(hoch);
    for (std::size_t phase = 0; phase < hoch; ++phase) {
        std::vector<double> g;
        for (std::size_t i = phase; i < h.size(); i += hoch) {
            g.push_back(h[i]);
        }
        std::vector<double> z = auf_eins(g);
        // Tap j meets input sample n_max − j; reversed, the branch reads the input forwards.
        // The zeros in front reach further back and add nothing.
        std::reverse(z.begin(), z.end());
        z.insert(z.begin(), breite - z.size(), 0.0);
        nullpaare_[phase] = (breite - (h.size() - phase + hoch - 1) / hoch) / 2;
        zweige_[phase] = std::move(z);
    }
}

std::size_t Umtaster::laenge(std::size_t n) const { return (n * hoch_ + runter_ - 1) / runter_; }

std::vector<double> Umtaster::operator()(std::span<const double> x) const {
    std::vector<double> y(laenge(x.size()));
    ausschnitt(x, 0, y);
    return y;
}

// Output k is sample k·runter of the upsampled, filtered signal; the prototype's tap
// k·runter − n·hoch + halb meets input sample n. From one output to the next that index
// moves by runter, which is stepped as a quotient and remainder of hoch instead of dividing.
Umtaster::Plan Umtaster::planen(std::size_t von, std::size_t anzahl, std::size_t n_x_,
                                Befehlssatz befehlssatz, Eingang eingang) const {
    const std::size_t t0 = von * runter_ + halb_;
    std::size_t phase = t0 % hoch_;
    auto n_max = static_cast<std::ptrdiff_t>(t0 / hoch_);
    const auto schritt_n = static_cast<std::ptrdiff_t>(runter_ / hoch_);
    const std::size_t schritt_phase = runter_ % hoch_;
    const auto n_x = static_cast<std::ptrdiff_t>(n_x_);
    const std::size_t breite = zweige_[0].size();
    const auto n_z = static_cast<std::ptrdiff_t>(breite);

    Plan plan;
    plan.n_x = n_x_;
    for (std::size_t k = 0; k < anzahl; k += GRUPPE) {
        Plan::Gruppe& g = plan.gruppen.emplace_back();
        g.anzahl = std::min(GRUPPE, anzahl - k);
        g.innen = g.anzahl == GRUPPE;
        g.ab = breite / 2;
        for (std::size_t r = 0; r < g.anzahl; ++r) {
            g.zweig[r] = zweige_[phase].data();
            g.ab = std::min(g.ab, nullpaare_[phase]);
            g.erst[r] = n_max - n_z + 1;
            g.innen = g.innen && g.erst[r] >= 0 && g.erst[r] + n_z <= n_x;
            phase += schritt_phase;
            n_max += schritt_n;
            if (phase >= hoch_) {
                phase -= hoch_;
                ++n_max;
            }
        }
    }
    const bool breit = hoch_ > runter_
                           ? befehlssatz != Befehlssatz::sse2
                           : befehlssatz == Befehlssatz::fma && eingang == Eingang::float_werte;
    if (breit) {
        _perioden(plan, von, anzahl);
    }
    return plan;
}

// Output k + hoch has the branch of output k and reads runter samples further on. Where the
// outputs are whole periods of hoch and every window lies inside the block, the wide paths
// need only the first period: going down each output's branch and window, going up the runs
// of outputs that share a window, in fours, their taps interleaved two by two.
void Umtaster::_perioden(Plan& plan, std::size_t von, std::size_t anzahl) const {
    if (anzahl == 0 || anzahl % hoch_ != 0) {
        return;
    }
    const std::size_t perioden = anzahl / hoch_;
    const std::size_t breite = zweige_[0].size();
    const auto n_z = static_cast<std::ptrdiff_t>(breite);
    const auto weiter = static_cast<std::ptrdiff_t>(runter_ * (perioden - 1));
    // Going down, a pair of phases may read one sample past the later one's window, for a zero
    // tap: the block must have it.
    const std::ptrdiff_t zugabe = hoch_ <= runter_ ? 1 : 0;
    std::vector<Plan::Perioden::Ausgang> erste(hoch_);
    for (std::size_t k = 0; k < hoch_; ++k) {
        const std::size_t t = (von + k) * runter_ + halb_;
        const std::size_t phase = t % hoch_;
        const std::ptrdiff_t erst = static_cast<std::ptrdiff_t>(t / hoch_) - n_z + 1;
        if (erst < 0 || erst + weiter + n_z + zugabe > static_cast<std::ptrdiff_t>(plan.n_x)) {
            return;
        }
        erste[k] = {phase, erst, nullpaare_[phase]};
    }
    Plan::Perioden& p = plan.perioden;
    if (hoch_ <= runter_) {
        // Neighbouring phases are taken together and read one window: the branch of the later
        // is moved back by its window's lead over the earlier one's, the earlier runs on over
        // that lead. Zeros on both sides of every branch cover both.
        std::size_t rand = 1;
        for (std::size_t k = 0; k + 1 < hoch_; ++k) {
            rand = std::max(rand, static_cast<std::size_t>(erste[k + 1].erst - erste[k].erst) + 1);
        }
        const std::size_t schritt = breite + 2 * rand;
        p.gepolstert.assign(hoch_ * schritt, 0.0);
        for (std::size_t k = 0; k < hoch_; ++k) {
            erste[k].taps = k * schritt + rand;
            const std::vector<double>& z = zweige_[erste[k].phase];
            std::copy(z.begin(), z.end(),
                      p.gepolstert.begin() + static_cast<std::ptrdiff_t>(erste[k].taps));
        }
        p.ausgaenge = std::move(erste);
    } else {
        for (std::size_t k = 0; k < hoch_;) {
            std::size_t ende = k;
            while (ende < hoch_ && erste[ende].erst == erste[k].erst) {
                ++ende;
            }
            for (std::size_t a = k; a < ende; a += 4) {
                Plan::Perioden::Lauf& lauf = p.laeufe.emplace_back();
                lauf = {erste[a].erst, breite / 2, a, std::min<std::size_t>(4, ende - a),
                        p.paare.size()};
                // Register n holds outputs a + n and a + n + n_register, or a + n alone.
                const std::size_t n_register = (lauf.zahl + 1) / 2;
                for (std::size_t n = 0; n < n_register; ++n) {
                    const std::size_t r = a + n;
                    const std::size_t r2 = r + n_register;
                    const double* z = zweige_[erste[r].phase].data();
                    const double* z2 =
                        r2 < a + lauf.zahl ? zweige_[erste[r2].phase].data() : nullptr;
                    lauf.ab = std::min(lauf.ab, erste[r].ab);
                    if (z2 != nullptr) {
                        lauf.ab = std::min(lauf.ab, erste[r2].ab);
                    }
                    for (std::size_t i = 0; i < breite; i += 2) {
                        p.paare.insert(p.paare.end(),
                                       {z[i], z[i + 1], z2 ? z2[i] : 0.0, z2 ? z2[i + 1] : 0.0});
                    }
                }
            }
            k = ende;
        }
    }
    p.anzahl = perioden;
}

void Umtaster::ausschnitt(std::span<const double> x, std::size_t von, std::span<double> aus) const {
    ausschnitt(x, planen(von, aus.size(), x.size()), aus);
}

// Output k is sample k·runter of the upsampled, filtered signal; the prototype's tap
// k·runter − n·hoch + halb meets input sample n.
void Umtaster::ausschnitt(std::span<const double> x, const Plan& plan,
                          std::span<double> aus) const {
    if (x.size() != plan.n_x) {
        throw std::invalid_argument("Plan für eine andere Blocklänge");
    }
    if (plan.perioden.anzahl > 0 && aus.size() == plan.perioden.anzahl * hoch_) {
        const detail::Periodenlauf lauf{plan.perioden, hoch_, runter_, zweige_[0].size()};
        if (hoch_ <= runter_) {
            detail::gleiche_phase_fma(lauf, x.data(), aus.data());
        } else {
            detail::gleiches_fenster_avx(lauf, x.data(), aus.data());
        }
        return;
    }
    const std::size_t breite = zweige_[0].size();
    const auto n_z = static_cast<std::ptrdiff_t>(breite);
    const auto n_x = static_cast<std::ptrdiff_t>(x.size());
    const std::size_t n = std::min(aus.size(), GRUPPE * plan.gruppen.size());
    for (std::size_t k = 0; k < n; k += GRUPPE) {
        const Plan::Gruppe& g = plan.gruppen[k / GRUPPE];
        if (g.innen && k + GRUPPE <= n) {
            std::array<const double*, GRUPPE> xs{};
            for (std::size_t r = 0; r < GRUPPE; ++r) {
                xs[r] = x.data() + g.erst[r];
            }
            sechs_skalarprodukte(g.zweig, xs, g.ab, breite, aus.data() + k);
            continue;
        }
        // Near the ends of the block the window is cut to the samples that exist.
        for (std::size_t r = 0; r < std::min(g.anzahl, n - k); ++r) {
            const std::ptrdiff_t erst = std::max<std::ptrdiff_t>(0, -g.erst[r]);
            const std::ptrdiff_t ende = std::min(n_z, n_x - g.erst[r]);
            aus[k + r] = erst < ende ? skalarprodukt(g.zweig[r] + erst, x.data() + g.erst[r] + erst,
                                                     static_cast<std::size_t>(ende - erst))
                                     : 0.0;
        }
    }
}

}  // namespace tolven::dsp
