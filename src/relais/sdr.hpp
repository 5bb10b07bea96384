#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "relais/geraet.hpp"

namespace SoapySDR {
class Device;
class Stream;
}  // namespace SoapySDR

namespace tolven::relais {

struct SdrEinst {
    std::string argumente;  // SoapySDR device arguments, "driver=...,..."
    std::optional<double> rx_hz, tx_hz;
    std::optional<double> rx_verstaerkung_db, tx_verstaerkung_db;
};

// A radio through SoapySDR: one receive and one transmit stream of CF32 at 521,000 samples/s.
// Overflows and underflows are counted; a device that goes away is opened again, after 1 s,
// then 2, 4, ... up to 30 s, while the loop goes on.
class SdrGeraet : public Funkgeraet {
public:
    // A device that cannot be found or set up (unknown driver, a rate it cannot run, a
    // frequency out of its range) is a std::runtime_error that says why; nothing stays open.
    explicit SdrGeraet(SdrEinst einst);
    ~SdrGeraet() override;

    std::size_t lesen(std::span<std::complex<float>> ziel) override;
    void schreiben(std::span<const std::complex<float>> iq) override;
    void abschalten() override;

    std::uint64_t wiederoeffnungen() const { return wiederoeffnungen_; }

private:
    void _oeffnen();
    void _schliessen();
    void _verloren(const std::string& grund);

    SdrEinst einst_;
    SoapySDR::Device* geraet_ = nullptr;
    SoapySDR::Stream* rx_ = nullptr;
    SoapySDR::Stream* tx_ = nullptr;
    std::chrono::steady_clock::time_point naechster_versuch_{};
    std::chrono::seconds pause_{1};
    std::uint64_t wiederoeffnungen_ = 0;
};

}  // namespace tolven::relais
