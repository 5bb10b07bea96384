#pragma once

namespace tolven::dsp {

// The vector instructions the filters compute with. Each width does the same operations in the
// same order for every output, without fused multiply-adds, so all give the same bits; the
// widest the processor offers is the fastest.
enum class Befehlssatz { sse2, avx };

bool vorhanden(Befehlssatz b);
Befehlssatz bester_befehlssatz();

}  // namespace tolven::dsp
