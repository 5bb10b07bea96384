/*
 * Reports the web page as missing: both checks return an error text naming the given value, and
 * web_starten throws that text.
 */
#include "reflektor/web.hpp"

#include <stdexcept>

namespace tolven::reflektor {

bool web_gebaut() { return false; }

std::string web_pruefen(const std::string& text) {
    return "die Web-Anzeige gibt es in dieser Ausgabe nicht (nur unter Linux): " + text;
}

std::string web_name_pruefen(const std::string& text) { return web_pruefen(text); }

std::unique_ptr<Web> web_starten(Dienst&, const std::string& text, std::vector<std::string>) {
    throw std::runtime_error(web_pruefen(text));
}

}  // namespace tolven::reflektor
