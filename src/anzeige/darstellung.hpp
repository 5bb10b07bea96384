#pragma once

// The reflector's picture as the web side hands it out: JSON for the page and for other
// tools, and the Prometheus text format for /metrics. Pure functions of a picture.

#include "reflektor/lage.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolven::anzeige {

// What the web side counts of itself, for /metrics.
struct HttpZahlen {
    std::size_t verbindungen = 0;    // open now, event streams included
    std::size_t ereignis_strom = 0;  // event streams open now
    std::uint64_t angenommen = 0;    // connections taken since start
    std::uint64_t abgewiesen = 0;  // connections or requests turned away (full, too big, too slow)
};

// "2026-12-14T14:32:49Z"
std::string zeit_iso(std::chrono::system_clock::time_point t);

// The wall-clock time of a moment on the loop's monotonic clock, to the second.
std::chrono::system_clock::time_point wandzeit(const reflektor::Lagebild& bild, double monoton_s);

// /api/status: the channels with stations, their stations and talkers.
std::string status_json(const reflektor::Lagebild& bild);
// /api/zuletzt: the last transmissions, newest first.
std::string zuletzt_json(const reflektor::Lagebild& bild);
// /metrics
std::string metriken(const reflektor::Lagebild& bild, const HttpZahlen& http);

}  // namespace tolven::anzeige
