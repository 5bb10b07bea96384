/*
 * Runs one repeater, one 20 ms frame per call. Each frame's IQ is zeroed where non-finite,
 * demodulated and squelched in five 4 ms blocks, and then turned into one frame of IQ out. rahmen
 * fixes the order of steps: _lokal acts on the squelch state that _empfangen just set; _netz and
 * _kennung look at lokal_ and the queue; _senden chooses from all of them what the transmitter
 * carries. Net voice, beeps and the Morse identification share warteschlange_, which a starting
 * local over empties.
 */
#include "relais/relais.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "netz/text.hpp"
#include "relais/morse.hpp"
#include "sprechstelle/piep.hpp"

namespace tolven::relais {

namespace {

// A beep as 8 kHz frames, taken to the repeater's rate through a converter of its own; a silent
// frame after it pushes the last block out.
std::vector<stimme::BlockNf> piep_nf(std::string_view art) {
    stimme::Aufwaerts auf;
    std::vector<stimme::BlockNf> bloecke;
    auto frames = sprechstelle::piep_bloecke(art, sprechstelle::PIEP_VORGABEN);
    frames.emplace_back(stimme::RAHMEN_8K * 2, 0);
    for (const Bytes& roh : frames) {
        stimme::Rahmen16 pcm{};
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<std::int16_t>(roh[2 * i] | (roh[2 * i + 1] << 8));
        for (const auto& block : auf(pcm)) bloecke.push_back(block);
    }
    return bloecke;
}

// One decimal for the operator's messages, e.g. 12.34 s gives "12.3".
std::string sekunden(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

}  // namespace

// The squelch is stepped per 4 ms block (20 ms / 5), so the default 40 ms to open is 10 blocks and
// the 200 ms hang is 50. einst_ is declared first, so sperre_ can read it here. After a local over
// the clean beep is sent.
Relais::Relais(RelaisEinst einst, Netzseite& netz, std::unique_ptr<stimme::Codec> codec)
    : einst_(std::move(einst)),
      netz_(netz),
      sperre_(einst_.rauschsperre_hz, einst_.nachlauf_ms, RAHMEN_S * 1000.0 / TEILE_JE_RAHMEN),
      stimmweg_(std::move(codec)),
      sauber_(RAHMEN_IQ),
      verlauf_(3 * stimme::RAHMEN_NF),
      nf_(stimme::RAHMEN_NF),
      sende_nf_(stimme::RAHMEN_NF),
      piep_sauber_(piep_nf("sauber")),
      piep_abriss_(piep_nf("abriss")),
      piep_lokal_(piep_sauber_) {
    // A tone outside the CTCSS table is rejected. Detection, the receive high-pass and the
    // transmitted tone all use the same tone.
    if (einst_.ctcss_hz) {
        const auto ton = ctcss_ton(*einst_.ctcss_hz);
        if (!ton)
            throw std::invalid_argument("kein CTCSS-Normton: " + std::to_string(*einst_.ctcss_hz));
        tonerkennung_.emplace(*ton, dsp::SR_NF);
        tonsperre_.emplace(*ton, dsp::SR_NF);
        tonzusatz_.emplace(*ton, dsp::SR_NF, TON_ANTEIL * dsp::HUB_HZ);
    }
    kennung_ = _bloecke(morse_nf(einst_.ruf, dsp::SR_NF));
}

// Cuts audio into frame-sized blocks and zero-pads the last one. For example, 2 × RAHMEN_NF + 100
// samples give three blocks, and the third holds 100 samples followed by zeros.
std::vector<stimme::BlockNf> Relais::_bloecke(std::span<const float> nf) {
    std::vector<Block> bloecke;
    for (std::size_t i = 0; i < nf.size(); i += stimme::RAHMEN_NF) {
        Block b{};
        const std::size_t n = std::min(stimme::RAHMEN_NF, nf.size() - i);
        std::copy_n(nf.begin() + static_cast<std::ptrdiff_t>(i), n, b.begin());
        bloecke.push_back(b);
    }
    return bloecke;
}

void Relais::rahmen(std::span<const Iq> ein, std::span<Iq> aus) {
    // The size is checked before any state changes, so a rejected call leaves the repeater as it
    // was.
    if (ein.size() != RAHMEN_IQ || aus.size() != RAHMEN_IQ)
        throw std::invalid_argument("Relais::rahmen: ein Rahmen hat 10420 IQ-Werte");
    _empfangen(ein);
    _lokal();
    _netz();
    _kennung();
    _senden(aus);
    ++rahmen_zahl_;
}

void Relais::beenden() {
    // A cut-off over was already ended at the time limit and is not ended twice.
    if (lokal_ && !abgeschnitten_) netz_.durchgang_beenden();
    lokal_ = false;
}

std::vector<std::string> Relais::meldungen_abholen() { return std::exchange(meldungen_, {}); }

void Relais::_melden(std::string text) {
    // Bounded: a program that never collects them keeps only the latest few.
    if (meldungen_.size() >= 64) meldungen_.erase(meldungen_.begin());
    meldungen_.push_back(std::move(text));
}

void Relais::_empfangen(std::span<const Iq> ein) {
    for (std::size_t i = 0; i < ein.size(); ++i) {
        const Iq x = ein[i];
        // The chain sees zero in place of a NaN or infinite value, and each one is counted.
        const bool gut = std::isfinite(x.real()) && std::isfinite(x.imag());
        if (!gut) ++lage_.ungueltig;
        sauber_[i] = gut ? x : Iq{};
    }
    // Moves the three-frame history back by one frame. The oldest frame drops out, and the newest
    // slot (from 2 × RAHMEN_NF, and entries 10 to 14 of traeger_) is filled below.
    std::copy(verlauf_.begin() + stimme::RAHMEN_NF, verlauf_.end(), verlauf_.begin());
    std::copy(traeger_.begin() + TEILE_JE_RAHMEN, traeger_.end(), traeger_.begin());
    const std::span<float> roh(verlauf_.data() + 2 * stimme::RAHMEN_NF, stimme::RAHMEN_NF);
    static const std::array<float, TEIL_NF> STILLE{};
    for (std::size_t t = 0; t < TEILE_JE_RAHMEN; ++t) {
        const std::span<const Iq> teil(sauber_.data() + t * TEIL_IQ, TEIL_IQ);
        double leistung = 0.0;
        for (const Iq& x : teil) leistung += std::norm(std::complex<double>(x));
        // The mean power lets the squelch tell a dead input from a live one.
        leistung /= static_cast<double>(TEIL_IQ);
        const auto erg = kette_.verarbeiten(teil);
        stimme_[t] = sperre_.schritt(erg.rausch_hz, leistung);
        traeger_[2 * TEILE_JE_RAHMEN + t] = sperre_.traeger();
        std::copy_n(erg.nf_hz.begin(), TEIL_NF,
                    roh.begin() + static_cast<std::ptrdiff_t>(t * TEIL_NF));
        // The tone is looked for in the carrier's audio alone: noise has some of every tone.
        if (tonerkennung_)
            tonerkennung_->zufuehren(stimme_[t] ? std::span<const float>(erg.nf_hz).first(TEIL_NF)
                                                : std::span<const float>(STILLE));
        lage_.rausch_hz = erg.rausch_hz;
    }
    // Before the local repeat and the net, and every frame, so that it has settled by the time
    // an over starts.
    if (tonsperre_) (*tonsperre_)(roh);
    // With a tone squelch, the radio side is open only while the squelch is open and the tone is
    // present.
    lage_.funk_offen = sperre_.offen() && (!tonerkennung_ || tonerkennung_->vorhanden());
    // A block the squelch let through while the tone is missing is not voice either.
    if (!lage_.funk_offen) stimme_.fill(false);
    // nf_ takes the high-passed audio in voice blocks only. Every other block is zero, so the
    // squelch tail is never heard.
    for (std::size_t t = 0; t < TEILE_JE_RAHMEN; ++t) {
        const auto ab = static_cast<std::ptrdiff_t>(t * TEIL_NF);
        if (stimme_[t])
            std::copy_n(roh.begin() + ab, TEIL_NF, nf_.begin() + ab);
        else
            std::fill_n(nf_.begin() + ab, TEIL_NF, 0.0f);
    }
}

// This frame's voice with the carrier's audio from before the squelch opened in front of it.
std::span<const float> Relais::_vorlauf() const {
    // Looks for the first voice block of this frame, then walks back through blocks that showed a
    // carrier. The walk crosses into the two earlier frames, for at most oeffnen_bloecke − 1
    // blocks. Example with 10 blocks to open and voice from block 0: bis is 10, and ab stops at 1,
    // so 9 blocks (36 ms) come before it. The span runs on to the end of the history.
    std::size_t erste = 0;
    while (erste < TEILE_JE_RAHMEN && !stimme_[erste]) ++erste;
    if (erste == TEILE_JE_RAHMEN) return {};
    const std::size_t bis = 2 * TEILE_JE_RAHMEN + erste;
    std::size_t ab = bis;
    while (ab > 0 && bis - ab + 1 < sperre_.oeffnen_bloecke() && traeger_[ab - 1]) --ab;
    return std::span(verlauf_).subspan(ab * TEIL_NF);
}

void Relais::_lokal() {
    const bool offen = lage_.funk_offen;
    const bool neu = offen && !lokal_;
    if (neu) {
        lokal_ = true;
        abgeschnitten_ = false;
        lokal_beginn_s_ = zeit_s();
        netz_.durchgang_beginnen();
        ++lage_.lokale_durchgaenge;
        // The local user takes the transmitter: what was waiting for it (the end of net voice,
        // a beep, an identification) is dropped; an identification is tried again later.
        warteschlange_.clear();
        kennung_laeuft_ = false;
        _melden("Funk offen");
    } else if (!offen && lokal_) {
        lokal_ = false;
        if (!abgeschnitten_) netz_.durchgang_beenden();
        // The clean beep waits in the queue until no one else has the transmitter.
        warteschlange_.insert(warteschlange_.end(), piep_lokal_.begin(), piep_lokal_.end());
        _melden("Funk zu nach " + sekunden(zeit_s() - lokal_beginn_s_) + " s");
    }
    // Past the limit the node is told once that the over has ended. lokal_ stays set, which keeps
    // the transmitter off until the carrier drops.
    if (lokal_ && !abgeschnitten_ && zeit_s() - lokal_beginn_s_ > einst_.zeitlimit_s) {
        abgeschnitten_ = true;
        netz_.durchgang_beenden();
        _melden(std::string(TEXT_ZEITLIMIT));
    }
    lage_.abgeschnitten = lokal_ && abgeschnitten_;
    if (lokal_ && !abgeschnitten_) {
        // The first frame's lead-in already includes this frame's audio, so nf_ is passed on only
        // when there is no lead-in.
        const auto vorlauf = neu ? _vorlauf() : std::span<const float>();
        for (const Bytes& stueck :
             stimmweg_.hinein(vorlauf.empty() ? std::span<const float>(nf_) : vorlauf))
            netz_.sprechen(stueck);
    }
}

void Relais::_netz() {
    // Both are collected every frame, even during a local over, so that held-back pieces are
    // drained and dropped rather than piling up.
    const auto stueck = netz_.abholen();
    const auto ende = netz_.ende_abholen();
    if (lokal_) {
        // A local user has priority on the transmitter.
        if (stueck) ++lage_.zurueckgehalten;
        // A net over interrupted this way loses its end beep: its end arrives while netz_luft_ is
        // false.
        netz_luft_ = false;
        return;
    }
    if (stueck) {
        if (!netz_luft_) {
            netz_luft_ = true;
            ++lage_.netz_durchgaenge;
            netz_ruf_ = netz::ohne_steuerzeichen(netz_.spricht_jemand().value_or("?"));
            _melden(netz_ruf_ + " spricht");
        }
        stimme::Rahmen pcm(stimme::RAHMEN_8K, 0);
        try {
            const int kennung = netz_.empfang_codec();
            pcm = stimmweg_.dekoder(static_cast<std::uint8_t>(kennung)).dekodieren(*stueck);
        } catch (const std::exception&) {
            // An unknown codec or a piece its decoder refuses is heard as silence.
            pcm.assign(stimme::RAHMEN_8K, 0);
        }
        for (const auto& block : netz_auf_(pcm)) warteschlange_.push_back(block);
    }
    if (ende && netz_luft_) {
        netz_luft_ = false;
        const stimme::Rahmen16 stille{};
        // A silent frame pushes the converter's last samples out ahead of the end beep.
        for (const auto& block : netz_auf_(stille)) warteschlange_.push_back(block);
        const auto& piep = *ende == netz::EndeArt::sauber ? piep_sauber_ : piep_abriss_;
        warteschlange_.insert(warteschlange_.end(), piep.begin(), piep.end());
        _melden(netz_ruf_ + " Ende, " + (*ende == netz::EndeArt::sauber ? "sauber" : "abgerissen"));
    }
}

void Relais::_kennung() {
    if (einst_.kennung_min <= 0.0 || kennung_.empty()) return;
    // The identification counts as sent once the queue has run empty. A local over that cleared
    // the queue resets kennung_laeuft_ in _lokal, and aktiv_seit_kennung_ stays set, so it is
    // tried again.
    if (kennung_laeuft_) {
        if (!warteschlange_.empty()) return;
        kennung_laeuft_ = false;
        aktiv_seit_kennung_ = false;
        ++lage_.kennungen;
        _melden("Kennung gesendet");
    }
    const bool ruhig = !lokal_ && !netz_luft_ && warteschlange_.empty() && !netz_.spricht_jemand();
    if (!ruhig) {
        if (!aktiv_seit_kennung_) {
            aktiv_seit_kennung_ = true;
            aktiv_beginn_s_ = zeit_s();
        }
        // Renewed on every busy frame, so ruhig_seit_s_ marks the end of the last activity.
        ruhig_seit_s_ = zeit_s();
        return;
    }
    if (!aktiv_seit_kennung_) return;
    // At the end of activity, or in the first pause once the interval has passed.
    const bool ende = zeit_s() - ruhig_seit_s_ >= KENNUNG_PAUSE_S;
    const bool faellig = zeit_s() - aktiv_beginn_s_ >= einst_.kennung_min * 60.0;
    if (ende || faellig) {
        // The queue is empty here, because ruhig requires it.
        warteschlange_.assign(kennung_.begin(), kennung_.end());
        kennung_laeuft_ = true;
    }
}

void Relais::_senden(std::span<Iq> aus) {
    // Order of priority: local voice, an over past the limit (transmitter off), queued blocks,
    // silent carrier between net pieces, and otherwise off.
    bool an = true;
    if (lokal_ && !abgeschnitten_) {
        std::copy(nf_.begin(), nf_.end(), sende_nf_.begin());
    } else if (lokal_) {
        an = false;
    } else if (!warteschlange_.empty()) {
        std::copy(warteschlange_.front().begin(), warteschlange_.front().end(), sende_nf_.begin());
        warteschlange_.pop_front();
    } else if (netz_luft_) {
        std::fill(sende_nf_.begin(), sende_nf_.end(), 0.0f);
    } else {
        an = false;
    }
    lage_.sender_an = an;
    if (!an) {
        std::fill(aus.begin(), aus.end(), Iq{});
        return;
    }
    if (tonzusatz_) (*tonzusatz_)(sende_nf_);
    // The CTCSS tone is mixed into whatever is sent, beeps and Morse included.
    const auto iq = modulator_(sende_nf_, RAHMEN_IQ);
    std::copy(iq.begin(), iq.end(), aus.begin());
}

}  // namespace tolven::relais
