/*
 * Keeps the last ZULETZT_MAX transmissions in a ring, overwriting the oldest, and lists them
 * newest first.
 */
#include "reflektor/lage.hpp"

namespace tolven::reflektor {

void Zuletzt::eintragen(Gehoert g) {
    ring_[naechster_] = std::move(g);
    naechster_ = (naechster_ + 1) % ZULETZT_MAX;
    if (zahl_ < ZULETZT_MAX) ++zahl_;
}

std::vector<Gehoert> Zuletzt::liste() const {
    std::vector<Gehoert> aus;
    aus.reserve(zahl_);
    // Walks backward from the slot before naechster_: i = 1 is the newest entry.
    for (std::size_t i = 1; i <= zahl_; ++i)
        aus.push_back(ring_[(naechster_ + ZULETZT_MAX - i) % ZULETZT_MAX]);
    return aus;
}

}  // namespace tolven::reflektor
