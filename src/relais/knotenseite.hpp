/*
 * Passes each Netzseite call of the repeater unchanged to a netz::Knoten, so the repeater logic
 * can run on a real node.
 */
#pragma once

#include "netz/knoten.hpp"
#include "relais/relais.hpp"

namespace tolven::relais {

// The repeater's net side on a real node.
class Knotenseite : public Netzseite {
public:
    explicit Knotenseite(netz::Knoten& knoten) : knoten_(knoten) {}
    void durchgang_beginnen() override { knoten_.durchgang_beginnen(); }
    void sprechen(netz::ByteSicht haeppchen) override { knoten_.sprechen(haeppchen); }
    void durchgang_beenden() override { knoten_.durchgang_beenden(); }
    std::optional<Bytes> abholen() override { return knoten_.abholen(); }
    std::optional<netz::EndeArt> ende_abholen() override { return knoten_.ende_abholen(); }
    int empfang_codec() const override { return knoten_.empfang_codec(); }
    std::optional<std::string> spricht_jemand() const override { return knoten_.spricht_jemand(); }

private:
    // Held by reference: the node must outlive this object.
    netz::Knoten& knoten_;
};

}  // namespace tolven::relais
