/*
 * Runs one voice station: it checks the connection data, opens a microphone and a loudspeaker (or
 * dummies), builds a netz::Knoten and starts the _senden and _empfangen threads. _senden reads a
 * frame per pass, measures its level and, while the key is down, encodes the frame and hands it to
 * the node. _empfangen decodes and plays received pieces, or plays beep blocks or silence. Each
 * connection gets a fresh number in verbindung_, and a thread runs only while lauf_ is set and its
 * number is current. schloss_ orders key changes against sending, and wandler_schloss_ keeps both
 * threads off the codecs at once.
 */
#include "sprechstelle/sprechstelle.hpp"

#include "gemein/text.hpp"
#include "netz/text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace tolven::sprechstelle {

namespace {

const std::string TEXT_BESETZT = "besetzt -- ein anderer hat den Kanal";

// Gives whole minutes from DURCHGANG_MAX_S, rounded down: a limit of 150 s would read 2 min.
std::string sendezeit_text() {
    return "Sendezeit von " + std::to_string(static_cast<int>(netz::DURCHGANG_MAX_S) / 60) +
           " min abgelaufen";
}

// Gives what() of a standard exception and unbekannt for anything else, so a failing codec of any
// kind becomes a hint text.
std::string fehlertext(std::exception_ptr fehler) {
    try {
        std::rethrow_exception(fehler);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannt";
    }
}

std::size_t zeichen(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The wire carries a callsign as ASCII, and the participant list separates callsigns by commas
// and kinds by colons: anything else would reach the other stations as something else.
bool ruf_zeichen_tragbar(char z) {
    const auto c = static_cast<unsigned char>(z);
    return c > 0x20 && c < 0x7F && z != ',' && z != ':';
}

void kanal_pruefen(int nr) {
    if (nr < 0 || nr > 255) throw std::invalid_argument("Kanal 0 bis 255");
}

}  // namespace

std::shared_ptr<Tonquelle> mikrofon_oeffnen(const std::string& geraet, bool attrappe) {
    if (attrappe) return std::make_shared<TonAttrappe>("Aufnahme-Attrappe");
    return std::make_shared<Aufnahme>(geraet);
}

std::shared_ptr<Tonsenke> lautsprecher_oeffnen(const std::string& geraet, bool attrappe) {
    if (attrappe) return std::make_shared<TonAttrappe>("Wiedergabe-Attrappe");
    return std::make_shared<Wiedergabe>(geraet);
}

CodecZeiger Dekoder::holen(int kennung) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = tafel_.find(kennung);
    return it == tafel_.end() ? nullptr : it->second;
}

CodecZeiger Dekoder::eintragen(int kennung, CodecZeiger neu) {
    std::lock_guard<std::mutex> lk(m_);
    // try_emplace leaves an existing entry alone; the caller gets whichever codec is stored, so
    // two threads that built one for the same id both end up with the first.
    return tafel_.try_emplace(kennung, std::move(neu)).first->second;
}

void Dekoder::leeren() {
    // The codecs go after the lock is released: freeing a native handle may take its time.
    std::map<int, CodecZeiger> alt;
    {
        std::lock_guard<std::mutex> lk(m_);
        alt.swap(tafel_);
    }
}

std::map<int, CodecZeiger> Dekoder::kopie() const {
    std::lock_guard<std::mutex> lk(m_);
    return tafel_;
}

Sprechstelle::Sprechstelle(Uhr uhr, Geraetebau geraetebau)
    : uhr_(std::move(uhr)), geraetebau_(std::move(geraetebau)) {}

Sprechstelle::~Sprechstelle() {
    // trennen leaves threads that did not finish in time as stragglers; joining all of them here
    // blocks until each has ended.
    trennen();
    _nachzuegler_ernten(true);
}

void Sprechstelle::_nachzuegler_ernten(bool alle) noexcept {
    std::erase_if(nachzuegler_, [alle](Faden& f) {
        // wait_for(0) only asks whether a straggler is done; unfinished ones stay when alle is
        // false.
        if (!alle && f.fertig.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return false;
        }
        f.faden.join();
        return true;
    });
}

bool Sprechstelle::verbunden() const { return kn_.lesen() != nullptr; }

void Sprechstelle::verbinden(const std::string& server, int port, const std::string& ruf, int kanal,
                             const std::string& codec_name, const std::string& mikrofon,
                             const std::string& lautsprecher, bool attrappe,
                             const stimme::Bytes& klient_info) {
    // Every check below runs before any device or node exists, so invalid input throws with
    // nothing to undo.
    if (verbunden()) throw std::runtime_error("schon verbunden");

    const std::string rufzeichen = netz::gross(getrimmt(ruf));
    if (rufzeichen.empty()) throw std::invalid_argument("Rufzeichen fehlt");
    const std::size_t laenge = zeichen(rufzeichen);
    if (laenge > netz::RUF_MAX) {
        throw std::invalid_argument("Rufzeichen höchstens " + std::to_string(netz::RUF_MAX) +
                                    " Zeichen ('" + rufzeichen + "' hat " + std::to_string(laenge) +
                                    ")");
    }
    if (!std::all_of(rufzeichen.begin(), rufzeichen.end(), ruf_zeichen_tragbar)) {
        throw std::invalid_argument(
            "Rufzeichen nur aus druckbaren ASCII-Zeichen ohne Leerzeichen, Komma und Doppelpunkt ('" +
            netz::ohne_steuerzeichen(rufzeichen) + "')");
    }
    kanal_pruefen(kanal);
    if (port < 1 || port > 65535) throw std::invalid_argument("Port 1 bis 65535");

    // The codec is made before the devices open; if it throws, there is nothing to tear down.
    CodecZeiger neu = stimme::codec_nach_namen(codec_name);

    try {
        // If the loudspeaker fails, the microphone that already opened is closed by _ton_abbauen.
        aufnahme_.setzen(geraetebau_.mikrofon(mikrofon, attrappe));
        wiedergabe_.setzen(geraetebau_.lautsprecher(lautsprecher, attrappe));
    } catch (...) {
        _ton_abbauen();
        throw;
    }

    codec_ = neu;
    dekoder_.leeren();
    dekoder_.eintragen(neu->kennung(), neu);
    hinweis_.leeren();
    tonfehler_.leeren();
    {
        // enden_ has its own lock because _empfangen appends to it while callers collect it.
        std::lock_guard<std::mutex> lk(enden_schloss_);
        enden_.clear();
    }
    pegel_ein_ = 0.0;
    pegel_aus_ = 0.0;

    std::shared_ptr<netz::Knoten> knoten;
    try {
        const std::string_view zusatz(reinterpret_cast<const char*>(klient_info.data()),
                                      klient_info.size());
        // If building the node throws, the devices just opened are closed before the error
        // propagates.
        knoten = std::make_shared<netz::Knoten>(server, static_cast<std::uint16_t>(port),
                                                rufzeichen, kanal, neu->kennung(), neu->nutzlast(),
                                                netz::ART_DESKTOP, zusatz, uhr_);
    } catch (...) {
        _ton_abbauen();
        throw;
    }
    kn_.setzen(knoten);

    // The new number is taken before lauf_ is set, so a thread of an earlier connection that is
    // still alive sees a number that is not its own and stops.
    const std::uint64_t nummer = ++verbindung_;
    lauf_ = true;
    _faden_starten(&Sprechstelle::_senden, nummer);
    _faden_starten(&Sprechstelle::_empfangen, nummer);
}

void Sprechstelle::_faden_starten(void (Sprechstelle::*koerper)(std::uint64_t),
                                  std::uint64_t nummer) {
    // The future turns ready when the body returns, which lets trennen wait for a thread with a
    // time limit, something a bare join cannot do.
    std::packaged_task<void()> aufgabe([this, koerper, nummer] { (this->*koerper)(nummer); });
    Faden f;
    f.fertig = aufgabe.get_future();
    f.faden = std::thread(std::move(aufgabe));
    faeden_.push_back(std::move(f));
}

bool Sprechstelle::_laeuft(std::uint64_t nummer) const {
    return lauf_.load() && verbindung_.load() == nummer;
}

void Sprechstelle::trennen() noexcept {
    if (sende_) taste(false);
    lauf_ = false;

    auto warten = [this] {
        bool alle_fertig = true;
        for (auto& f : faeden_) {
            const auto frist = std::chrono::duration<double>(FADEN_WARTEN_S);
            // A thread not done within FADEN_WARTEN_S is moved, unjoined, to nachzuegler_ to be
            // joined later.
            if (f.fertig.valid() && f.fertig.wait_for(frist) == std::future_status::ready) {
                f.faden.join();
            } else {
                alle_fertig = false;
                nachzuegler_.push_back(std::move(f));
            }
        }
        return alle_fertig;
    };

    // With erst_warten_, the devices stay open while the threads finish and are closed only if all
    // did; otherwise only the references are dropped, so a thread still inside a device keeps its
    // own. Without erst_warten_, the devices are closed first and the threads are waited for
    // afterwards.
    if (erst_warten_) {
        if (warten()) {
            _ton_abbauen();
        } else {
            aufnahme_.leeren();
            wiedergabe_.leeren();
        }
    } else {
        _ton_abbauen();
        warten();
    }
    faeden_.clear();
    _nachzuegler_ernten(false);

    if (auto knoten = kn_.lesen()) {
        knoten->schliessen();
        kn_.leeren();
    }
    dekoder_.leeren();
    sende_ = false;
    pegel_ein_ = 0.0;
    pegel_aus_ = 0.0;
}

// Each device is closed and then its slot cleared; errors from closing are swallowed because the
// function is noexcept.
void Sprechstelle::_ton_abbauen() noexcept {
    if (auto mikro = aufnahme_.lesen()) {
        try {
            mikro->schliessen();
        } catch (const std::exception&) {
            // A device that fails to close is let go all the same: the engine is tearing down.
        }
        aufnahme_.leeren();
    }
    if (auto lautsprecher = wiedergabe_.lesen()) {
        try {
            lautsprecher->schliessen();
        } catch (const std::exception&) {
            // A device that fails to close is let go all the same: the engine is tearing down.
        }
        wiedergabe_.leeren();
    }
}

void Sprechstelle::taste(bool an) {
    auto knoten = kn_.lesen();
    if (!knoten) return;
    if (an) {
        if (sende_) return;
        // A busy mark left from an earlier try is cleared, so a new key press tries again.
        if (knoten->besetzt()) knoten->besetzt_loeschen();
        {
            // Starting the transmission and setting sende_ under schloss_, the lock _senden
            // encodes under, keeps a frame from being sent before durchgang_beginnen.
            std::lock_guard<std::mutex> lk(schloss_);
            knoten->durchgang_beginnen();
            sende_seit_ = uhr_();
            sende_ = true;
        }
        hinweis_.leeren();
    } else {
        // Runs under schloss_, so once this returns, no frame encoded under the lock is sent after
        // durchgang_beenden.
        std::lock_guard<std::mutex> lk(schloss_);
        if (!sende_) return;
        sende_ = false;
        knoten->durchgang_beenden();
    }
}

void Sprechstelle::kanal_setzen(int nr) {
    kanal_pruefen(nr);
    auto knoten = kn_.lesen();
    if (!knoten || nr == knoten->kanal()) return;
    if (sende_) taste(false);
    // The node also sends the keepalive on the new channel at once: the reflector moves
    // a station on the first one that names it.
    knoten->kanal_wechseln(nr);
}

void Sprechstelle::codec_wechseln(const std::string& name) {
    CodecZeiger neu = stimme::codec_nach_namen(name);
    auto knoten = kn_.lesen();
    if (!knoten) {
        codec_ = neu;
        return;
    }
    if (sende_) taste(false);
    // The swap happens under schloss_, so _senden never encodes a frame between the new codec and
    // the node's new codec id.
    std::lock_guard<std::mutex> lk(schloss_);
    codec_ = neu;
    dekoder_.eintragen(neu->kennung(), neu);
    knoten->codec_setzen(neu->kennung(), neu->nutzlast());
}

std::string Sprechstelle::hinweis_abholen() { return hinweis_.nehmen(); }

std::string Sprechstelle::tonfehler_abholen() { return tonfehler_.nehmen(); }

std::vector<Empfangsende> Sprechstelle::enden_abholen() {
    std::lock_guard<std::mutex> lk(enden_schloss_);
    // Moves every collected end out and empties the queue, so each report is handed out once.
    std::vector<Empfangsende> alle(std::make_move_iterator(enden_.begin()),
                                   std::make_move_iterator(enden_.end()));
    enden_.clear();
    return alle;
}

void Sprechstelle::piep_setzen(const PiepEinst& einst) { piep_einst_.setzen(einst); }

void Sprechstelle::_senden(std::uint64_t nummer) {
    if (auto mikro = aufnahme_.lesen()) {
        mikro->abraeumen(0);
        mikro->verworfen_zuruecksetzen();
    }
    std::array<std::int16_t, stimme::RAHMEN_8K> proben{};
    // A frame is read on every pass, key down or not, so the input level keeps updating.
    while (_laeuft(nummer)) {
        auto mikro = aufnahme_.lesen();
        auto knoten = kn_.lesen();
        std::optional<stimme::Bytes> roh;
        if (mikro) roh = mikro->rahmen();
        if (!roh || roh->size() < RAHMEN_BYTE) {
            // A device failure is reported only while this connection is current; a read cut short
            // by trennen is not a failure.
            if (_laeuft(nummer)) {
                tonfehler_.setzen("Aufnahme abgebrochen: " +
                                  (mikro ? mikro->grund() : std::string("Gerät weg")));
            }
            return;
        }
        // A read that ends after a disconnect belongs to no connection any more.
        if (!_laeuft(nummer)) return;
        stimme::pcm16_lesen(*roh, proben);
        pegel_ein_ = pegel(proben);
        mikro->abraeumen();

        if (!sende_ || !knoten) continue;
        // A busy channel and the time limit both end the transmission with a hint; the loop goes
        // on reading, so the level keeps updating.
        if (knoten->besetzt()) {
            hinweis_.setzen(TEXT_BESETZT);
            taste(false);
            continue;
        }
        if (knoten->zeit_abgelaufen()) {
            hinweis_.setzen(sendezeit_text());
            taste(false);
            continue;
        }
        std::lock_guard<std::mutex> lk(schloss_);
        // Checked again under the lock, because taste(false) may have run since the check above.
        if (!sende_) continue;
        try {
            stimme::Bytes stueck;
            {
                // wandler_schloss_ keeps encoding and decoding from using a codec at the same
                // moment.
                std::lock_guard<std::mutex> wl(wandler_schloss_);
                stueck = codec_->kodieren(proben);
            }
            knoten->sprechen(stueck);
        } catch (...) {
            // A failed encode ends sending with a hint instead of ending the thread.
            hinweis_.setzen("Kodieren gescheitert: " + fehlertext(std::current_exception()));
            sende_ = false;
        }
    }
}

void Sprechstelle::_empfangen(std::uint64_t nummer) {
    stimme::Bytes ausgabe;
    // Each pass writes exactly one block to the loudspeaker: speech, a beep block or STILLE. While
    // sending, received pieces are dropped.
    while (_laeuft(nummer)) {
        auto lautsprecher = wiedergabe_.lesen();
        auto knoten = kn_.lesen();

        std::optional<stimme::Bytes> stueck;
        if (knoten) stueck = knoten->abholen();
        if (stueck && sende_) stueck.reset();

        if (knoten) {
            if (auto ende = knoten->bericht_abholen()) {
                const std::string art(netz::ende_text(ende->art));
                // The beep plays only when this station is not sending; a new end replaces any
                // beep still queued, and incoming speech cancels it.
                if (!sende_) {
                    auto bloecke = piep_bloecke(art, piep_einst_.lesen());
                    piep_rest_.assign(bloecke.begin(), bloecke.end());
                }
                Empfangsende bericht{netz::ohne_steuerzeichen(ende->ruf), _codec_name(ende->codec),
                                     ende->dauer_s, art};
                std::lock_guard<std::mutex> lk(enden_schloss_);
                if (enden_.size() >= ENDEN_MERKEN) enden_.pop_front();
                enden_.push_back(std::move(bericht));
            }
        }

        const stimme::Bytes* daten = &STILLE;
        if (!stueck) {
            pegel_aus_ = 0.0;
            if (!piep_rest_.empty()) {
                ausgabe = std::move(piep_rest_.front());
                piep_rest_.pop_front();
                daten = &ausgabe;
            }
        } else {
            piep_rest_.clear();
            try {
                // Decodes with the codec of the incoming id, which may differ from the one this
                // station sends with.
                auto dek = _dekoder(knoten->empfang_codec());
                stimme::Rahmen pcm;
                {
                    std::lock_guard<std::mutex> wl(wandler_schloss_);
                    pcm = dek->dekodieren(std::span<const std::uint8_t>(*stueck));
                }
                pegel_aus_ = pegel(pcm);
                stimme::pcm16_schreiben(pcm, ausgabe);
                daten = &ausgabe;
            } catch (...) {
                // On a decode failure, daten still points at STILLE, so silence is played for this
                // piece.
                hinweis_.setzen("Dekodieren gescheitert: " + fehlertext(std::current_exception()));
            }
        }

        // A failed write ends the thread; as in _senden, it counts as a failure only while the
        // connection is current.
        if (!lautsprecher || !lautsprecher->schreiben(*daten)) {
            if (_laeuft(nummer)) {
                tonfehler_.setzen("Wiedergabe abgebrochen: " + (lautsprecher
                                                                    ? lautsprecher->grund()
                                                                    : std::string("Gerät weg")));
            }
            return;
        }
    }
}

CodecZeiger Sprechstelle::_dekoder(int kennung) {
    if (auto da = dekoder_.holen(kennung)) return da;
    // Built outside the map's lock: loading a codec library may take a while.
    CodecZeiger neu = stimme::codec_bauen(static_cast<std::uint8_t>(kennung));
    // Two threads may both build a codec for the same id; eintragen keeps the first, and both get
    // that one.
    return dekoder_.eintragen(kennung, std::move(neu));
}

std::string Sprechstelle::_codec_name(int kennung) {
    try {
        // An id for which no codec can be built yields unbekannt(id).
        return _dekoder(kennung)->name();
    } catch (...) {
        return "unbekannt(" + std::to_string(kennung) + ")";
    }
}

Zustand Sprechstelle::zustand() {
    Zustand z;
    z.codec = codec_ ? codec_->name() : "-";
    z.hinweis = hinweis_.lesen();
    z.tonfehler = tonfehler_.lesen();
    auto knoten = kn_.lesen();
    if (!knoten) return z;

    z.verbunden = true;
    z.keine_antwort = !knoten->antwortet();
    // wartet_auf_reflektor is set only when keine_antwort is not, and the node has not yet
    // answered.
    z.wartet_auf_reflektor = !z.keine_antwort && !knoten->hat_geantwortet();
    z.reflektor_fehler = knoten->aufloese_fehler();
    z.sende = sende_;
    if (auto sprecher = knoten->spricht_jemand()) z.sprecher = netz::ohne_steuerzeichen(*sprecher);
    if (auto liste = knoten->teilnehmer()) {
        for (const auto& ruf : liste->namen) {
            auto it = liste->arten.find(ruf);
            z.teilnehmer.emplace_back(netz::ohne_steuerzeichen(ruf),
                                      netz::ohne_steuerzeichen(netz::art_name(
                                          it == liste->arten.end() ? 0 : it->second)));
        }
    }
    z.kanal = knoten->kanal();
    z.puffer = knoten->wartet();
    z.pegel_ein = pegel_ein_;
    z.pegel_aus = pegel_aus_;
    // Transmission time comes from the same clock as sende_seit_, and is 0 while not sending.
    z.sendedauer = z.sende ? uhr_() - sende_seit_ : 0.0;
    z.verloren = knoten->verloren();
    z.verschleiert = knoten->verschleiert();
    z.uebersprungen = knoten->uebersprungen();
    if (auto mikro = aufnahme_.lesen())
        z.verworfen = static_cast<std::uint64_t>(mikro->verworfen());
    if (z.sprecher) z.empfang_codec = _codec_name(knoten->empfang_codec());
    return z;
}

}  // namespace tolven::sprechstelle
