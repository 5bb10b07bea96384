#pragma once

#include <array>
#include <memory>

#include "stimme/bibliothek.hpp"
#include "stimme/codec.hpp"

struct CODEC2;

namespace tolven::stimme {

// libcodec2 in its 3200 bit/s mode: 160 samples to 8 bytes. One native state
// serves encoding and decoding.
class Codec2 final : public Codec {
public:
    static constexpr std::uint8_t KENNUNG = 1;
    static constexpr int MODE_3200 = 0;

    // Without a path the library is looked up by _lib_pfad and then under the
    // other sonames with the same API. A library that cannot be loaded raises
    // Ladefehler with the loader's own text.
    explicit Codec2(std::optional<std::string> bibliothek = std::nullopt);
    ~Codec2() override;

    std::uint8_t kennung() const override { return KENNUNG; }
    const std::string& name() const override;
    std::size_t nutzlast() const override { return nutzlast_; }
    Bytes kodieren(std::span<const std::int16_t> pcm) override;
    Rahmen dekodieren(std::optional<std::span<const std::uint8_t>> roh) override;

private:
    struct Funktionen {
        CODEC2* (*create)(int);
        void (*destroy)(CODEC2*);
        int (*samples_per_frame)(CODEC2*);
        int (*bits_per_frame)(CODEC2*);
        void (*encode)(CODEC2*, unsigned char*, short*);
        void (*decode)(CODEC2*, short*, const unsigned char*);
    };

    std::unique_ptr<Bibliothek> lib_;
    Funktionen f_{};
    CODEC2* c_ = nullptr;
    std::size_t n_ = 0;
    std::size_t nutzlast_ = 0;
    std::array<short, RAHMEN_8K> ein_{};
    Bytes roh_ein_;
};

// The sonames tried after the program's own file name, in order.
inline constexpr std::array<const char*, 3> CODEC2_AUSWEICHNAMEN{
    "libcodec2.so.1.1", "libcodec2.so.1.0", "libcodec2.so"};

}  // namespace tolven::stimme
