/*
 * Joins the converters to the codecs. hinein turns audio into frames with ab_ and encodes each
 * frame with the sending codec. heraus picks a decoder by id and turns the frame it decodes back
 * into blocks with auf_. dekoder_ owns the sending codec and every decoder that codec_bauen builds
 * on demand.
 */
#include "stimme/stimmweg.hpp"

#include <stdexcept>

#include "stimme/pcm16.hpp"

namespace tolven::stimme {

Stimmweg::Stimmweg(std::unique_ptr<Codec> sendecodec) {
    if (!sendecodec) sendecodec = std::make_unique<Pcm16>();
    // The pointer is taken before the move hands ownership to the map.
    codec_ = sendecodec.get();
    // The sending codec is stored under its own id, so a piece that names that id is decoded by
    // this same instance.
    dekoder_.emplace(codec_->kennung(), std::move(sendecodec));
}

std::vector<Bytes> Stimmweg::hinein(std::span<const float> nf_hz) {
    std::vector<Bytes> stuecke;
    for (const Rahmen16& rahmen : ab_(nf_hz)) {
        stuecke.push_back(codec_->kodieren(rahmen));
    }
    return stuecke;
}

std::vector<BlockNf> Stimmweg::heraus(std::span<const std::uint8_t> roh,
                                      std::optional<std::uint8_t> kennung) {
    const Rahmen rahmen = dekoder(kennung).dekodieren(roh);
    return auf_(rahmen);
}

std::string Stimmweg::name_von(std::uint8_t kennung) {
    try {
        return dekoder(kennung).name();
    } catch (const std::invalid_argument&) {
        return "unbekannt(" + std::to_string(kennung) + ")";
    }
}

Codec& Stimmweg::dekoder(std::optional<std::uint8_t> kennung) {
    if (!kennung) return *codec_;
    auto eintrag = dekoder_.find(*kennung);
    if (eintrag == dekoder_.end()) {
        // If codec_bauen throws, nothing is inserted and the next call with that id tries again.
        eintrag = dekoder_.emplace(*kennung, codec_bauen(*kennung)).first;
    }
    return *eintrag->second;
}

}  // namespace tolven::stimme
