#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gemein/bytes.hpp"
#include "gemein/uhr.hpp"
#include "stimme/rahmen.hpp"

namespace tolven::sprechstelle {

using tolven::Bytes;

// Devices to offer as (name, description) pairs, in the audio system's order.
using Geraeteliste = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t RAHMEN_BYTE = 2 * stimme::RAHMEN_8K;
inline const Bytes STILLE(RAHMEN_BYTE, 0);
inline constexpr int PERIODE_US = 20000;
inline constexpr int PUFFER_US = 100000;
inline constexpr int PIPE_BYTE = 4096;
inline constexpr int STAU_RAHMEN = 3;
#if defined(__unix__) || defined(__APPLE__)
inline constexpr bool UNIX_ROHRE = true;
#else
inline constexpr bool UNIX_ROHRE = false;
#endif

// An audio device that cannot be started; the text names the device or tool for the operator.
class Tonfehler : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Microphone role. One thread reads; `schliessen` may come from any thread.
class Tonquelle {
public:
    virtual ~Tonquelle() = default;

    virtual const std::string& geraet() const = 0;
    // The next whole frame of RAHMEN_BYTE bytes; nothing once the device has ended.
    virtual std::optional<Bytes> rahmen() = 0;
    // Whole frames already recorded and waiting; 0 where the count cannot be had.
    virtual int stau() = 0;
    virtual std::string grund() = 0;
    virtual void schliessen() = 0;

    // Drops the oldest waiting frames until at most `behalten` wait, at most 250 per call.
    int abraeumen(int behalten = STAU_RAHMEN);

    // Frames dropped since the device opened or since the last reset. Read by the window's
    // thread without a lock; the engine starts each transmission from 0.
    int verworfen() const { return verworfen_.load(); }
    void verworfen_zuruecksetzen() { verworfen_ = 0; }

protected:
    // Reads one frame and throws it away; false when nothing could be read.
    virtual bool rahmen_verwerfen() { return rahmen().has_value(); }

private:
    std::atomic<int> verworfen_{0};
};

// Speaker role. One thread writes; `schliessen` may come from any thread.
class Tonsenke {
public:
    virtual ~Tonsenke() = default;

    virtual const std::string& geraet() const = 0;
    // Waits for the device's frame clock, then hands all of `daten` over; false once the device is
    // gone.
    virtual bool schreiben(std::span<const std::uint8_t> daten) = 0;
    virtual std::string grund() = 0;
    virtual void schliessen() = 0;
};

// The 20 ms frame clock of one thread. Clock and sleep are injectable so that tests need not sleep.
class Takt {
public:
    using Schlafen = std::function<void(double)>;  // sleeps the given seconds

    Takt();
    Takt(Uhr uhr, Schlafen schlafen);

    // Returns when the next step of the grid is due.
    void warten();

    // When the step the last wait returned for was due; nothing before the first wait.
    std::optional<double> faellig() const { return faellig_; }

private:
    std::optional<double> faellig_;
    Uhr uhr_;
    Schlafen schlafen_;
};

inline constexpr double SCHRITT_S = static_cast<double>(stimme::RAHMEN_8K) / stimme::SR_STIMME;
// A step later than this drops the missed steps instead of releasing them as a burst.
inline constexpr double NEU_ANKERN_S = 0.5;

// A silent device in both roles, paced by its own frame clock like real hardware.
class TonAttrappe final : public Tonquelle, public Tonsenke {
public:
    explicit TonAttrappe(std::string geraet = "Attrappe", Takt takt = Takt{});

    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override;
    int stau() override { return 0; }
    bool schreiben(std::span<const std::uint8_t> daten) override;
    std::string grund() override { return "Attrappe"; }
    void schliessen() override {}

private:
    std::string name_;
    Takt takt_;
};

// Reads exactly `anzahl` bytes from the unbuffered stream `strom` (a file descriptor);
// nothing if the stream ends first.
std::optional<Bytes> _voll_lesen(int strom, std::size_t anzahl);

}  // namespace tolven::sprechstelle
