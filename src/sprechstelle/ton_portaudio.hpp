#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gemein/system.hpp"
#include "sprechstelle/portaudio_naht.hpp"
#include "sprechstelle/ton.hpp"

// Audio through blocking PortAudio streams: the backend of Windows and macOS.
namespace tolven::sprechstelle::portaudio {

// A stream cannot be stopped under a thread that is blocked in it: on disconnect the engine
// waits for its audio threads first and closes the devices only once both have ended.
inline constexpr bool ERST_WARTEN = true;

// The reason a device stopped, written by its one reading or writing thread.
class Grund {
public:
    void setzen(std::string text);
    std::string text() const;  // "unbekannt" while nothing is stored

private:
    mutable std::mutex m_;
    std::string text_;
};

class Aufnahme final : public Tonquelle {
public:
    explicit Aufnahme(std::string geraet = "default", Naht& pa = system_naht());
    ~Aufnahme() override;
    Aufnahme(const Aufnahme&) = delete;
    Aufnahme& operator=(const Aufnahme&) = delete;

    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override;
    int stau() override;
    std::string grund() override { return grund_.text(); }
    // Stops, then closes the stream; failures are ignored. Never while another thread reads.
    void schliessen() override;

protected:
    bool rahmen_verwerfen() override;

private:
    Naht& pa_;
    std::string name_;
    std::atomic<Strom> strom_{nullptr};
    Grund grund_;
    Bytes verwurf_;  // the frames that abraeumen throws away land here, one at a time
};

class Wiedergabe final : public Tonsenke {
public:
    explicit Wiedergabe(std::string geraet = "default", Naht& pa = system_naht(),
                        Takt takt = Takt{});
    ~Wiedergabe() override;
    Wiedergabe(const Wiedergabe&) = delete;
    Wiedergabe& operator=(const Wiedergabe&) = delete;

    const std::string& geraet() const override { return name_; }
    // Waits for the frame clock, then writes the whole samples of `daten`.
    bool schreiben(std::span<const std::uint8_t> daten) override;
    std::string grund() override { return grund_.text(); }
    void schliessen() override;

private:
    Naht& pa_;
    std::string name_;
    Takt takt_;
    std::atomic<Strom> strom_{nullptr};
    Grund grund_;
};

// The system default, then every device that can capture (`aufnehmen`) or play. The labels
// carry the host API's name on Windows only.
Geraeteliste geraete(bool aufnehmen, Naht& pa = system_naht(), System system = DIESES_SYSTEM);

// The device a label or a device name stands for; nothing means the system default.
std::optional<int> _index(std::string_view geraet, Naht& pa = system_naht());

}  // namespace tolven::sprechstelle::portaudio
