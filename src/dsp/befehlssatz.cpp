#include "dsp/befehlssatz.hpp"

namespace tolven::dsp {

// The compiler's run-time check also asks whether the system saves the wide registers.
bool vorhanden(Befehlssatz b) {
    switch (b) {
        case Befehlssatz::sse2: return true;
        case Befehlssatz::avx: return __builtin_cpu_supports("avx");
        case Befehlssatz::fma:
            return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
    }
    return false;
}

Befehlssatz bester_befehlssatz() {
    static const Befehlssatz b = vorhanden(Befehlssatz::fma)   ? Befehlssatz::fma
                                 : vorhanden(Befehlssatz::avx) ? Befehlssatz::avx
                                                               : Befehlssatz::sse2;
    return b;
}

}  // namespace tolven::dsp
