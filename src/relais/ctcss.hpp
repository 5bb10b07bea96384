#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tolven::relais {

// The 50 standard sub-audible tones, in hertz.
inline constexpr std::array<double, 50> CTCSS_TOENE_HZ = {
    67.0,  69.3,  71.9,  74.4,  77.0,  79.7,  82.5,  85.4,  88.5,  91.5,  94.8,  97.4,  100.0,
    103.5, 107.2, 110.9, 114.8, 118.8, 123.0, 127.3, 131.8, 136.5, 141.3, 146.2, 151.4, 156.7,
    159.8, 162.2, 165.5, 167.9, 171.3, 173.8, 177.3, 179.9, 183.5, 186.2, 189.9, 192.8, 196.6,
    199.5, 203.5, 206.5, 210.7, 218.1, 225.7, 229.1, 233.6, 241.8, 250.3, 254.1};

// The tone the transmitter adds, as a share of full deviation.
inline constexpr double TON_ANTEIL = 0.15;
// The window the tone is judged over.
inline constexpr double TON_FENSTER_S = 0.150;
// The least tone that counts, in hertz of deviation; senders put 300 to 750 Hz on the air.
inline constexpr double TON_MIN_HZ = 150.0;
// Tones this close to the wanted one (as a share of it) must come out weaker than it, so that a
// neighbouring tone, which leaks into the wanted one's bin, does not open the squelch.
inline constexpr double TON_NACHBARN = 0.12;
// The audio high-pass that takes the tone out before the net and the local repeat.
inline constexpr double HOCHPASS_HZ = 300.0;

// The standard tone `hz` is, or none.
std::optional<double> ctcss_ton(double hz);

// Decides whether a tone is present in the audio (hertz of deviation at `rate`), over the last
// TON_FENSTER_S, by Goertzel filters at the wanted tone and its neighbours. The audio is first
// averaged down to about 2 kHz, which keeps the filters short.
class Tonerkennung {
public:
    Tonerkennung(double ton_hz, double rate);

    void zufuehren(std::span<const float> nf_hz);
    bool vorhanden() const { return vorhanden_; }
    // The wanted tone's amplitude in the last window, hertz of deviation.
    double pegel_hz() const { return pegel_hz_; }

private:
    double _amplitude(double hz) const;
    void _urteilen();

    double ton_hz_;
    std::size_t teiler_;
    double rate_klein_;
    std::vector<double> nachbarn_hz_;
    std::vector<double> ring_;
    std::size_t ring_pos_ = 0;
    std::size_t gefuellt_ = 0;
    double summe_ = 0.0;
    std::size_t gezaehlt_ = 0;
    bool vorhanden_ = false;
    double pegel_hz_ = 0.0;
};

// A second-order section, direct form I, with its state.
struct Abschnitt {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Takes a sub-audible tone out of the audio: a sixth-order Butterworth high-pass at HOCHPASS_HZ,
// which leaves 254 Hz only a little below, and a notch on the tone itself.
class Tonsperre {
public:
    Tonsperre(double ton_hz, double rate);
    void operator()(std::span<float> nf_hz);

private:
    std::array<Abschnitt, 4> abschnitte_;
};

// The tone added to what the transmitter sends, with its phase carried from block to block.
class Tonzusatz {
public:
    Tonzusatz(double ton_hz, double rate, double amplitude_hz);
    void operator()(std::span<float> nf_hz);

private:
    double schritt_;
    double amplitude_hz_;
    double phase_ = 0.0;
};

}  // namespace tolven::relais
