#pragma once

// The audio backend of this platform: child processes of the ALSA tools everywhere but on
// Windows and macOS, which get a PortAudio backend with the same interface.
#if defined(_WIN32) || defined(__APPLE__)
#error "the PortAudio backend for Windows and macOS is not built yet"
#else
#include "sprechstelle/ton_alsa.hpp"

namespace tolven::sprechstelle {
using alsa::Aufnahme;
using alsa::geraete;
using alsa::Wiedergabe;
}  // namespace tolven::sprechstelle
#endif
