#pragma once

#include <string>

namespace tolven::stimme::pruefung {

// The text of the error of type Fehler that the call raises; any other error
// passes through and fails the test.
template <class Fehler, class Aufruf>
std::string fehlertext(Aufruf&& aufruf) {
    try {
        aufruf();
    } catch (const Fehler& fehler) {
        return fehler.what();
    }
    return "kein Fehler";
}

}  // namespace tolven::stimme::pruefung
