// A loopback radio for SoapySDR, loaded from SOAPY_SDR_PLUGIN_PATH by the tests only: what the
// repeater receives is read from the FIFO `ein`, what it transmits is written to the FIFO `aus`,
// CF32 at the rate the test allows ("rate", default 521000) between 100 MHz and 1 GHz.
//
//     relais --sdr "driver=tolvenschleife,ein=/tmp/x/ein,aus=/tmp/x/aus" ...

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Presents a one-channel, full-duplex SoapySDR device whose receive stream reads CF32 samples from
// one FIFO and whose transmit stream writes them to another, found only when the "driver" argument
// names this module. Construction just records the two paths and a fixed rate; the FIFOs are
// opened in activateStream, so reading or writing needs the stream activated first. Rate and
// frequency range are reported as fixed, and the setters throw on anything outside them, so a
// caller's own checks of the device can be exercised.
constexpr int RX = SOAPY_SDR_RX;
constexpr int BYTE_JE_WERT = 8;

class Schleife : public SoapySDR::Device {
public:
    explicit Schleife(const SoapySDR::Kwargs& args)
        : ein_pfad_(wert(args, "ein")),
          aus_pfad_(wert(args, "aus")),
          rate_(std::stod(args.count("rate") ? args.at("rate") : "521000")) {}
    ~Schleife() override {
        if (ein_ >= 0) ::close(ein_);
        if (aus_ >= 0) ::close(aus_);
    }

    std::string getDriverKey() const override { return "tolvenschleife"; }
    std::string getHardwareKey() const override { return "tolvenschleife"; }
    size_t getNumChannels(const int) const override { return 1; }
    bool getFullDuplex(const int, const size_t) const override { return true; }
    std::vector<std::string> getStreamFormats(const int, const size_t) const override { return {SOAPY_SDR_CF32}; }

    SoapySDR::RangeList getSampleRateRange(const int, const size_t) const override { return {{rate_, rate_}}; }
    void setSampleRate(const int, const size_t, const double rate) override {
        // Only exactly the configured rate passes: with rate=250000, a request for 521000 throws.
        if (rate != rate_) throw std::runtime_error("rate not supported");
    }
    double getSampleRate(const int, const size_t) const override { return rate_; }
    SoapySDR::RangeList getFrequencyRange(const int, const size_t) const override { return {{100e6, 1e9}}; }
    void setFrequency(const int, const size_t, const double f, const SoapySDR::Kwargs&) override {
        if (f < 100e6 || f > 1e9) throw std::runtime_error("frequency out of range");
    }
    void setGain(const int, const size_t, const double) override {}

    SoapySDR::Stream* setupStream(const int richtung, const std::string& format, const std::vector<size_t>&,
                                  const SoapySDR::Kwargs&) override {
        if (format != SOAPY_SDR_CF32) throw std::runtime_error("CF32 only");
        // The handle is not a pointer but the direction plus one, so receive and transmit get
        // distinct non-null values that rx() tells apart; nothing is allocated, which is why
        // closeStream has nothing to free.
        return reinterpret_cast<SoapySDR::Stream*>(static_cast<intptr_t>(richtung + 1));
    }
    void closeStream(SoapySDR::Stream*) override {}
    int activateStream(SoapySDR::Stream* strom, const int, const long long, const size_t) override {
        // Opening a FIFO waits for its other end, as a device waits for its hardware.
        if (rx(strom)) {
            ein_ = ::open(ein_pfad_.c_str(), O_RDONLY | O_CLOEXEC);
            return ein_ >= 0 ? 0 : SOAPY_SDR_STREAM_ERROR;
        }
        aus_ = ::open(aus_pfad_.c_str(), O_WRONLY | O_CLOEXEC);
        return aus_ >= 0 ? 0 : SOAPY_SDR_STREAM_ERROR;
    }

    int readStream(SoapySDR::Stream*, void* const* puffer, const size_t anzahl, int& flags, long long&,
                   const long warten_us) override {
        flags = 0;
        pollfd p{ein_, POLLIN, 0};
        // The wait is cut to whole milliseconds, so a timeout under 1000 µs becomes a bare check;
        // no data in time gives SOAPY_SDR_TIMEOUT.
        if (::poll(&p, 1, static_cast<int>(warten_us / 1000)) <= 0) return SOAPY_SDR_TIMEOUT;
        auto* ziel = static_cast<char*>(puffer[0]);
        // Bytes of a value split off by the last read go first into the caller's buffer, and the
        // read is shortened by as many bytes, so the buffer of `anzahl` values is never overrun.
        std::memcpy(ziel, rest_.data(), rest_.size());
        const ssize_t n = ::read(ein_, ziel + rest_.size(), anzahl * BYTE_JE_WERT - rest_.size());
        if (n <= 0) return SOAPY_SDR_STREAM_ERROR;  // the writer is gone: the device went away
        const std::size_t alle = rest_.size() + static_cast<std::size_t>(n);
        // Only the trailing partial value is kept for the next call: 20 bytes read give 2 values
        // and 4 bytes kept.
        rest_.assign(ziel + alle / BYTE_JE_WERT * BYTE_JE_WERT, ziel + alle);
        return static_cast<int>(alle / BYTE_JE_WERT);
    }

    int writeStream(SoapySDR::Stream*, const void* const* puffer, const size_t anzahl, int&, const long long,
                    const long) override {
        const auto* daten = static_cast<const char*>(puffer[0]);
        std::size_t offen = anzahl * BYTE_JE_WERT;
        // A pipe may take fewer bytes than offered, so writing goes on until every byte is out; a
        // failed write returns an error.
        while (offen > 0) {
            const ssize_t n = ::write(aus_, daten, offen);
            if (n <= 0) return SOAPY_SDR_STREAM_ERROR;
            daten += n;
            offen -= static_cast<std::size_t>(n);
        }
        return static_cast<int>(anzahl);
    }

private:
    static bool rx(SoapySDR::Stream* strom) { return reinterpret_cast<intptr_t>(strom) == RX + 1; }
    static std::string wert(const SoapySDR::Kwargs& args, const char* schluessel) {
        const auto it = args.find(schluessel);
        return it == args.end() ? std::string() : it->second;
    }

    std::string ein_pfad_, aus_pfad_;
    double rate_;
    int ein_ = -1, aus_ = -1;
    std::vector<char> rest_;
};

// The incoming arguments, unchanged, are the one match.
SoapySDR::KwargsList finden(const SoapySDR::Kwargs& args) {
    const auto it = args.find("driver");
    if (it == args.end() || it->second != "tolvenschleife") return {};
    return {args};
}

SoapySDR::Device* machen(const SoapySDR::Kwargs& args) { return new Schleife(args); }

// Registers the module as soon as the library is loaded.
const SoapySDR::Registry REGISTRIERUNG("tolvenschleife", &finden, &machen, SOAPY_SDR_ABI_VERSION);

}  // namespace
