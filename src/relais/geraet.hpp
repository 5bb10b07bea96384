#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolven::relais {

// The repeater's radio: IQ in and out at 521,000 samples/s as complex float32, full duplex.
// Implemented by raw files and pipes (iq_datei.hpp) and by SoapySDR devices (sdr.hpp).
class Funkgeraet {
public:
    virtual ~Funkgeraet() = default;

    // Up to ziel.size() samples. 0 when nothing came within a short wait (a fraction of a
    // second) or the input has ended; the loop then looks at `zu_ende` and its stop flag.
    virtual std::size_t lesen(std::span<std::complex<float>> ziel) = 0;
    virtual void schreiben(std::span<const std::complex<float>> iq) = 0;
    virtual bool zu_ende() const { return false; }
    // Switches the transmitter off (zeros) and releases the device.
    virtual void abschalten() = 0;

    std::uint64_t ueberlaeufe() const { return ueberlaeufe_.load(); }
    std::uint64_t unterlaeufe() const { return unterlaeufe_.load(); }

protected:
    std::atomic<std::uint64_t> ueberlaeufe_{0};
    std::atomic<std::uint64_t> unterlaeufe_{0};
};

}  // namespace tolven::relais
