#pragma once

// For tests and measurements only: the engine's node, codecs, devices, threads and texts, which
// its holders (the window, the headless program) never touch. A test swaps in its own devices
// after verbinden, reads the node or the decoders, or sets a text as a thread would.

#include <mutex>
#include <string>
#include <vector>

#include "sprechstelle/sprechstelle.hpp"

namespace tolven::sprechstelle::detail {

struct Innen {
    static auto& kn(Sprechstelle& s) { return s.kn; }
    static auto& codec(Sprechstelle& s) { return s.codec; }
    static auto& dekoder(Sprechstelle& s) { return s.dekoder; }
    static auto& aufnahme(Sprechstelle& s) { return s.aufnahme; }
    static auto& wiedergabe(Sprechstelle& s) { return s.wiedergabe; }
    static bool ohne_faeden(const Sprechstelle& s) { return s.faeden.empty(); }
    static auto& hinweis(Sprechstelle& s) { return s.hinweis; }
    static auto& tonfehler(Sprechstelle& s) { return s.tonfehler; }
    static auto& piep_einst(Sprechstelle& s) { return s.piep_einst; }
    // For an engine that a test cannot build itself (the window's); set before verbinden.
    static Uhr& uhr(Sprechstelle& s) { return s.uhr; }
    static std::mutex& schloss(Sprechstelle& s) { return s.schloss; }
    static bool& erst_warten(Sprechstelle& s) { return s.erst_warten; }
};

}  // namespace tolven::sprechstelle::detail
