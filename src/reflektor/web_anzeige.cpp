#include "reflektor/web.hpp"

#include "anzeige/schaufenster.hpp"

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

std::unique_ptr<Web> web_starten(Dienst& dienst, const std::string& text) {
    const auto [adresse, port] = anzeige::adresse_lesen(text).value();
    auto aushang = std::make_shared<Aushang>();
    dienst.aushang_setzen(aushang);
    anzeige::WebEinstellungen einst;
    einst.adresse = adresse;
    einst.port = port;
    return std::make_unique<Anzeige>(aushang, einst);
}

}  // namespace tolven::reflektor
