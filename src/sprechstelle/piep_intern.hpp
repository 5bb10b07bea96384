#pragma once

// The parts of the roger beep that its tests check one by one; the station uses piep_bloecke.

#include <cstdint>
#include <vector>

namespace tolven::sprechstelle::detail {

// One tone at phase 0 with linear fades, `amplitude` a share of full scale (0 to 0.5).
std::vector<std::int16_t> _ton(double hz, double ms, double amplitude);

}  // namespace tolven::sprechstelle::detail
