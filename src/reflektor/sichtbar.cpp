#include "reflektor/sichtbar.hpp"

#include "netz/paket.hpp"

namespace tolven::reflektor {

std::string fuer_liste(std::string_view ruf) {
    // ruf_ascii has already folded every non-ASCII sequence into a single "?".
    std::string aus = netz::ruf_ascii(ruf);
    for (char& z : aus) {
        if (z < 0x20 || z == 0x7F || z == ',' || z == ':') z = '?';
    }
    return aus;
}

}  // namespace tolven::reflektor
