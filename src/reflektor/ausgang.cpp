/*
 * Formats a packed address as dotted IPv4 with its port. Appends datagram bytes to one shared
 * buffer, so each sending names a slice of it by offset and length; leeren empties both lists
 * between sends.
 */
#include "reflektor/ausgang.hpp"

namespace tolven::reflektor {

std::string adresse_text(Adresse a) {
    const std::uint32_t ip = ipv4_von(a);
    return std::to_string(ip >> 24) + '.' + std::to_string((ip >> 16) & 0xFF) + '.' +
           std::to_string((ip >> 8) & 0xFF) + '.' + std::to_string(ip & 0xFF) + ':' +
           std::to_string(port_von(a));
}

Ausgang::Stueck Ausgang::ablegen(netz::ByteSicht daten) {
    // The slice begins at the buffer's current end, so slices stored earlier keep their offsets.
    const Stueck s{static_cast<std::uint32_t>(speicher_.size()),
                   static_cast<std::uint32_t>(daten.size())};
    speicher_.insert(speicher_.end(), daten.begin(), daten.end());
    return s;
}

void Ausgang::leeren() {
    speicher_.clear();
    sendungen_.clear();
}

}  // namespace tolven::reflektor
