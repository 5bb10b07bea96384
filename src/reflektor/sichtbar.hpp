#pragma once

#include <string>
#include <string_view>

namespace tolven::reflektor {

// A callsign from the network as it goes into the participant list text: ASCII only, every
// other code point, every control character and DEL as one "?", and "," and ":" too, which
// would split an entry. (The operator's lines take netz::ohne_steuerzeichen.)
std::string fuer_liste(std::string_view ruf);

}  // namespace tolven::reflektor
