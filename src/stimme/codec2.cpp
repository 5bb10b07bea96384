#include "stimme/codec2.hpp"

#include <algorithm>
#include <type_traits>

#include <codec2/codec2.h>

namespace tolven::stimme {
namespace {

// The library is only opened at run time; its header is read to check that our
// function pointer types and the mode number match what it declares.
static_assert(Codec2::MODE_3200 == CODEC2_MODE_3200);
static_assert(std::is_same_v<std::int16_t, short>);

std::unique_ptr<Bibliothek> laden(const std::optional<std::string>& bibliothek) {
    if (bibliothek) return std::make_unique<Bibliothek>(*bibliothek);
    std::vector<std::string> pfade{
        _lib_pfad("codec2.dll", "libcodec2.so.1.2", "libcodec2.1.2.dylib")};
    if constexpr (DIESES_SYSTEM == System::andere) {
        // Debian 12 ships the same API under an older soname.
        for (const char* name : CODEC2_AUSWEICHNAMEN) pfade.push_back(_lib_pfad(name, name));
    }
    return erste_ladbare(pfade);
}

}  // namespace

Codec2::Codec2(std::optional<std::string> bibliothek) : lib_(laden(bibliothek)) {
    // Never called: it compiles only while our pointer types match the header's
    // declarations, and nothing of the library gets linked.
    [[maybe_unused]] auto typen_pruefen = [](Funktionen& f) {
        f.create = &::codec2_create;
        f.destroy = &::codec2_destroy;
        f.samples_per_frame = &::codec2_samples_per_frame;
        f.bits_per_frame = &::codec2_bits_per_frame;
        f.encode = &::codec2_encode;
        f.decode = &::codec2_decode;
    };

    f_.create = lib_->symbol<decltype(f_.create)>("codec2_create");
    f_.destroy = lib_->symbol<decltype(f_.destroy)>("codec2_destroy");
    f_.samples_per_frame = lib_->symbol<decltype(f_.samples_per_frame)>("codec2_samples_per_frame");
    f_.bits_per_frame = lib_->symbol<decltype(f_.bits_per_frame)>("codec2_bits_per_frame");
    f_.encode = lib_->symbol<decltype(f_.encode)>("codec2_encode");
    f_.decode = lib_->symbol<decltype(f_.decode)>("codec2_decode");

    c_ = f_.create(MODE_3200);
    if (!c_) throw std::runtime_error("codec2_create fehlgeschlagen");
    const int n = f_.samples_per_frame(c_);
    nutzlast_ = static_cast<std::size_t>((f_.bits_per_frame(c_) + 7) / 8);
    if (n != static_cast<int>(RAHMEN_8K)) {
        f_.destroy(c_);
        c_ = nullptr;
        throw std::runtime_error("Codec2 erwartet " + std::to_string(n) +
                                 " Werte, der Rahmen hat " + std::to_string(RAHMEN_8K));
    }
    n_ = RAHMEN_8K;
    roh_ein_.assign(nutzlast_, 0);
}

Codec2::~Codec2() {
    if (c_) f_.destroy(c_);
}

const std::string& Codec2::name() const {
    static const std::string NAME = "Codec2-3200";
    return NAME;
}

Bytes Codec2::kodieren(std::span<const std::int16_t> pcm) {
    // Copied because the library takes a mutable pointer and a short frame must
    // not make it read past the caller's samples.
    const auto genutzt = std::min(pcm.size(), n_);
    std::copy_n(pcm.begin(), genutzt, ein_.begin());
    std::fill(ein_.begin() + static_cast<std::ptrdiff_t>(genutzt), ein_.end(), short{0});
    Bytes roh(nutzlast_, 0);
    f_.encode(c_, roh.data(), ein_.data());
    return roh;
}

Rahmen Codec2::dekodieren(std::optional<std::span<const std::uint8_t>> roh) {
    if (!roh) throw std::invalid_argument("Codec2 kann einen fehlenden Rahmen nicht ersetzen");
    // A short piece reads as padded with zeros, a long one from its first bytes.
    const auto genutzt = std::min(roh->size(), nutzlast_);
    std::copy_n(roh->begin(), genutzt, roh_ein_.begin());
    std::fill(roh_ein_.begin() + static_cast<std::ptrdiff_t>(genutzt), roh_ein_.end(),
              std::uint8_t{0});
    Rahmen pcm(n_, 0);
    f_.decode(c_, pcm.data(), roh_ein_.data());
    return pcm;
}

}  // namespace tolven::stimme
