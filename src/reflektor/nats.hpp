#pragma once

// The net of reflectors through NATS beside the relay (--nats), chosen per platform like the web
// page: the Linux build links the NATS client (verbund_nats.cpp), the Windows build has none and
// refuses the option (verbund_ohne.cpp).

#include "reflektor/dienst.hpp"

#include <memory>
#include <string>

namespace tolven::reflektor {

struct NatsAngaben {
    std::string server;  // as given to --nats: URL[,URL...]
    std::string netz{NETZ_VORGABE};
    std::string name;  // empty: host name and port
    std::string zugang;
    std::string tls_ca;
    std::string vertraut;  // as given to --nats-vertraut: NAME[,NAME...]; empty: every origin
};

class NatsNetz {
public:
    virtual ~NatsNetz() = default;
    // This reflector's name in the net.
    virtual const std::string& name() const = 0;
    // Sends what the ended loop left (the goodbye rosters), waits up to `frist_s`, and closes.
    virtual void schliessen(double frist_s) = 0;
};

// Empty when `text` is a list of NATS servers this build can join, otherwise why not.
std::string nats_pruefen(const std::string& text);
// Empty when `text` is a list of reflector names (NAME[,NAME...]), otherwise why not.
std::string vertraut_pruefen(const std::string& text);
// Whether this build can join a net at all.
bool nats_gebaut();
// Joins the net and hands it to the service (before its loop runs); the returned link must
// outlive the loop. Raises std::exception for settings it cannot use (an unreadable CA file);
// an unreachable server is no error: the reflector serves its own stations and says so.
std::unique_ptr<NatsNetz> nats_starten(Dienst& dienst, NatsAngaben angaben);

}  // namespace tolven::reflektor
