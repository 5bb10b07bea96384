#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stimme/rahmen.hpp"

namespace tolven::stimme {

using tolven::Bytes;

// One codec as the station sees it. Codec2 and Opus carry state from frame to
// frame, so one object must serve a whole stream; objects are not copyable.
class Codec {
public:
    virtual ~Codec() = default;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    virtual std::uint8_t kennung() const = 0;
    virtual const std::string& name() const = 0;
    virtual std::size_t nutzlast() const = 0;

    // A frame shorter than RAHMEN_8K is padded with silence, samples beyond it
    // are ignored (PCM16 alone encodes every sample it is given).
    virtual Bytes kodieren(std::span<const std::int16_t> pcm) = 0;

    // No piece (std::nullopt) means a lost frame; only Opus can conceal one.
    virtual Rahmen dekodieren(std::optional<std::span<const std::uint8_t>> roh) = 0;

protected:
    Codec() = default;
};

using CodecFabrik = std::unique_ptr<Codec> (*)();

struct CodecNachKennung {
    std::uint8_t kennung;
    CodecFabrik bauen;
};

struct CodecNachName {
    std::string_view name;
    CodecFabrik bauen;
};

// Fixed at compile time; NAMEN is kept in alphabetical order because that is
// the order in which the keys are shown to people.
extern const std::array<CodecNachKennung, 3> CODECS;
extern const std::array<CodecNachName, 3> NAMEN;

// Both build a fresh object with its defaults on every call; an unknown id or
// name is a std::invalid_argument, a library that cannot be loaded a Ladefehler.
std::unique_ptr<Codec> codec_bauen(std::uint8_t kennung);
std::unique_ptr<Codec> codec_nach_namen(std::string_view name);

}  // namespace tolven::stimme
