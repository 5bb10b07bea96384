#pragma once

#include "stimme/codec.hpp"

namespace tolven::stimme {

// Raw 16-bit little-endian samples: for looking at the network path with audio
// that passes through no codec.
class Pcm16 final : public Codec {
public:
    static constexpr std::uint8_t KENNUNG = 0;
    static constexpr std::size_t NUTZLAST_BYTE = RAHMEN_8K * 2;

    Pcm16() = default;

    std::uint8_t kennung() const override { return KENNUNG; }
    const std::string& name() const override;
    std::size_t nutzlast() const override { return NUTZLAST_BYTE; }
    Bytes kodieren(std::span<const std::int16_t> pcm) override;
    Rahmen dekodieren(std::optional<std::span<const std::uint8_t>> roh) override;
};

}  // namespace tolven::stimme
