#pragma once

// Hash tables whose keys the net chooses (source addresses, origin names) are spread with
// SipHash-2-4 under a key drawn at random once per process: without the key, nobody can pick
// addresses that share a bucket chain or a budget bucket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolven::reflektor {

struct Schluessel {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// Drawn from the system's random source at the first call.
const Schluessel& prozess_schluessel();

std::uint64_t siphash(const Schluessel& s, const void* daten, std::size_t laenge);

// Under the process key, and a second independent one for a second look (budget buckets).
struct Streuung {
    std::size_t operator()(std::uint64_t zahl) const noexcept;
    std::size_t operator()(std::string_view text) const noexcept;
    std::size_t operator()(const std::string& text) const noexcept {
        return (*this)(std::string_view(text));
    }
};
std::uint64_t streuen(std::uint64_t zahl, unsigned welcher);

}  // namespace tolven::reflektor
