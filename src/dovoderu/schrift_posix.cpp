#include "dovoderu/schrift.hpp"

namespace tolven::dovoderu {

// The desktop's user-interface font, as fontconfig resolves it: the layout measures its
// widths in that font, whichever it is.
void schrift_einrichten() {}

}  // namespace tolven::dovoderu
