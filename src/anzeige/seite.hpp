#pragma once

#include <string_view>

namespace tolven::anzeige {

// The page, its script and its style, compiled in from seite.html, seite.js and seite.css.
extern const std::string_view SEITE_HTML;
extern const std::string_view SEITE_JS;
extern const std::string_view SEITE_CSS;

}  // namespace tolven::anzeige
