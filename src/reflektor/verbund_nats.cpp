/*
 * Starts the net link over NATS and checks its options. Comma lists of server URLs and trusted
 * origin names are split by server_liste. nats_starten fills NatsEinstellungen and creates a
 * shared Eingang, setting its trusted names before dienst.verbinden is called. It then wraps
 * NatsAnbindung in a Verbund, gives the service a raw pointer to the link along with the Eingang,
 * and returns the Verbund, which owns the link.
 */
#include "reflektor/anbindung.hpp"
#include "reflektor/nats.hpp"

#include <unistd.h>

#include <utility>
#include <vector>

namespace tolven::reflektor {

namespace {

// Pieces are split at commas, with empty ones dropped and nothing trimmed: "a,,b," gives "a" and
// "b".
std::vector<std::string> server_liste(const std::string& text) {
    std::vector<std::string> aus;
    std::size_t anfang = 0;
    while (anfang <= text.size()) {
        std::size_t ende = text.find(',', anfang);
        if (ende == std::string::npos) ende = text.size();
        if (ende > anfang) aus.push_back(text.substr(anfang, ende - anfang));
        anfang = ende + 1;
    }
    return aus;
}

std::string eigener_name(std::uint16_t port) {
    char host[256] = {};
    // The zeroed buffer and the size minus one keep the name terminated even if the host name is
    // cut.
    std::string name = ::gethostname(host, sizeof host - 1) == 0 ? host : "reflektor";
    name += ':' + std::to_string(port);
    // The fallback covers names that fail name_gueltig, such as ones longer than NAME_MAX_BYTE.
    return name_gueltig(name) ? name : "reflektor:" + std::to_string(port);
}

// Forwards name and closing to the NatsAnbindung it owns. anbindung() lends it out, while
// ownership stays with the Verbund.
class Verbund final : public NatsNetz {
public:
    Verbund(NatsEinstellungen einst, std::shared_ptr<Eingang> eingang)
        : anbindung_(std::move(einst), std::move(eingang)) {}
    const std::string& name() const override { return anbindung_.name(); }
    void schliessen(double frist_s) override { anbindung_.schliessen(frist_s); }
    NatsAnbindung& anbindung() { return anbindung_; }

private:
    NatsAnbindung anbindung_;
};

}  // namespace

bool nats_gebaut() { return true; }

std::string nats_pruefen(const std::string& text) {
    const auto liste = server_liste(text);
    if (liste.empty()) return "mindestens eine NATS-URL erwartet";
    for (const auto& url : liste) {
        for (char z : url) {
            // Only characters are checked, not URL syntax; bytes at 0x80 and above fail too, being
            // negative as signed char or at least 0x7F.
            if (z <= 0x20 || z >= 0x7F)
                return "NATS-URL ohne Leerzeichen und Steuerzeichen erwartet";
        }
    }
    return {};
}

std::string vertraut_pruefen(const std::string& text) {
    const auto namen = server_liste(text);
    if (namen.empty() || namen.size() > HERKUENFTE_MAX)
        return "1 bis " + std::to_string(HERKUENFTE_MAX) + " Reflektornamen erwartet";
    for (const auto& name : namen) {
        if (!name_gueltig(name)) return "Reflektorname ohne Leerzeichen erwartet: " + name;
    }
    return {};
}

std::unique_ptr<NatsNetz> nats_starten(Dienst& dienst, NatsAngaben angaben) {
    NatsEinstellungen ne;
    ne.server = server_liste(angaben.server);
    ne.netz = std::move(angaben.netz);
    // Without a given name, the reflector is called host:port.
    ne.name = angaben.name.empty() ? eigener_name(dienst.port()) : std::move(angaben.name);
    ne.zugang = std::move(angaben.zugang);
    ne.tls_ca = std::move(angaben.tls_ca);
    auto eingang = std::make_shared<Eingang>();
    // No list given leaves the trust list empty, so every origin is taken.
    if (!angaben.vertraut.empty()) eingang->vertrauen(server_liste(angaben.vertraut));
    auto verbund = std::make_unique<Verbund>(std::move(ne), eingang);
    dienst.verbinden(&verbund->anbindung(), std::move(eingang));
    return verbund;
}

}  // namespace tolven::reflektor
