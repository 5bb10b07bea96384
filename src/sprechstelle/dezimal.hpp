#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <CLI/CLI.hpp>

#include "gemein/text.hpp"

// The command-line programs' reading of whole numbers (sprechstelle, relais).
namespace tolven::sprechstelle {

// Whole numbers as an operator types them, in decimal: the parser by itself reads a leading
// 0 as octal ("010" would be channel 8) and a leading 0x as hex. A number too large for an int
// is capped, as the window does, so that the program judges its range with its own text.
inline CLI::Validator dezimal() {
    return CLI::Validator(
        [](std::string& text) {
            std::string_view zahl = tolven::getrimmt(text);
            const bool minus = !zahl.empty() && zahl.front() == '-';
            if (!zahl.empty() && (minus || zahl.front() == '+')) zahl.remove_prefix(1);
            long long wert = 0;
            const auto [ende, fehler] =
                std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
            const bool zu_gross = fehler == std::errc::result_out_of_range;
            if (zahl.empty() || !std::isdigit(static_cast<unsigned char>(zahl.front())) ||
                (fehler != std::errc{} && !zu_gross) || ende != zahl.data() + zahl.size()) {
                return "keine ganze Zahl: " + text;
            }
            const long long gross = zu_gross ? std::numeric_limits<long long>::max() : wert;
            text = std::to_string(std::clamp<long long>(minus ? -gross : gross, INT_MIN, INT_MAX));
            return std::string{};
        },
        "");
}

}  // namespace tolven::sprechstelle
