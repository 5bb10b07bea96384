/*
 * Serves the read-only page through anzeige::Schaufenster. web_starten parses ADRESSE:PORT, gives
 * the service a new Aushang and builds the page over that same Aushang. url() rebuilds the address
 * from the stored host and the page's port.
 */
#include "reflektor/web.hpp"

#include "anzeige/schaufenster.hpp"

#include <algorithm>

namespace tolven::reflektor {

namespace {

class Anzeige final : public Web {
public:
    Anzeige(std::shared_ptr<const Aushang> aushang, anzeige::WebEinstellungen einst)
        : adresse_(einst.adresse), schaufenster_(std::move(aushang), std::move(einst)) {}

    std::string url() const override {
        const bool v6 = adresse_.find(':') != std::string::npos;
        return "http://" + (v6 ? "[" + adresse_ + "]" : adresse_) + ':' +
               std::to_string(schaufenster_.port()) + '/';
    }

private:
    std::string adresse_;
    anzeige::Schaufenster schaufenster_;
};

}  // namespace

bool web_gebaut() { return true; }

std::string web_pruefen(const std::string& text) {
    if (anzeige::adresse_lesen(text)) return {};
    return "ADRESSE:PORT erwartet (IPv4 oder [IPv6], Port 0 bis 65535): " + text;
}

std::string web_name_pruefen(const std::string& text) {
    // Up to 253 characters of letters, digits, '-' and '.'; label lengths and placement are not
    // checked.
    const bool gut =
        !text.empty() && text.size() <= 253 && std::all_of(text.begin(), text.end(), [](char z) {
            return (z >= 'a' && z <= 'z') || (z >= 'A' && z <= 'Z') || (z >= '0' && z <= '9') ||
                   z == '-' || z == '.';
        });
    return gut ? std::string{} : "Rechnername aus Buchstaben, Ziffern, - und . erwartet: " + text;
}

std::unique_ptr<Web> web_starten(Dienst& dienst, const std::string& text,
                                 std::vector<std::string> namen) {
    // The text must be one that web_pruefen accepts; otherwise value() throws
    // std::bad_optional_access.
    const auto [adresse, port] = anzeige::adresse_lesen(text).value();
    auto aushang = std::make_shared<Aushang>();
    dienst.aushang_setzen(aushang);
    anzeige::WebEinstellungen einst;
    einst.adresse = adresse;
    einst.port = port;
    einst.namen = std::move(namen);
    return std::make_unique<Anzeige>(aushang, einst);
}

}  // namespace tolven::reflektor
