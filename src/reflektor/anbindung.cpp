#include "reflektor/anbindung.hpp"

#include <nats/nats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <stdexcept>

namespace tolven::reflektor {

namespace {

// What the client may buffer of our own output while it reconnects; voice is not given to it
// then (it would come out late), so this holds subscriptions and little else.
constexpr int NEUVERBINDEN_PUFFER_BYTE = 256 * 1024;
// Per subscription, what the client keeps for its delivery thread before it drops: a few
// seconds of one channel's voice. With 256 channels of two subscriptions each that bounds the
// client's backlog at 128 MiB, whatever the server lets through.
constexpr int ABO_WARTEND_NACHRICHTEN = 1024;
constexpr int ABO_WARTEND_BYTE = 256 * 1024;
// A link that answers no ping within two rounds of this is taken as lost.
constexpr std::int64_t PING_ABSTAND_MS = 5000;

std::int64_t ms(double s) { return static_cast<std::int64_t>(std::llround(s * 1000.0)); }

std::string status_text(natsStatus s) { return natsStatus_GetText(s); }

}  // namespace

struct NatsAnbindung::Empfang {
    std::string netz;
    std::string name;
    std::shared_ptr<Eingang> eingang;
    Uhr uhr;
    double warten_min_s;
    double warten_max_s;
    // The client calls back on threads of its own, also after a close returned; its closed
    // callback comes last, and only after it the connection's closure may go.
    std::mutex schloss{};
    std::condition_variable zu{};
    bool geschlossen = false;
};

struct NatsAnbindung::Zustand {
    natsOptions* optionen = nullptr;
    natsConnection* verbindung = nullptr;
    std::array<std::array<natsSubscription*, 2>, 256> abos{};
    std::bitset<256> abonniert;

    ~Zustand() {
        if (verbindung != nullptr) natsConnection_Destroy(verbindung);
        if (optionen != nullptr) natsOptions_Destroy(optionen);
    }
};

std::string server_ohne_zugang(std::string_view url) {
    if (const auto schema = url.find("://"); schema != std::string_view::npos)
        url.remove_prefix(schema + 3);
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    std::string aus;
    for (char z : url) aus += (z > 0x20 && z < 0x7F) ? z : '?';
    return aus;
}

namespace {

using Empfang = NatsAnbindung::Empfang;

void nachricht(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    const std::shared_ptr<Empfang> ep = *static_cast<std::shared_ptr<Empfang>*>(closure);
    const Empfang& e = *ep;
    const char* betreff = natsMsg_GetSubject(msg);
    const int laenge = natsMsg_GetDataLength(msg);
    const auto* daten = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg));
    if (betreff != nullptr && laenge >= 0 && (daten != nullptr || laenge == 0)) {
        const KopfLeser kopf = [msg](const char* name) -> std::optional<std::string_view> {
            const char* wert = nullptr;
            if (natsMsgHeader_Get(msg, name, &wert) != NATS_OK || wert == nullptr)
                return std::nullopt;
            return std::string_view(wert);
        };
        auto n = nachricht_lesen(e.netz, betreff, kopf,
                                 netz::ByteSicht(daten, static_cast<std::size_t>(laenge)));
        // The server is told not to echo; the name check holds even if it does.
        if (n && n->herkunft != e.name) e.eingang->ablegen(std::move(*n), e.uhr());
    }
    natsMsg_Destroy(msg);
}

void abo_fertig(void* closure) { delete static_cast<std::shared_ptr<Empfang>*>(closure); }

std::string verbunden_text(natsConnection* nc) {
    char url[256] = {};
    natsConnection_GetConnectedUrl(nc, url, sizeof url);
    return "NATS verbunden mit " + server_ohne_zugang(url);
}

void bei_verbindung(natsConnection* nc, void* closure) {
    const std::shared_ptr<Empfang> e = *static_cast<std::shared_ptr<Empfang>*>(closure);
    e->eingang->zustand_melden(Eingang::Zustand::verbunden, verbunden_text(nc));
}

void bei_trennung(natsConnection*, void* closure) {
    const std::shared_ptr<Empfang> e = *static_cast<std::shared_ptr<Empfang>*>(closure);
    e->eingang->zustand_melden(Eingang::Zustand::getrennt,
                               "NATS getrennt, die lokalen Stationen werden weiter bedient");
}

void bei_schluss(natsConnection*, void* closure) {
    const std::shared_ptr<Empfang> e = *static_cast<std::shared_ptr<Empfang>*>(closure);
    std::lock_guard<std::mutex> lock(e->schloss);
    e->geschlossen = true;
    e->zu.notify_all();
}

std::int64_t warten(natsConnection*, int versuche, void* closure) {
    const std::shared_ptr<Empfang> e = *static_cast<std::shared_ptr<Empfang>*>(closure);
    const double s = e->warten_min_s * std::pow(2.0, std::min(versuche, 30));
    return ms(std::min(s, e->warten_max_s));
}

void pruefen(natsStatus s, const char* was) {
    if (s != NATS_OK) throw std::invalid_argument(std::string(was) + ": " + status_text(s));
}

}  // namespace

NatsAnbindung::NatsAnbindung(NatsEinstellungen einst, std::shared_ptr<Eingang> eingang, Uhr uhr)
    : einst_(std::move(einst)), zustand_(std::make_unique<Zustand>()) {
    if (einst_.server.empty()) throw std::invalid_argument("kein NATS-Server angegeben");
    if (!netz_gueltig(einst_.netz))
        throw std::invalid_argument("Netzname nur aus Buchstaben, Ziffern, - und _ (bis 64): " +
                                    einst_.netz);
    if (!name_gueltig(einst_.name))
        throw std::invalid_argument("Name aus 1 bis 64 druckbaren ASCII-Zeichen ohne Leerzeichen");
    empfang_ = std::make_shared<Empfang>();
    empfang_->netz = einst_.netz;
    empfang_->name = einst_.name;
    empfang_->eingang = std::move(eingang);
    empfang_->uhr = std::move(uhr);
    empfang_->warten_min_s = einst_.warten_min_s;
    empfang_->warten_max_s = einst_.warten_max_s;
    for (int k = 0; k < 256; ++k) {
        betreff_kanal_.push_back(betreff_kanal(einst_.netz, k));
        betreff_teilnehmer_.push_back(betreff_teilnehmer(einst_.netz, k));
    }

    natsOptions*& o = zustand_->optionen;
    pruefen(natsOptions_Create(&o), "NATS-Optionen");
    std::vector<const char*> server;
    for (const auto& s : einst_.server) server.push_back(s.c_str());
    pruefen(natsOptions_SetServers(o, server.data(), static_cast<int>(server.size())),
            "NATS-Server");
    pruefen(natsOptions_SetName(o, einst_.name.c_str()), "NATS-Name");
    pruefen(natsOptions_SetNoRandomize(o, !einst_.zufaellig), "NATS");
    pruefen(natsOptions_SetNoEcho(o, true), "NATS");
    // Voice is late when it waits for the client's flusher: every publish goes out at once.
    pruefen(natsOptions_SetSendAsap(o, true), "NATS");
    pruefen(natsOptions_UseGlobalMessageDelivery(o, true), "NATS");
    pruefen(natsOptions_SetTimeout(o, ms(einst_.verbinden_frist_s)), "NATS");
    pruefen(natsOptions_SetMaxReconnect(o, -1), "NATS");
    pruefen(natsOptions_SetReconnectBufSize(o, NEUVERBINDEN_PUFFER_BYTE), "NATS");
    pruefen(natsOptions_SetPingInterval(o, PING_ABSTAND_MS), "NATS");
    pruefen(natsOptions_SetMaxPingsOut(o, 2), "NATS");
    pruefen(natsOptions_SetMaxPendingMsgs(o, ABO_WARTEND_NACHRICHTEN), "NATS");
    if (!einst_.zugang.empty()) {
        pruefen(natsOptions_SetUserCredentialsFromFiles(o, einst_.zugang.c_str(), nullptr),
                "NATS-Zugangsdatei");
    }
    if (!einst_.tls_ca.empty()) {
        pruefen(natsOptions_SetSecure(o, true), "NATS-TLS");
        pruefen(natsOptions_LoadCATrustedCertificates(o, einst_.tls_ca.c_str()), "NATS-TLS-CA");
    }
    // One closure for the connection's callbacks, freed with the link after the connection.
    huelle_ = std::make_unique<std::shared_ptr<Empfang>>(empfang_);
    auto* verbindungs_huelle = huelle_.get();
    pruefen(natsOptions_SetCustomReconnectDelay(o, warten, verbindungs_huelle), "NATS");
    pruefen(natsOptions_SetDisconnectedCB(o, bei_trennung, verbindungs_huelle), "NATS");
    pruefen(natsOptions_SetReconnectedCB(o, bei_verbindung, verbindungs_huelle), "NATS");
    pruefen(natsOptions_SetClosedCB(o, bei_schluss, verbindungs_huelle), "NATS");
    pruefen(natsOptions_SetRetryOnFailedConnect(o, true, bei_verbindung, verbindungs_huelle),
            "NATS");

    faden_ = std::thread([this] { _laufen(); });
}

NatsAnbindung::~NatsAnbindung() {
    schliessen(schluss_frist_s_);
    const bool war_verbindung = zustand_->verbindung != nullptr;
    zustand_.reset();
    if (war_verbindung) {
        std::unique_lock<std::mutex> lock(empfang_->schloss);
        // A client that never calls back keeps the small closure: better than a late call into
        // freed memory.
        if (!empfang_->zu.wait_for(lock, std::chrono::seconds(2),
                                   [this] { return empfang_->geschlossen; }))
            (void)huelle_.release();
    }
}

void NatsAnbindung::_ablegen(Ausgehend a) {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        if (halt_) return;
        if (schlange_.size() >= WARTESCHLANGE_MAX) {
            auto alt = std::find_if(schlange_.begin(), schlange_.end(), [](const auto& m) {
                return m.art == FernNachricht::Art::sprache;
            });
            if (alt == schlange_.end()) alt = schlange_.begin();
            schlange_.erase(alt);
            verworfen_.fetch_add(1, std::memory_order_relaxed);
        }
        schlange_.push_back(std::move(a));
    }
    wecker_.notify_one();
}

void NatsAnbindung::sprache(int kanal, netz::ByteSicht roh, std::int64_t beginn_ms) {
    _ablegen({FernNachricht::Art::sprache, kanal, beginn_ms, netz::Bytes(roh.begin(), roh.end())});
}

void NatsAnbindung::teilnehmer(int kanal, std::string_view text) {
    _ablegen({FernNachricht::Art::teilnehmer, kanal, 0, netz::Bytes(text.begin(), text.end())});
}

void NatsAnbindung::abonnieren(int kanal, bool an) {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        wunsch_.set(static_cast<std::size_t>(kanal), an);
        wunsch_neu_ = true;
    }
    wecker_.notify_one();
}

void NatsAnbindung::schliessen(double frist_s) {
    {
        std::lock_guard<std::mutex> lock(schloss_);
        if (halt_ && !faden_.joinable()) return;
        halt_ = true;
        schluss_frist_s_ = frist_s;
    }
    wecker_.notify_one();
    if (faden_.joinable()) faden_.join();
}

// Connects: the first round through the servers happens here; after that the client keeps
// trying by itself and reports through the callbacks. False when told to stop meanwhile.
bool NatsAnbindung::_verbinden() {
    Zustand& z = *zustand_;
    for (;;) {
        const natsStatus s = natsConnection_Connect(&z.verbindung, z.optionen);
        if (s == NATS_OK) {
            empfang_->eingang->zustand_melden(Eingang::Zustand::verbunden,
                                              verbunden_text(z.verbindung));
            return true;
        }
        if (s == NATS_NOT_YET_CONNECTED) {
            empfang_->eingang->zustand_melden(
                Eingang::Zustand::getrennt,
                "NATS nicht erreichbar, die lokalen Stationen werden bedient; neue Versuche laufen");
            return true;
        }
        // Refused for good (credentials, TLS): said once, tried again after the longest wait.
        z.verbindung = nullptr;
        empfang_->eingang->zustand_melden(Eingang::Zustand::getrennt,
                                          "NATS-Verbindung abgelehnt: " + status_text(s) +
                                              "; die lokalen Stationen werden bedient");
        std::unique_lock<std::mutex> lock(schloss_);
        if (wecker_.wait_for(lock, std::chrono::duration<double>(einst_.warten_max_s),
                             [this] { return halt_; }))
            return false;
    }
}

bool NatsAnbindung::_abos_abgleichen(const std::bitset<256>& wunsch) {
    Zustand& z = *zustand_;
    bool alle = true;
    for (std::size_t k = 0; k < 256; ++k) {
        if (wunsch[k] == z.abonniert[k]) continue;
        auto& abos = z.abos[k];
        // A channel counts as subscribed only when both its subjects are; otherwise what was
        // taken is given back and the next round tries again.
        bool gelungen = true;
        if (wunsch[k]) {
            const std::array<const std::string*, 2> betreffe{&betreff_kanal_[k],
                                                             &betreff_teilnehmer_[k]};
            for (std::size_t i = 0; i < 2; ++i) {
                auto* huelle = new std::shared_ptr<Empfang>(empfang_);
                if (natsConnection_Subscribe(&abos[i], z.verbindung, betreffe[i]->c_str(),
                                             nachricht, huelle) != NATS_OK) {
                    delete huelle;
                    abos[i] = nullptr;
                    gelungen = false;
                    continue;
                }
                natsSubscription_SetOnCompleteCB(abos[i], abo_fertig, huelle);
                natsSubscription_SetPendingLimits(abos[i], ABO_WARTEND_NACHRICHTEN,
                                                  ABO_WARTEND_BYTE);
            }
        }
        if (!wunsch[k] || !gelungen) {
            for (auto*& abo : abos) {
                if (abo == nullptr) continue;
                natsSubscription_Unsubscribe(abo);
                natsSubscription_Destroy(abo);
                abo = nullptr;
            }
        }
        z.abonniert[k] = wunsch[k] && gelungen;
        alle = alle && gelungen;
    }
    return alle;
}

void NatsAnbindung::_veroeffentlichen(const Ausgehend& a) {
    const auto k = static_cast<std::size_t>(a.kanal);
    const bool ist_sprache = a.art == FernNachricht::Art::sprache;
    natsMsg* m = nullptr;
    if (natsMsg_Create(&m, (ist_sprache ? betreff_kanal_ : betreff_teilnehmer_)[k].c_str(), nullptr,
                       reinterpret_cast<const char*>(a.daten.data()),
                       static_cast<int>(a.daten.size())) != NATS_OK) {
        verworfen_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    natsStatus s = natsMsgHeader_Set(m, KOPF_HERKUNFT, einst_.name.c_str());
    if (ist_sprache && s == NATS_OK) {
        const auto kopf = netz::entpacken(a.daten);
        char beginn[24];
        char strom[12];
        std::snprintf(beginn, sizeof beginn, "%lld", static_cast<long long>(a.beginn_ms));
        std::snprintf(strom, sizeof strom, "%08x", kopf ? kopf->strom_id : 0u);
        s = natsMsgHeader_Set(m, KOPF_BEGINN, beginn);
        if (s == NATS_OK) s = natsMsgHeader_Set(m, KOPF_STROM, strom);
    }
    if (s == NATS_OK) s = natsConnection_PublishMsg(zustand_->verbindung, m);
    natsMsg_Destroy(m);
    (s == NATS_OK ? veroeffentlicht_ : verworfen_).fetch_add(1, std::memory_order_relaxed);
}

void NatsAnbindung::_laufen() {
    if (!_verbinden()) return;
    Zustand& z = *zustand_;
    std::deque<Ausgehend> stapel;
    std::bitset<256> wunsch;
    bool nachholen = false;  // a subscription failed: tried again each second
    for (;;) {
        bool ende = false;
        bool wunsch_neu = false;
        {
            std::unique_lock<std::mutex> lock(schloss_);
            const auto bereit = [this] { return halt_ || wunsch_neu_ || !schlange_.empty(); };
            if (nachholen)
                wecker_.wait_for(lock, std::chrono::seconds(1), bereit);
            else
                wecker_.wait(lock, bereit);
            stapel.swap(schlange_);
            wunsch = wunsch_;
            wunsch_neu = std::exchange(wunsch_neu_, false);
            ende = halt_;
        }
        if (wunsch_neu || nachholen) nachholen = !_abos_abgleichen(wunsch);
        const bool steht = natsConnection_Status(z.verbindung) == NATS_CONN_STATUS_CONNECTED;
        for (const Ausgehend& a : stapel) {
            // Voice held back while the link is down would come out late; rosters go out
            // again when it stands.
            if (steht) {
                _veroeffentlichen(a);
            } else {
                verworfen_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        stapel.clear();
        if (ende) break;
    }
    // The goodbye rosters are out of the queue by now; the server gets them before the close.
    natsConnection_FlushTimeout(z.verbindung, ms(schluss_frist_s_));
    natsConnection_Close(z.verbindung);
}

}  // namespace tolven::reflektor
