#pragma once

#include <sstream>
#include <string>

namespace tolven::hilfen {

// A number as part of a parameterised case's name, which GoogleTest allows letters, digits and
// underscores only: 150, 40_9, minus_20, inf, nan.
inline std::string zahl_im_namen(double wert) {
    std::ostringstream text;
    text << wert;
    std::string name;
    for (const char z : text.str()) {
        if (z == '-') {
            name += "minus_";
        } else if (z == '.') {
            name += '_';
        } else if (z != '+') {
            name += z;
        }
    }
    return name;
}

}  // namespace tolven::hilfen
