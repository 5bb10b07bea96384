#include "netz/knoten.hpp"

#include "netz/text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace tolven::netz {

namespace {

constexpr double LEBEN_BLICK_S = 0.2;

}  // namespace

Knoten::Knoten(std::string server, std::uint16_t port, std::string_view ruf, int kanal,
               int codec_kennung, std::size_t nutzlast_laenge, Art art, std::string_view zusatz,
               Uhr uhr)
    : server_(std::move(server)),
      port_(port),
      ruf_(gross(ruf)),
      art_(art),
      zusatz_(zusatz.begin(), zusatz.end()),
      uhr_(std::move(uhr)),
      kanal_(kanal & 0xFF),
      codec_kennung_(codec_kennung),
      nutzlast_laenge_(nutzlast_laenge),
      teilnehmer_(std::make_shared<const Teilnehmerliste>()),
      letzte_antwort_(uhr_()),
      zufall_(std::random_device{}()),
      empfang_(codec_kennung) {
    sock_.empfangszeit_setzen(EMPFANG_WARTEN_S);
    sock_.empfangspuffer_setzen(SOCKET_PUFFER_BYTE);

    // A dotted address needs no lookup; a host name is resolved by the keepalive thread, so
    // that a slow name service never holds up the caller.
    if (const auto adresse = punktadresse(server_, port_)) ziel_.store(gepackt(*adresse));
    try {
        faden_ = std::thread(&Knoten::_empfangen, this);
        leben_faden_ = std::thread(&Knoten::_leben, this);
    } catch (...) {
        schliessen();
        if (faden_.joinable()) faden_.join();
        throw;
    }
}

Knoten::~Knoten() {
    schliessen();
    if (faden_.joinable()) faden_.join();
    if (leben_faden_.joinable()) leben_faden_.join();
}

void Knoten::schliessen() {
    {
        std::lock_guard<std::mutex> lock(leben_schloss_);
        if (!lauf_.exchange(false)) return;
    }
    leben_wecker_.notify_all();
    // Wakes the receive thread at once; the socket itself is closed once both threads have
    // ended, so that no thread can ever use a handle the system has handed out again.
    sock_.abschalten();
}

void Knoten::_ziel_aufloesen() {
    std::string fehler;
    const auto adresse = aufloesen(server_, port_, &fehler);
    if (adresse) {
        ziel_.store(gepackt(*adresse));
        fehler.clear();
    } else {
        // The name is the operator's input and may hold anything; the text goes to a terminal.
        fehler = "Reflektor '" + ohne_steuerzeichen(server_) +
                 "' nicht gefunden: " + ohne_steuerzeichen(fehler);
    }
    std::lock_guard<std::mutex> lock(fehler_schloss_);
    aufloese_fehler_ = std::move(fehler);
}

std::string Knoten::aufloese_fehler() const {
    std::lock_guard<std::mutex> lock(fehler_schloss_);
    return aufloese_fehler_;
}

bool Knoten::antwortet() const { return uhr_() - letzte_antwort_.load() < ANTWORT_FRIST_S; }

// A list from a reflector that has gone quiet names stations that may be long gone with it.
void Knoten::_stille_pruefen() {
    if (antwortet()) return;
    auto leer = std::make_shared<const Teilnehmerliste>();
    std::lock_guard<std::mutex> lock(liste_schloss_);
    if (!teilnehmer_->namen.empty() || !teilnehmer_->arten.empty()) teilnehmer_.swap(leer);
}

void Knoten::_senden(ByteSicht paket) {
    const GepackteAdresse ziel = ziel_.load();
    if (ziel == 0 || !lauf_.load()) return;
    // Lost datagrams are the receivers' business (concealment, silence end); nothing is retried.
    sock_.senden(paket, entpackt(ziel));
}

void Knoten::_lebenszeichen(ByteSicht zusatz) {
    _senden(packen(TYP_LEBEN, kanal_.load(), codec_kennung_.load(), 0, 0, 0, 0, ruf_, zusatz,
                   TTL_VORGABE, 0, art_));
}

void Knoten::_leben() {
    std::unique_lock<std::mutex> lock(leben_schloss_);
    while (lauf_.load()) {
        if (ziel_.load() == 0) {
            lock.unlock();
            _ziel_aufloesen();
            lock.lock();
            if (!lauf_.load()) break;
        }
        // Due on the node's own clock, which tests step by hand: no single wait is longer than
        // LEBEN_BLICK_S, so such a step is seen within that time.
        const double faellig = uhr_() + LEBEN_S;
        _lebenszeichen(zusatz_);
        for (double rest = LEBEN_S; lauf_.load() && (rest = faellig - uhr_()) > 0;) {
            leben_wecker_.wait_for(lock,
                                   std::chrono::duration<double>(std::min(rest, LEBEN_BLICK_S)));
        }
    }
}

void Knoten::kanal_wechseln(int kanal) {
    kanal_.store(kanal & 0xFF);
    _lebenszeichen({});
}

void Knoten::codec_setzen(int kennung, std::size_t nutzlast_laenge) {
    codec_kennung_.store(kennung);
    nutzlast_laenge_.store(nutzlast_laenge);
}

void Knoten::_empfangen() {
    std::array<std::uint8_t, EMPFANG_PUFFER_BYTE> puffer{};
    while (lauf_.load()) {
        Adresse von;
        const auto n = sock_.empfangen(puffer, von);
        if (!lauf_.load()) break;
        if (!n) {
            _durchgang_pruefen();
            _stille_pruefen();
            continue;
        }
        const GepackteAdresse ziel = ziel_.load();
        const bool vom_reflektor = ziel != 0 && gepackt(von) == ziel;
        // Any datagram shows the reflector is there, also one of another channel.
        if (vom_reflektor) {
            // A list from before the silence must not come back with the first datagram after it.
            _stille_pruefen();
            letzte_antwort_.store(uhr_());
            hat_geantwortet_.store(true);
        }
        const auto k = vom_reflektor ? entpacken(ByteSicht(puffer.data(), *n)) : std::nullopt;
        if (k && k->kanal == kanal_.load()) {
            switch (k->typ) {
                case TYP_SPRACHE: _sprache(*k); break;
                case TYP_LISTE: _liste_lesen(k->nutzlast); break;
                case TYP_BESETZT: besetzt_.store(true); break;
                default: break;
            }
        }
        // Dropped datagrams are followed by the end check as well: arriving faster than the
        // receive time-out, stray traffic would otherwise keep a broken-off transmission open.
        _durchgang_pruefen();
        _stille_pruefen();
    }
}

void Knoten::_sprache(const Kopf& k) {
    const double jetzt = uhr_();
    std::lock_guard<std::mutex> lock(schloss_);
    empfang_.sprache(k, jetzt);
}

void Knoten::_durchgang_pruefen() {
    const double jetzt = uhr_();
    std::lock_guard<std::mutex> lock(schloss_);
    empfang_.durchgang_pruefen(jetzt);
}

void Knoten::_liste_lesen(ByteSicht nutzlast) {
    auto neu = std::make_shared<const Teilnehmerliste>(liste_lesen(nutzlast));
    std::lock_guard<std::mutex> lock(liste_schloss_);
    teilnehmer_.swap(neu);
}

std::shared_ptr<const Teilnehmerliste> Knoten::teilnehmer() const {
    // Gone for every reader the moment the reflector counts as quiet, not only once the receive
    // thread has emptied it.
    static const auto leer = std::make_shared<const Teilnehmerliste>();
    if (!antwortet()) return leer;
    std::lock_guard<std::mutex> lock(liste_schloss_);
    return teilnehmer_;
}

std::optional<Bytes> Knoten::abholen() {
    const double jetzt = uhr_();
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.abholen(jetzt);
}

std::optional<EndeArt> Knoten::ende_abholen() {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.ende_abholen();
}

std::optional<Durchgangsende> Knoten::bericht_abholen() {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.bericht_abholen();
}

std::size_t Knoten::wartet() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.wartet();
}

std::optional<std::string> Knoten::spricht_jemand() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.spricht_jemand();
}

bool Knoten::sprecher_wechsel() const {
    std::lock_guard<std::mutex> lock(schloss_);
    return empfang_.sprecher_wechsel();
}

void Knoten::durchgang_beginnen() {
    std::uniform_int_distribution<std::uint32_t> verteilung(1, 0xFFFFFFFFu);
    folge_ = 0;
    sammler_.clear();
    sammler_zahl_ = 0;
    // The start time before the id, so that whoever sees the new id also sees its start.
    sende_beginn_.store(uhr_());
    strom_id_.store(verteilung(zufall_));
}

void Knoten::sprechen(ByteSicht haeppchen) {
    sammler_.insert(sammler_.end(), haeppchen.begin(), haeppchen.end());
    if (++sammler_zahl_ >= RAHMEN_JE_PAKET) _paket_los(folge_ == 0 ? FLAG_ANFANG : 0);
}

void Knoten::durchgang_beenden() {
    if (strom_id_.load() == 0) return;
    _paket_los(FLAG_ENDE | (folge_ == 0 ? FLAG_ANFANG : 0));
    strom_id_.store(0);
}

bool Knoten::zeit_abgelaufen() const {
    if (strom_id_.load() == 0) return false;
    return uhr_() - sende_beginn_.load() > DURCHGANG_MAX_S;
}

void Knoten::_paket_los(int flags) {
    const Bytes paket =
        packen(TYP_SPRACHE, kanal_.load(), codec_kennung_.load(), flags, sammler_zahl_,
               strom_id_.load(), folge_, ruf_, sammler_, TTL_VORGABE,
               static_cast<int>(std::min<std::size_t>(nutzlast_laenge_.load(), 256)), art_);
    sammler_.clear();
    sammler_zahl_ = 0;
    ++folge_;
    _senden(paket);
}

}  // namespace tolven::netz
