#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tolven::dovoderu {

// Paces what the window announces to a screen reader: at most one announcement a second, so
// that a busy channel does not flood the reader; of announcements that come faster, the
// newest wins and the ones it replaces are never spoken. Time is handed in, so that tests
// need not wait.
class Ansager {
public:
    using Zeit = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds ABSTAND{1000};

    // The announcement to speak now, or nothing: then it waits (replacing any that waited)
    // until frist().
    std::optional<std::string> melden(std::string text, Zeit jetzt);
    // The waiting announcement once its time has come.
    std::optional<std::string> faellig(Zeit jetzt);
    // When the waiting announcement may be spoken; nothing when none waits.
    std::optional<Zeit> frist() const;

private:
    std::optional<Zeit> zuletzt_;
    std::optional<std::string> wartend_;
};

}  // namespace tolven::dovoderu
