#pragma once

#include <chrono>
#include <thread>

namespace tolven::hilfen {

// Waits until `bedingung` holds, for a state that another thread or process produces, looking
// again every `schritt`; false once `frist` has passed without it, so that the caller's check
// fails instead of hanging.
template <class Bedingung>
bool warten_bis(Bedingung bedingung, std::chrono::milliseconds frist = std::chrono::milliseconds(3000),
                std::chrono::milliseconds schritt = std::chrono::milliseconds(5)) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(schritt);
    }
    return true;
}

}  // namespace tolven::hilfen
