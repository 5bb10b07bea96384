/*
 * Wraps libopus, loaded at run time, as a codec whose every packet has the same length. The
 * constructor resolves the library functions into f_, creates one encoder and one decoder at 8 kHz
 * mono, and sets the bit rate, constant bit rate, complexity and voice signal. kodieren pads a
 * short input to one frame in ein_, encodes it into aus_ and checks the packet length against
 * nutzlast_. dekodieren turns a packet, or a missing one, into one frame. _freigeben releases both
 * states and runs from the destructor and from a failing constructor.
 */
#include "stimme/opus.hpp"

#include <algorithm>
#include <limits>

#include <opus/opus.h>

#include "gemein/text.hpp"

namespace tolven::stimme {
namespace {

// The library is only opened at run time; its header is read to check that our
// constants and function pointer types match what it declares.
static_assert(Opus::ANWENDUNG_VOIP == OPUS_APPLICATION_VOIP);
static_assert(Opus::SET_BITRATE == OPUS_SET_BITRATE_REQUEST);
static_assert(Opus::SET_VBR == OPUS_SET_VBR_REQUEST);
static_assert(Opus::SET_COMPLEXITY == OPUS_SET_COMPLEXITY_REQUEST);
static_assert(Opus::SET_SIGNAL == OPUS_SET_SIGNAL_REQUEST);
static_assert(Opus::SIGNAL_VOICE == OPUS_SIGNAL_VOICE);

constexpr int KOMPLEXITAET = 10;

}  // namespace

Opus::Opus(int bitrate, std::optional<std::string> bibliothek) : bitrate_(bitrate), nutzlast_(0) {
    // Never called: it compiles only while our pointer types match the header's
    // declarations, and nothing of the library gets linked.
    [[maybe_unused]] auto typen_pruefen = [](Funktionen& f) {
        f.encoder_create = &::opus_encoder_create;
        f.decoder_create = &::opus_decoder_create;
        f.encoder_ctl = &::opus_encoder_ctl;
        f.encode = &::opus_encode;
        f.decode = &::opus_decode;
        f.strerror = &::opus_strerror;
        f.encoder_destroy = &::opus_encoder_destroy;
        f.decoder_destroy = &::opus_decoder_destroy;
    };

    // A path from the caller wins; otherwise _lib_pfad is given one library name for each
    // platform.
    const auto pfad =
        bibliothek ? *bibliothek : _lib_pfad("opus.dll", "libopus.so.0", "libopus.0.dylib");
    try {
        lib_ = std::make_unique<Bibliothek>(pfad);
        f_.encoder_create = lib_->symbol<decltype(f_.encoder_create)>("opus_encoder_create");
        f_.decoder_create = lib_->symbol<decltype(f_.decoder_create)>("opus_decoder_create");
        f_.encoder_ctl = lib_->symbol<decltype(f_.encoder_ctl)>("opus_encoder_ctl");
        f_.encode = lib_->symbol<decltype(f_.encode)>("opus_encode");
        f_.decode = lib_->symbol<decltype(f_.decode)>("opus_decode");
        f_.strerror = lib_->symbol<decltype(f_.strerror)>("opus_strerror");
        f_.encoder_destroy = lib_->symbol<decltype(f_.encoder_destroy)>("opus_encoder_destroy");
        f_.decoder_destroy = lib_->symbol<decltype(f_.decoder_destroy)>("opus_decoder_destroy");
    } catch (const Ladefehler& fehler) {
        // The new error keeps the path and the loader's reason as separate arguments besides the
        // full text.
        throw Ladefehler(pfad + " nicht ladbar (" + fehler.grund() + "). Paket libopus0 fehlt.",
                         pfad, fehler.grund());
    }

    // The destructor does not run for a constructor that throws, so any failure from here frees
    // whatever encoder or decoder already exists before it is rethrown.
    try {
        int code = 0;
        enc_ = f_.encoder_create(SR_STIMME, 1, ANWENDUNG_VOIP, &code);
        // A null handle and a code other than OPUS_OK each count as failure.
        if (!enc_ || code != OPUS_OK)
            throw std::runtime_error("opus_encoder_create: " + _fehlertext(code));
        dec_ = f_.decoder_create(SR_STIMME, 1, &code);
        if (!dec_ || code != OPUS_OK)
            throw std::runtime_error("opus_decoder_create: " + _fehlertext(code));

        // Each value goes to the variadic ctl as int32. Turning VBR off gives the constant bit
        // rate that makes every packet nutzlast_ bytes long.
        const std::array<std::pair<int, std::int32_t>, 4> steuerung{{
            {SET_BITRATE, bitrate},
            {SET_VBR, 0},
            {SET_COMPLEXITY, KOMPLEXITAET},
            {SET_SIGNAL, SIGNAL_VOICE},
        }};
        for (const auto& [anfrage, wert] : steuerung) {
            code = f_.encoder_ctl(enc_, anfrage, wert);
            // Only a negative code is an error here.
            if (code < 0) {
                throw std::runtime_error("opus_encoder_ctl(" + std::to_string(anfrage) +
                                         "): " + _fehlertext(code));
            }
        }
    } catch (...) {
        _freigeben();
        throw;
    }

    // The integer division drops the remainder, so both 24000 and 24500 give "Opus-24k".
    name_ = "Opus-" + std::to_string(bitrate / 1000) + "k";
    // Bytes per 20 ms packet at constant bit rate, e.g. 24000 · 20 / 1000 / 8 = 60. The product is
    // widened to int64 so that bitrate · 20 cannot overflow an int.
    nutzlast_ = static_cast<std::size_t>(static_cast<std::int64_t>(bitrate) * RAHMEN_MS / 1000 / 8);
}

Opus::~Opus() { _freigeben(); }

// Both handles are nulled after destroying, so a second call does nothing.
void Opus::_freigeben() {
    if (enc_) f_.encoder_destroy(enc_);
    if (dec_) f_.decoder_destroy(dec_);
    enc_ = nullptr;
    dec_ = nullptr;
}

// Falls back to the bare number when the library gives no text or text that fails ist_utf8.
std::string Opus::_fehlertext(int code) const {
    const char* text = f_.strerror(code);
    if (text && tolven::ist_utf8(text)) return text;
    return std::to_string(code);
}

Bytes Opus::kodieren(std::span<const std::int16_t> pcm) {
    const std::int16_t* daten = pcm.data();
    // Any shorter input, an empty one included, is copied to ein_ and zero-filled, e.g. 100
    // samples plus 60 zeros. Only the first RAHMEN_8K samples of a longer input are encoded.
    if (pcm.size() < RAHMEN_8K) {
        // The library reads a whole frame; a short one must not make it read past the caller's
        // samples.
        std::copy(pcm.begin(), pcm.end(), ein_.begin());
        std::fill(ein_.begin() + static_cast<std::ptrdiff_t>(pcm.size()), ein_.end(),
                  std::int16_t{0});
        daten = ein_.data();
    }
    // Always exactly RAHMEN_8K samples; aus_ caps the packet at AUSGABE_MAX_BYTE.
    const auto n = f_.encode(enc_, daten, static_cast<int>(RAHMEN_8K), aus_.data(),
                             static_cast<std::int32_t>(aus_.size()));
    if (n < 0) throw std::runtime_error("opus_encode: " + _fehlertext(n));
    // geprueft_ is set only after a match, so every call keeps checking and throwing until one
    // packet has the expected length.
    if (!geprueft_) {
        if (static_cast<std::size_t>(n) != nutzlast_) {
            throw std::runtime_error(
                "Opus liefert " + std::to_string(n) + " Byte je Rahmen, erwartet waren " +
                std::to_string(nutzlast_) +
                ". Mit dieser Abweichung schneidet der Empfänger die Nutzlast falsch.");
        }
        geprueft_ = true;
    }
    // aus_ is reused by the next call, so its first n bytes are copied out.
    return Bytes(aus_.begin(), aus_.begin() + n);
}

Rahmen Opus::dekodieren(std::optional<std::span<const std::uint8_t>> roh) {
    // The frame is always RAHMEN_8K zero-filled samples, whatever the decoder reports.
    Rahmen pcm(RAHMEN_8K, 0);
    int n = 0;
    if (!roh) {
        // A missing packet is passed as null data with length 0, which makes libopus conceal the
        // loss from the decoder's state.
        n = f_.decode(dec_, nullptr, 0, pcm.data(), static_cast<int>(RAHMEN_8K), 0);
    } else {
        // The decoder takes an int32 length, so the size is capped at its maximum.
        const auto laenge = static_cast<std::int32_t>(
            std::min<std::size_t>(roh->size(), std::numeric_limits<std::int32_t>::max()));
        n = f_.decode(dec_, roh->data(), laenge, pcm.data(), static_cast<int>(RAHMEN_8K), 0);
    }
    if (n < 0) throw std::runtime_error("opus_decode: " + _fehlertext(n));
    return pcm;
}

}  // namespace tolven::stimme
