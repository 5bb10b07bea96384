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
    static auto& kn(Sprechstelle& s) { return s.kn_; }
    static auto& codec(Sprechstelle& s) { return s.codec_; }
    static auto& dekoder(Sprechstelle& s) { return s.dekoder_; }
    static auto& aufnahme(Sprechstelle& s) { return s.aufnahme_; }
    static auto& wiedergabe(Sprechstelle& s) { return s.wiedergabe_; }
    static bool ohne_faeden(const Sprechstelle& s) { return s.faeden_.empty(); }
    static auto& hinweis(Sprechstelle& s) { return s.hinweis_; }
    static auto& tonfehler(Sprechstelle& s) { return s.tonfehler_; }
    static auto& piep_einst(Sprechstelle& s) { return s.piep_einst_; }
    // For an engine that a test cannot build itself (the window's); set before verbinden.
    static Uhr& uhr(Sprechstelle& s) { return s.uhr_; }
    static std::mutex& schloss(Sprechstelle& s) { return s.schloss_; }
    static bool& erst_warten(Sprechstelle& s) { return s.erst_warten_; }
};

}  // namespace tolven::sprechstelle::detail
