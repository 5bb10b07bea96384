#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprechstelle/prozess.hpp"
#include "sprechstelle/ton.hpp"

// Audio through the ALSA command-line tools `arecord` and `aplay` as child processes.
namespace tolven::sprechstelle::alsa {

inline constexpr double ANLAUF_S = 0.25;       // a tool that fails on its device ends within this
inline constexpr double LISTE_GRENZE_S = 5.0;  // `-L` of a tool that hangs on a broken setup
inline constexpr double NACHLAUF_S = 1.0;      // error output still awaited once the tool has ended

// The send thread sits in a read from arecord that only ends once the tool is gone: on
// disconnect the engine closes the devices first and then waits for its audio threads.
inline constexpr bool ERST_WARTEN = false;

class Aufnahme final : public Tonquelle {
public:
    explicit Aufnahme(std::string geraet = "default");
    ~Aufnahme() override;

    const std::string& geraet() const override { return name_; }
    std::optional<Bytes> rahmen() override;
    int stau() override;
    std::string grund() override;
    void schliessen() override;

private:
    std::string name_;
    std::unique_ptr<Kindprozess> kind_;
    std::unique_ptr<Fehlerleser> fehler_;
};

class Wiedergabe final : public Tonsenke {
public:
    explicit Wiedergabe(std::string geraet = "default");
    ~Wiedergabe() override;

    const std::string& geraet() const override { return name_; }
    bool schreiben(std::span<const std::uint8_t> daten) override;
    std::string grund() override;
    void schliessen() override;

private:
    std::string name_;
    Takt takt_;
    std::unique_ptr<Kindprozess> kind_;
    std::unique_ptr<Fehlerleser> fehler_;
};

// Capture (`aufnehmen`) or playback devices worth offering.
Geraeteliste geraete(bool aufnehmen);

}  // namespace tolven::sprechstelle::alsa
