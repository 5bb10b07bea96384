#pragma once

// The read-only web page beside the relay (--web), chosen per platform like the socket: the
// Linux build serves it (library anzeige), the Windows build has none and refuses the option.

#include "reflektor/dienst.hpp"

#include <memory>
#include <string>

namespace tolven::reflektor {

class Web {
public:
    virtual ~Web() = default;
    // Where it serves: "http://127.0.0.1:8080/".
    virtual std::string url() const = 0;
};

// Empty when the page can listen on text (ADRESSE:PORT), otherwise why not.
std::string web_pruefen(const std::string& text);
// Whether this build has the page at all.
bool web_gebaut();
// Serves the service's pictures from threads of its own; raises std::runtime_error when it
// cannot listen.
std::unique_ptr<Web> web_starten(Dienst& dienst, const std::string& text);

}  // namespace tolven::reflektor
