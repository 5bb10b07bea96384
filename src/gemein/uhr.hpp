#pragma once

#include <chrono>
#include <functional>

namespace tolven {

// Seconds on a monotonic clock. Whatever measures time limits takes an Uhr, so that tests
// step through them with a clock of their own instead of sleeping.
using Uhr = std::function<double()>;

inline double monoton_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tolven
