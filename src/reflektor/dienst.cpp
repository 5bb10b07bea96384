/*
 * Runs the reflector's single-threaded loop. Each pass receives a batch from the Stapel, takes in
 * what the net's Eingang queued, steps the Reflektor with the current clock, sends what it left in
 * the shared Ausgang and clears it, then publishes counters and, when due, a Lagebild. The
 * constructor binds the socket and passes the Stapel's own and broadcast addresses to the
 * Reflektor. verbinden and aushang_setzen must come before laufen. Only the atomics are touched
 * from other threads.
 */
#include "reflektor/dienst.hpp"

#include <utility>

namespace tolven::reflektor {

// port_ is read from stapel_ after it has bound, which the member order guarantees; with port 0 it
// is the port the system chose.
Dienst::Dienst(const std::string& adresse, std::uint16_t port, Einstellungen einst,
               Protokoll protokoll, Uhr uhr)
    : stapel_(adresse, port),
      port_(stapel_.port()),
      uhr_(std::move(uhr)),
      reflektor_(std::move(einst), std::move(protokoll)) {
    // The Reflektor learns which addresses belong to this socket, so datagrams from them can be
    // told apart.
    reflektor_.eigene_adressen(stapel_.eigene());
    reflektor_.rundruf_adressen(stapel_.rundrufe());
}

Dienst::~Dienst() {
    // No late wake-up reaches the Stapel's handle once it is gone.
    if (eingang_) eingang_->wecker_setzen({});
}

void Dienst::verbinden(Bruecke* bruecke, std::shared_ptr<Eingang> eingang, Wanduhr wanduhr) {
    eingang_ = std::move(eingang);
    bruecke_ = bruecke;
    // From here on, anything the net puts into the Eingang wakes the loop through the Stapel's
    // handle.
    eingang_->wecker_setzen(stapel_.wecker());
    reflektor_.verbinden(bruecke, std::move(wanduhr));
}

void Dienst::laufen() {
    while (lauf_.load(std::memory_order_relaxed)) {
        _empfangen_stapel();
        _fern_abholen();
        // The step also runs with no datagram in, so timers such as the echo's playback and
        // silence timeouts advance.
        reflektor_.takt(uhr_(), aus_);
        // Sending right after the step means aus_ holds one pass's output at most.
        _abschicken();
        // Published each pass so other threads can read the station count without touching the
        // Reflektor.
        stationen_.store(reflektor_.stationen(), std::memory_order_relaxed);
        if (aushang_) _aushaengen();
    }
    // Only with a net link: after the last pass the Reflektor sends its goodbye through the
    // Bruecke.
    if (eingang_) reflektor_.abschied();
}

void Dienst::_fern_abholen() {
    if (!eingang_) return;
    for (const auto& [zustand, text] : eingang_->zustaende_abholen())
        reflektor_.verbindung(zustand, text, uhr_());
    eingang_->abholen(fern_);
    // The Eingang's drop counts are totals since start; they are kept for the picture and handed
    // to the Reflektor as one sum of both incoming reasons.
    const std::uint64_t rein_voll = eingang_->verworfen_voll();
    const std::uint64_t rein_bremse = eingang_->verworfen_bremse();
    netz_rein_voll_ = rein_voll;
    netz_rein_bremse_ = rein_bremse;
    netz_raus_ = bruecke_ ? bruecke_->verworfen() : 0;
    reflektor_.netz_verworfen(rein_voll + rein_bremse, netz_raus_);
    // The clock is read only when there is something to hand over, and every message of this pass
    // shares that moment.
    if (fern_.empty()) return;
    const double jetzt = uhr_();
    for (const FernNachricht& n : fern_) reflektor_.fern(n, jetzt, aus_);
    fern_empfangen_.fetch_add(fern_.size(), std::memory_order_relaxed);
}

void Dienst::_aushaengen() {
    const double jetzt = uhr_();
    // A new Lage is built only when the Reflektor's stand differs from the one last hung out, or
    // none exists yet.
    const bool neu = !lage_ || reflektor_.stand() != lage_stand_;
    const double abstand = jetzt - ausgehaengt_;
    // A picture goes out every 0.1 s, or after only 0.02 s when something changed. A change 0.03 s
    // after the last picture goes out now; one 0.01 s after waits for a later pass.
    if (abstand < AUSHANG_S && !(neu && abstand >= AUSHANG_EREIGNIS_S)) return;
    ausgehaengt_ = jetzt;
    if (neu) {
        auto lage = std::make_shared<Lage>();
        reflektor_.lage_fuellen(*lage);
        lage_ = std::move(lage);
        lage_stand_ = reflektor_.stand();
    }
    auto bild = std::make_shared<Lagebild>();
    bild->lage = lage_;
    bild->verkehr = reflektor_.verkehr();
    bild->verkehr.raus = gesendet_.load(std::memory_order_relaxed);
    bild->stationen = reflektor_.stationen();
    bild->sprechende_kanaele = reflektor_.sprechende_kanaele();
    bild->echo_belegt = reflektor_.echo_belegt();
    bild->netz_rein_voll = netz_rein_voll_;
    bild->netz_rein_bremse = netz_rein_bremse_;
    bild->netz_raus = netz_raus_;
    bild->jetzt = jetzt;
    bild->wand = std::chrono::system_clock::now();
    aushang_->aushaengen(std::move(bild));
}

void Dienst::_empfangen_stapel() {
    const std::size_t n = stapel_.empfangen();
    if (n == 0) return;
    const double jetzt = uhr_();
    // One jetzt serves the whole batch, so all its datagrams count as arriving at the same moment.
    for (const Datagramm& d : stapel_.eingang()) reflektor_.empfangen(d.von, d.daten, jetzt, aus_);
    empfangen_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

void Dienst::_abschicken() {
    // The count added is the number the Stapel reports as sent; aus_ is cleared either way.
    gesendet_.fetch_add(static_cast<std::uint64_t>(stapel_.senden(aus_)),
                        std::memory_order_relaxed);
    aus_.leeren();
}

}  // namespace tolven::reflektor
