#pragma once

#include <string>
#include <string_view>

#include "gemein/text.hpp"

namespace tolven::netz {

// Text from the network (callsigns, participant lists, client information) as it may reach a
// terminal or a log: every control character (C0, DEL and C1, the latter also as UTF-8) and
// every byte outside well-formed UTF-8 becomes "?", so no escape sequence, carriage return or
// line break of a stranger's choosing gets through. Printable text, umlauts and U+FFFD among
// it, is kept as it is.
using tolven::ohne_steuerzeichen;

// A callsign in capitals: ASCII letters only, whatever the locale; other bytes keep their case
// and go on the wire as "?" anyway.
std::string gross(std::string_view text);

}  // namespace tolven::netz
