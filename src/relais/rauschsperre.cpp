#include "relais/rauschsperre.hpp"

#include <algorithm>
#include <cmath>

namespace tolven::relais {

namespace {

std::size_t bloecke(double ms, double block_ms) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(ms / block_ms - 1e-9)));
}

}  // namespace

Rauschsperre::Rauschsperre(double schwelle_hz, double nachlauf_ms, double block_ms)
    : schwelle_hz_(schwelle_hz),
      oeffnen_bloecke_(bloecke(OEFFNEN_MS, block_ms)),
      nachlauf_bloecke_(bloecke(nachlauf_ms, block_ms)) {}

bool Rauschsperre::schritt(double rausch_hz, double leistung) {
    // A NaN figure compares false everywhere: it counts as noise, never as a carrier.
    const bool lebt = leistung > LEISTUNG_BODEN;
    const bool traeger = lebt && rausch_hz < schwelle_hz_;
    traeger_ = traeger;
    const bool rauschen = !lebt || !(rausch_hz <= schwelle_hz_ + HYSTERESE_HZ);
    if (!offen_) {
        darunter_ = traeger ? darunter_ + 1 : 0;
        if (darunter_ >= oeffnen_bloecke_) {
            offen_ = true;
            darueber_ = 0;
        }
        return offen_;
    }
    if (traeger) {
        darueber_ = 0;
        return true;
    }
    // Between the threshold and the hysteresis the hang neither runs nor restarts.
    if (rauschen && ++darueber_ >= nachlauf_bloecke_) {
        offen_ = false;
        darunter_ = 0;
    }
    return false;
}

}  // namespace tolven::relais
