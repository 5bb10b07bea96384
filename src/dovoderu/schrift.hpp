#pragma once

namespace tolven::dovoderu {

// Gives the program the font its window is laid out in, as this platform names it, before the
// window is built. Where the platform's own face may be missing (Windows without Segoe UI,
// Wine), a face that ships beside the program stands in, so the window never falls back to
// whatever the system happens to have. Elsewhere the desktop's own font stays.
void schrift_einrichten();

}  // namespace tolven::dovoderu
