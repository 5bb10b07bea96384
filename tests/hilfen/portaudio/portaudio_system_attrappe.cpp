// This program's PortAudio in builds without the library: one device that records silence and
// plays into nothing at the pace of real hardware, so that the station runs through the
// PortAudio backend end to end.

#include "portaudio/portaudio_attrappe.hpp"

namespace tolven::sprechstelle::portaudio {

Naht& system_naht() {
    static auto* pa = [] {
        auto* neu = new hilfen::PortAudioAttrappe;
        neu->geraete = {{"PortAudio-Attrappe", 1, 1, 0}};
        neu->host_apis = {"Attrappe"};
        neu->vorgabe_eingang = 0;
        neu->vorgabe_ausgang = 0;
        neu->getaktet = true;
        return neu;
    }();
    return *pa;
}

}  // namespace tolven::sprechstelle::portaudio
