/*
 * Keyed 64-bit hashing for hash tables: SipHash with two rounds per 8-byte word and four at the
 * end, under keys drawn from std::random_device once per process, so outside input cannot predict
 * bucket placement. Two independent keys exist. Streuung hashes numbers and text under the first,
 * and streuen lets a caller pick either.
 */
#include "reflektor/streuung.hpp"

#include <array>
#include <random>

namespace tolven::reflektor {

namespace {

constexpr std::uint64_t drehen(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Zustand {
    std::uint64_t v0, v1, v2, v3;
    void runde() {
        v0 += v1;
        v1 = drehen(v1, 13);
        v1 ^= v0;
        v0 = drehen(v0, 32);
        v2 += v3;
        v3 = drehen(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = drehen(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = drehen(v1, 17);
        v1 ^= v2;
        v2 = drehen(v2, 32);
    }
    void aufnehmen(std::uint64_t m) {
        v3 ^= m;
        runde();
        runde();
        v0 ^= m;
    }
};

std::uint64_t klein_endian(const unsigned char* p, std::size_t n) {
    std::uint64_t wert = 0;
    for (std::size_t i = 0; i < n; ++i) wert |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return wert;
}

std::array<Schluessel, 2> ziehen() {
    std::random_device quelle;
    std::array<Schluessel, 2> s{};
    for (auto& k : s) {
        // Each 64-bit key half joins two draws from the device.
        k.k0 = (static_cast<std::uint64_t>(quelle()) << 32) | quelle();
        k.k1 = (static_cast<std::uint64_t>(quelle()) << 32) | quelle();
    }
    return s;
}

const std::array<Schluessel, 2>& schluessel() {
    // A function-local static: the keys are drawn once, on first use, and the language makes that
    // first initialisation thread-safe.
    static const std::array<Schluessel, 2> s = ziehen();
    return s;
}

}  // namespace

const Schluessel& prozess_schluessel() { return schluessel()[0]; }

std::uint64_t siphash(const Schluessel& s, const void* daten, std::size_t laenge) {
    const auto* p = static_cast<const unsigned char*>(daten);
    Zustand z{s.k0 ^ 0x736f6d6570736575ULL, s.k1 ^ 0x646f72616e646f6dULL,
              s.k0 ^ 0x6c7967656e657261ULL, s.k1 ^ 0x7465646279746573ULL};
    // Words are built byte by byte as little-endian, so the result does not depend on host byte
    // order. The last word holds the 0 to 7 remaining bytes with the length's low byte on top: for
    // 11 bytes, one full word, then 3 bytes plus 11 << 56. A length of 0 reads no bytes.
    const std::size_t ganz = laenge - laenge % 8;
    for (std::size_t i = 0; i < ganz; i += 8) z.aufnehmen(klein_endian(p + i, 8));
    z.aufnehmen((static_cast<std::uint64_t>(laenge & 0xFF) << 56) |
                klein_endian(p + ganz, laenge - ganz));
    z.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) z.runde();
    return z.v0 ^ z.v1 ^ z.v2 ^ z.v3;
}

std::uint64_t streuen(std::uint64_t zahl, unsigned welcher) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(zahl >> (8 * i));
    // welcher % 2 keeps any index within the two keys; the number goes in as 8 little-endian
    // bytes.
    return siphash(schluessel()[welcher % 2], bytes, sizeof bytes);
}

std::size_t Streuung::operator()(std::uint64_t zahl) const noexcept {
    return static_cast<std::size_t>(streuen(zahl, 0));
}

std::size_t Streuung::operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(siphash(prozess_schluessel(), text.data(), text.size()));
}

}  // namespace tolven::reflektor
