/*
 * Reports the net over NATS as missing: both checks return an error text naming the given value,
 * and nats_starten throws that text.
 */
#include "reflektor/nats.hpp"

#include <stdexcept>

namespace tolven::reflektor {

bool nats_gebaut() { return false; }

std::string nats_pruefen(const std::string& text) {
    return "das Netz über NATS gibt es in dieser Ausgabe nicht (nur unter Linux): " + text;
}

std::string vertraut_pruefen(const std::string& text) { return nats_pruefen(text); }

std::unique_ptr<NatsNetz> nats_starten(Dienst&, NatsAngaben angaben) {
    throw std::runtime_error(nats_pruefen(angaben.server));
}

}  // namespace tolven::reflektor
