#include "dovoderu/konsole.hpp"

namespace tolven::dovoderu {

// A program here always has the standard streams of whoever started it.
void konsole_anhaengen() {}

}  // namespace tolven::dovoderu
