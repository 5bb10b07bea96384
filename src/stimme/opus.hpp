#pragma once

#include <array>
#include <memory>

#include "stimme/bibliothek.hpp"
#include "stimme/codec.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace tolven::stimme {

// libopus at 8 kHz mono with constant bit rate, so that every frame has the same
// length and a receiver can cut a packet into equal pieces.
class Opus final : public Codec {
public:
    static constexpr std::uint8_t KENNUNG = 2;
    static constexpr int BITRATE_VORGABE = 24000;
    static constexpr int ANWENDUNG_VOIP = 2048;
    static constexpr int SET_BITRATE = 4002;
    static constexpr int SET_VBR = 4006;
    static constexpr int SET_COMPLEXITY = 4010;
    static constexpr int SET_SIGNAL = 4024;
    static constexpr int SIGNAL_VOICE = 3001;
    static constexpr std::size_t AUSGABE_MAX_BYTE = 4000;

    // A library that cannot be loaded raises Ladefehler with the text
    // "<path> nicht ladbar (<loader's text>). Paket libopus0 fehlt."
    explicit Opus(int bitrate = BITRATE_VORGABE,
                  std::optional<std::string> bibliothek = std::nullopt);
    ~Opus() override;

    std::uint8_t kennung() const override { return KENNUNG; }
    const std::string& name() const override { return name_; }
    std::size_t nutzlast() const override { return nutzlast_; }
    int bitrate() const { return bitrate_; }
    Bytes kodieren(std::span<const std::int16_t> pcm) override;
    Rahmen dekodieren(std::optional<std::span<const std::uint8_t>> roh) override;

private:
    struct Funktionen {
        OpusEncoder* (*encoder_create)(std::int32_t, int, int, int*);
        OpusDecoder* (*decoder_create)(std::int32_t, int, int*);
        int (*encoder_ctl)(OpusEncoder*, int, ...);
        std::int32_t (*encode)(OpusEncoder*, const std::int16_t*, int, unsigned char*,
                               std::int32_t);
        int (*decode)(OpusDecoder*, const unsigned char*, std::int32_t, std::int16_t*, int, int);
        const char* (*strerror)(int);
        void (*encoder_destroy)(OpusEncoder*);
        void (*decoder_destroy)(OpusDecoder*);
    };

    std::string _fehlertext(int code) const;
    void _freigeben();

    std::unique_ptr<Bibliothek> lib_;
    Funktionen f_{};
    OpusEncoder* enc_ = nullptr;
    OpusDecoder* dec_ = nullptr;
    int bitrate_;
    std::string name_;
    std::size_t nutzlast_;
    bool geprueft_ = false;
    std::array<std::int16_t, RAHMEN_8K> ein_{};
    std::array<unsigned char, AUSGABE_MAX_BYTE> aus_{};
};

}  // namespace tolven::stimme
