#pragma once

// The audio backend of this platform, chosen here and nowhere else: PortAudio on Windows and
// macOS, child processes of the ALSA tools everywhere else.
#if defined(_WIN32) || defined(__APPLE__)
#include "sprechstelle/ton_portaudio.hpp"

namespace tolven::sprechstelle {
using portaudio::Aufnahme;
using portaudio::ERST_WARTEN;
using portaudio::geraete;
using portaudio::Wiedergabe;
}  // namespace tolven::sprechstelle
#else
#include "sprechstelle/ton_alsa.hpp"

namespace tolven::sprechstelle {
using alsa::Aufnahme;
using alsa::ERST_WARTEN;
using alsa::geraete;
using alsa::Wiedergabe;
}  // namespace tolven::sprechstelle
#endif
