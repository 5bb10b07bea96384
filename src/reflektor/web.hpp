#pragma once

// The read-only web page beside the relay (--web), chosen per platform like the socket: the
// Linux build serves it (library anzeige), the Windows build has none and refuses the option.

#include "reflektor/dienst.hpp"

#include <memory>
#include <string>
#include <vector>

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
// Empty when text can be a host name the page is reached under, otherwise why not.
std::string web_name_pruefen(const std::string& text);
// Serves the service's pictures from threads of its own, to requests for an IP address,
// localhost or one of `namen`; raises std::runtime_error when it cannot listen.
std::unique_ptr<Web> web_starten(Dienst& dienst, const std::string& text,
                                 std::vector<std::string> namen = {});

}  // namespace tolven::reflektor
