#include "stimme/wandler.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/konstanten.hpp"
#include "dsp/umtaster.hpp"

namespace tolven::stimme {
namespace {

constexpr std::size_t FENSTER_NF = VOR_NF + RAHMEN_NF + NACH_NF;
constexpr std::size_t FENSTER_8K = VOR_8K + RAHMEN_8K + NACH_8K;
// Samples of finished frames the converter down keeps before it drops them.
constexpr std::size_t VERWERFEN_AB = 4 * RAHMEN_NF;

// The filters are fixed; every converter shares one read-only copy of each.
const dsp::Umtaster& umtaster_ab() {
    static const dsp::Umtaster u(L, M);
    return u;
}

const dsp::Umtaster& umtaster_auf() {
    static const dsp::Umtaster u(M, L);
    return u;
}

// Every window is the same size and keeps the same outputs: which taps meet which samples is
// worked out once. Going down, the samples are floats.
const dsp::Umtaster::Plan& plan_ab() {
    static const dsp::Umtaster::Plan p =
        umtaster_ab().planen(VOR_8K, RAHMEN_8K, FENSTER_NF, dsp::bester_befehlssatz(),
                             dsp::Umtaster::Eingang::float_werte);
    return p;
}

const dsp::Umtaster::Plan& plan_auf() {
    static const dsp::Umtaster::Plan p = umtaster_auf().planen(VOR_NF, RAHMEN_NF, FENSTER_8K);
    return p;
}

// Scaled as ×24000 then ÷5000 so that exactly 5000 Hz gives exactly 24000; the
// fraction is dropped towards zero. A NaN has no sample value and becomes silence.
// Written without branches, so the compiler can convert several samples at once.
std::int16_t als_pcm(double hz) {
    const double v = hz * VOLLAUSSCHLAG / dsp::HUB_HZ;
    const double begrenzt = v < -32767.0 ? -32767.0 : (v > 32767.0 ? 32767.0 : v);
    return v == v ? static_cast<std::int16_t>(static_cast<std::int32_t>(begrenzt)) : 0;
}

}  // namespace

// Designing the shared filter here spares the first audio block the wait.
Abwaerts::Abwaerts() : puffer_(VOR_NF, 0.0) { plan_ab(); }

std::vector<Rahmen16> Abwaerts::operator()(std::span<const float> nf_hz) {
    puffer_.insert(puffer_.end(), nf_hz.begin(), nf_hz.end());
    std::vector<Rahmen16> rahmen;
    std::array<double, RAHMEN_8K> y;  // every sample is written
    while (puffer_.size() - gelesen_ >= FENSTER_NF) {
        umtaster_ab().ausschnitt(std::span(puffer_).subspan(gelesen_, FENSTER_NF), plan_ab(), y);
        Rahmen16& r = rahmen.emplace_back();
        std::transform(y.begin(), y.end(), r.begin(), als_pcm);
        gelesen_ += RAHMEN_NF;
    }
    // Frames that are done are dropped a few at a time, so most blocks move nothing.
    if (gelesen_ >= VERWERFEN_AB) {
        puffer_.erase(puffer_.begin(), puffer_.begin() + static_cast<std::ptrdiff_t>(gelesen_));
        gelesen_ = 0;
    }
    return rahmen;
}

Aufwaerts::Aufwaerts() : puffer_(VOR_8K, 0.0) { plan_auf(); }

std::vector<BlockNf> Aufwaerts::operator()(std::span<const std::int16_t> pcm) {
    for (std::int16_t s : pcm) {
        puffer_.push_back(static_cast<double>(s) * dsp::HUB_HZ / VOLLAUSSCHLAG);
    }
    std::vector<BlockNf> bloecke;
    std::array<double, RAHMEN_NF> y;  // every sample is written
    std::size_t verbraucht = 0;
    while (puffer_.size() - verbraucht >= FENSTER_8K) {
        umtaster_auf().ausschnitt(std::span(puffer_).subspan(verbraucht, FENSTER_8K), plan_auf(),
                                  y);
        BlockNf& b = bloecke.emplace_back();
        std::transform(y.begin(), y.end(), b.begin(),
                       [](double v) { return static_cast<float>(v); });
        verbraucht += RAHMEN_8K;
    }
    puffer_.erase(puffer_.begin(), puffer_.begin() + static_cast<std::ptrdiff_t>(verbraucht));
    return bloecke;
}

}  // namespace tolven::stimme
