#include "reflektor/dienst.hpp"

#include <utility>

namespace tolven::reflektor {

Dienst::Dienst(const std::string& adresse, std::uint16_t port, Einstellungen einst,
               Protokoll protokoll, Uhr uhr)
    : stapel_(adresse, port),
      port_(stapel_.port()),
      uhr_(std::move(uhr)),
      reflektor_(std::move(einst), std::move(protokoll)) {}

Dienst::~Dienst() = default;

void Dienst::laufen() {
    while (lauf_.load(std::memory_order_relaxed)) {
        _empfangen_stapel();
        reflektor_.takt(uhr_(), aus_);
        _abschicken();
        stationen_.store(reflektor_.stationen(), std::memory_order_relaxed);
    }
}

void Dienst::_empfangen_stapel() {
    const std::size_t n = stapel_.empfangen();
    if (n == 0) return;
    const double jetzt = uhr_();
    for (const Datagramm& d : stapel_.eingang()) reflektor_.empfangen(d.von, d.daten, jetzt, aus_);
    empfangen_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

void Dienst::_abschicken() {
    gesendet_.fetch_add(static_cast<std::uint64_t>(stapel_.senden(aus_)), std::memory_order_relaxed);
    aus_.leeren();
}

}  // namespace tolven::reflektor
