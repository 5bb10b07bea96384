#pragma once

namespace tolven::dsp {

// The vector instructions the filters compute with. Each width does the same operations in the
// same order for every output, so all give the same bits; the widest the processor offers is the
// fastest. `fma` is AVX with fused multiply-adds, used only where every product is exact, so
// that fusing changes no rounding.
enum class Befehlssatz { sse2, avx, fma };

bool vorhanden(Befehlssatz b);
Befehlssatz bester_befehlssatz();

}  // namespace tolven::dsp
