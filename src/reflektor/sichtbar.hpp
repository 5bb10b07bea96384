#pragma once

#include <string>
#include <string_view>

namespace tolven::reflektor {

// A callsign from the network as it may be printed: every code point outside printable ASCII
// (control characters, DEL, anything non-ASCII, bytes that are not UTF-8) becomes one "?", so
// that no escape sequence from a datagram reaches the operator's terminal.
std::string sichtbar(std::string_view ruf);

// The same, and "," and ":" too, which would split an entry of the participant list text.
std::string fuer_liste(std::string_view ruf);

}  // namespace tolven::reflektor
