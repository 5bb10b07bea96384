/*
 * Drives a SoapySDR device as a Funkgeraet. _oeffnen creates the device, checks and sets rate,
 * frequency and gain for receive and transmit, and starts one CF32 stream in each direction.
 * _schliessen takes all of that down again. A hard stream error in lesen or schreiben goes to
 * _verloren, which closes the device and sets a retry time. Only lesen opens it again: each failed
 * attempt doubles pause_, up to 30 s, and a success sets it back to 1 s. Timeouts, overflows and
 * underflows are counted or skipped without closing.
 */
#include "relais/sdr.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include "dsp/konstanten.hpp"
#include "relais/stopp.hpp"

namespace tolven::relais {

namespace {

// 200 ms is the timeout for each stream call and the longest sleep while a reopen is pending, so
// lesen and schreiben never block the caller for longer.
constexpr long WARTEN_US = 200'000;
constexpr auto PAUSE_MAX = std::chrono::seconds(30);

// Edges get 0.5 Hz of slack. A stepped range needs a whole number of steps from its minimum: with
// 1 MHz, step 1000, the value 1,500,500 is 1500.5 steps and is refused. A step of zero or less
// counts as continuous.
bool im_bereich(const SoapySDR::RangeList& bereiche, double wert) {
    return std::any_of(bereiche.begin(), bereiche.end(), [&](const SoapySDR::Range& r) {
        if (wert < r.minimum() - 0.5 || wert > r.maximum() + 0.5) return false;
        if (r.step() <= 0.0) return true;
        const double schritte = (wert - r.minimum()) / r.step();
        return std::abs(schritte - std::round(schritte)) < 1e-6;
    });
}

// Values are divided by teiler, so frequencies can be shown in MHz. A single-point range prints
// one number, and an empty list prints "keine".
std::string bereiche_text(const SoapySDR::RangeList& bereiche, double teiler) {
    std::ostringstream text;
    for (std::size_t i = 0; i < bereiche.size(); ++i) {
        if (i > 0) text << ", ";
        const double von = bereiche[i].minimum() / teiler, bis = bereiche[i].maximum() / teiler;
        text << von;
        if (bis != von) text << " bis " << bis;
    }
    return bereiche.empty() ? "keine" : text.str();
}

const char* richtung_text(int richtung) { return richtung == SOAPY_SDR_RX ? "Empfang" : "Senden"; }

// SoapySDR's own log goes to standard error, where a service manager keeps it; only warnings
// and worse, so that a working device stays quiet.
void protokoll_einrichten() { SoapySDR::setLogLevel(SOAPY_SDR_WARNING); }

}  // namespace

// If _oeffnen throws, the constructor fails and no destructor runs. _oeffnen therefore closes
// whatever it had already opened itself.
SdrGeraet::SdrGeraet(SdrEinst einst) : einst_(std::move(einst)) {
    protokoll_einrichten();
    _oeffnen();
}

SdrGeraet::~SdrGeraet() { _schliessen(); }

void SdrGeraet::_oeffnen() {
    try {
        geraet_ = SoapySDR::Device::make(einst_.argumente);
    } catch (const std::exception& e) {
        throw std::runtime_error("SDR '" + einst_.argumente +
                                 "' lässt sich nicht öffnen: " + e.what());
    }
    if (!geraet_)
        throw std::runtime_error("SDR '" + einst_.argumente + "' lässt sich nicht öffnen");
    // Messages that already begin with "SDR" are passed on unchanged. Any other exception,
    // runtime_error or not, is wrapped with that prefix. The runtime_error handler must come
    // before the std::exception one.
    try {
        for (int richtung : {SOAPY_SDR_RX, SOAPY_SDR_TX}) {
            const auto raten = geraet_->getSampleRateRange(richtung, 0);
            if (!im_bereich(raten, dsp::SR_HZ)) {
                throw std::runtime_error(
                    "SDR kann " + std::string(richtung_text(richtung)) +
                    " nicht mit 521000 Werten/s; es bietet: " + bereiche_text(raten, 1.0));
            }
            geraet_->setSampleRate(richtung, 0, dsp::SR_HZ);
            const auto frequenz = richtung == SOAPY_SDR_RX ? einst_.rx_hz : einst_.tx_hz;
            if (frequenz) {
                const auto bereich = geraet_->getFrequencyRange(richtung, 0);
                if (!im_bereich(bereich, *frequenz)) {
                    std::ostringstream mhz;
                    mhz << *frequenz / 1e6;
                    throw std::runtime_error("SDR: " + mhz.str() + " MHz (" +
                                             richtung_text(richtung) + ") liegt außerhalb von " +
                                             bereiche_text(bereich, 1e6) + " MHz");
                }
                geraet_->setFrequency(richtung, 0, *frequenz);
            }
            const auto gewinn =
                richtung == SOAPY_SDR_RX ? einst_.rx_verstaerkung_db : einst_.tx_verstaerkung_db;
            if (gewinn) geraet_->setGain(richtung, 0, *gewinn);
        }
        rx_ = geraet_->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0});
        tx_ = geraet_->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CF32, {0});
        if (geraet_->activateStream(rx_) != 0 || geraet_->activateStream(tx_) != 0)
            throw std::runtime_error("SDR: Datenstrom lässt sich nicht starten");
    } catch (const std::runtime_error& e) {
        _schliessen();
        if (std::string_view(e.what()).starts_with("SDR")) throw;
        throw std::runtime_error(std::string("SDR: ") + e.what());
    } catch (const std::exception& e) {
        _schliessen();
        throw std::runtime_error(std::string("SDR: ") + e.what());
    }
}

void SdrGeraet::_schliessen() {
    // All three pointers are cleared at the end, so a second call (from the destructor, say)
    // returns at once.
    if (!geraet_) return;
    try {
        for (SoapySDR::Stream* strom : {rx_, tx_}) {
            if (!strom) continue;
            geraet_->deactivateStream(strom);
            geraet_->closeStream(strom);
        }
        SoapySDR::Device::unmake(geraet_);
    } catch (const std::exception&) {
        // A device that has gone away may fail to close; it is released all the same.
    }
    geraet_ = nullptr;
    rx_ = tx_ = nullptr;
}

void SdrGeraet::_verloren(const std::string& grund) {
    std::cerr << "SDR verloren (" << grund << "), neuer Versuch in " << pause_.count() << " s"
              << std::endl;
    _schliessen();
    // Example: the first loss waits 1 s. If that reopen fails, pause_ becomes 2 before this runs
    // again, then 4, 8, 16 and finally 30.
    naechster_versuch_ = std::chrono::steady_clock::now() + pause_;
}

std::size_t SdrGeraet::lesen(std::span<std::complex<float>> ziel) {
    if (!geraet_) {
        const auto jetzt = std::chrono::steady_clock::now();
        if (jetzt < naechster_versuch_) {
            // Returning 0 without samples lets the caller go on and check its stop flag; the sleep
            // is capped at 200 ms.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                naechster_versuch_ - jetzt, std::chrono::microseconds(WARTEN_US)));
            return 0;
        }
        try {
            _oeffnen();
            ++wiederoeffnungen_;
            pause_ = std::chrono::seconds(1);
            std::cerr << "SDR wieder offen" << std::endl;
        } catch (const std::exception& e) {
            pause_ = std::min(pause_ * 2, PAUSE_MAX);
            _verloren(e.what());
            return 0;
        }
    }
    void* puffer[] = {ziel.data()};
    int flags = 0;
    long long zeit_ns = 0;
    const int n = geraet_->readStream(rx_, puffer, ziel.size(), flags, zeit_ns, WARTEN_US);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (n == SOAPY_SDR_TIMEOUT) return 0;
    // An overflow loses samples but leaves the stream open.
    if (n == SOAPY_SDR_OVERFLOW) {
        ++ueberlaeufe_;
        return 0;
    }
    _verloren(SoapySDR::errToStr(n));
    return 0;
}

void SdrGeraet::schreiben(std::span<const std::complex<float>> iq) {
    std::size_t geschrieben = 0;
    // Writes may be partial, so the loop moves forward by what the device took. Without a device
    // the samples are dropped at once.
    while (geraet_ && geschrieben < iq.size() && !stopp.load()) {
        const void* puffer[] = {iq.data() + geschrieben};
        int flags = 0;
        const int n =
            geraet_->writeStream(tx_, puffer, iq.size() - geschrieben, flags, 0, WARTEN_US);
        if (n > 0) {
            geschrieben += static_cast<std::size_t>(n);
        } else if (n == SOAPY_SDR_UNDERFLOW) {
            ++unterlaeufe_;
        } else if (n == SOAPY_SDR_TIMEOUT || n == 0) {
            // The device takes nothing: the rest of this block is lost, not the loop's time.
            ++unterlaeufe_;
            return;
        } else {
            _verloren(SoapySDR::errToStr(n));
            return;
        }
    }
}

void SdrGeraet::abschalten() {
    if (geraet_ && tx_) {
        // One frame of zeros (521000 / 50 = 10420, i.e. 20 ms) marked END_BURST lets the device
        // end its transmission before it is closed.
        const std::vector<std::complex<float>> stille(dsp::SR_HZ / 50);
        const void* puffer[] = {stille.data()};
        int flags = SOAPY_SDR_END_BURST;
        geraet_->writeStream(tx_, puffer, stille.size(), flags, 0, WARTEN_US);
    }
    _schliessen();
}

}  // namespace tolven::relais
