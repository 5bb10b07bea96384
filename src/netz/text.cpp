/*
 * Turns ASCII lowercase letters into uppercase, leaving every other byte unchanged.
 */
#include "netz/text.hpp"

namespace tolven::netz {

std::string gross(std::string_view text) {
    std::string aus(text);
    for (char& z : aus) {
        if (z >= 'a' && z <= 'z') z = static_cast<char>(z - 'a' + 'A');
    }
    return aus;
}

}  // namespace tolven::netz
