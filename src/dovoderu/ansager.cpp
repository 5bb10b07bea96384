/*
 * Paces announcements by one shared time, that of the last one spoken: melden and faellig both set
 * it when they hand out text, and frist tells when the waiting text falls due.
 */
#include "dovoderu/ansager.hpp"

#include <utility>

namespace tolven::dovoderu {

std::optional<std::string> Ansager::melden(std::string text, Zeit jetzt) {
    if (zuletzt_ && jetzt - *zuletzt_ < ABSTAND) {
        wartend_ = std::move(text);
        return std::nullopt;
    }
    wartend_.reset();
    zuletzt_ = jetzt;
    return text;
}

std::optional<std::string> Ansager::faellig(Zeit jetzt) {
    if (!wartend_ || (zuletzt_ && jetzt - *zuletzt_ < ABSTAND)) return std::nullopt;
    zuletzt_ = jetzt;
    return std::exchange(wartend_, std::nullopt);
}

std::optional<Ansager::Zeit> Ansager::frist() const {
    if (!wartend_) return std::nullopt;
    return zuletzt_ ? *zuletzt_ + ABSTAND : Zeit{};
}

}  // namespace tolven::dovoderu
