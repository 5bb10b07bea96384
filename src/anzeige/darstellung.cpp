/*
 * Renders a reflector picture into the texts the web side serves: two JSON documents and a
 * Prometheus text exposition. The JSON uses nlohmann's ordered_json, so keys come out in the order
 * they are set. Moments kept on the loop's monotonic clock become wall-clock times through
 * wandzeit, which measures back from the picture's own pair of clocks, and zeit_iso prints them.
 * Each function reads only the picture passed in and returns a new string.
 */
#include "anzeige/darstellung.hpp"

#include "netz/paket.hpp"
#include "reflektor/reflektor.hpp"
#include "tolven/version.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <ctime>
#include <string_view>

namespace tolven::anzeige {

namespace {

using Json = nlohmann::ordered_json;
using reflektor::Ende;

// Maps how a transmission ended to its name in the JSON.
constexpr std::string_view ende_name(Ende e) {
    switch (e) {
        case Ende::sauber: return "sauber";
        case Ende::abriss: return "abriss";
        case Ende::zeitlimit: return "zeitlimit";
    }
    // Reached only for a value outside the three enumerators, which is then reported as "abriss".
    return "abriss";
}

// Tenths of a second are all a duration needs.
double zehntel(double s) { return std::round(s * 10.0) / 10.0; }

// Compact output with no indentation, so one JSON document is one line, as the event stream's
// single data field needs.
std::string ausgeben(const Json& j) {
    // The texts are cleaned where they come in; a byte that still is not UTF-8 becomes U+FFFD
    // rather than an exception on the web thread.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Cuts t down to whole seconds and prints it in UTC. strftime returns 0 when the text does not fit
// the 32 bytes, and the result is then an empty string.
std::string zeit_iso(std::chrono::system_clock::time_point t) {
    const std::time_t sekunden =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm zerlegt{};
    gmtime_r(&sekunden, &zerlegt);
    std::array<char, 32> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &zerlegt);
    return std::string(text.data(), n);
}

// bild.jetzt and bild.wand are the same moment on the monotonic and the wall clock. For example,
// jetzt = 500 and monoton_s = 470 give wand minus 30 s, rounded to the second.
std::chrono::system_clock::time_point wandzeit(const reflektor::Lagebild& bild, double monoton_s) {
    const auto her = std::chrono::duration<double>(bild.jetzt - monoton_s);
    return std::chrono::round<std::chrono::seconds>(
        bild.wand - std::chrono::duration_cast<std::chrono::system_clock::duration>(her));
}

// With no lage in the picture, kanaele is an empty array and gekuerzt is false.
std::string status_json(const reflektor::Lagebild& bild) {
    Json j;
    j["version"] = tolven::VERSION;
    j["zeit"] = zeit_iso(bild.wand);
    j["stationen"] = bild.stationen;
    j["sprechende_kanaele"] = bild.sprechende_kanaele;
    Json kanaele = Json::array();
    bool gekuerzt = false;
    if (bild.lage) {
        for (const auto& k : bild.lage->kanaele) {
            Json kanal;
            kanal["kanal"] = k.kanal;
            kanal["stationen"] = k.stationen;
            Json liste = Json::array();
            for (const auto& s : k.gelistet) {
                liste.push_back({{"ruf", s.ruf},
                                 {"art", s.art},
                                 {"art_name", netz::art_name(s.art)},
                                 {"info", s.info},
                                 {"seit", zeit_iso(wandzeit(bild, s.seit))}});
            }
            // The list of a channel may hold fewer stations than it counts, for instance 3 listed
            // of 5. One such channel is enough to mark the whole answer as cut short.
            gekuerzt = gekuerzt || k.gelistet.size() < k.stationen;
            kanal["gelistet"] = std::move(liste);
            if (k.sprecher) {
                // dauer_s is clamped at 0 in case the talker's start lies after the picture's
                // moment, and is given in tenths, so 12.34 s prints as 12.3.
                kanal["sprecher"] = {
                    {"ruf", k.sprecher->ruf},
                    {"codec", reflektor::codec_name(k.sprecher->codec)},
                    {"beginn", zeit_iso(wandzeit(bild, k.sprecher->beginn))},
                    {"dauer_s", zehntel(std::max(0.0, bild.jetzt - k.sprecher->beginn))}};
            } else {
                // An explicit null keeps the key present, so a reader finds sprecher on every
                // channel.
                kanal["sprecher"] = nullptr;
            }
            kanaele.push_back(std::move(kanal));
        }
    }
    j["gekuerzt"] = gekuerzt;
    j["kanaele"] = std::move(kanaele);
    return ausgeben(j);
}

std::string zuletzt_json(const reflektor::Lagebild& bild) {
    Json j;
    j["zeit"] = zeit_iso(bild.wand);
    Json liste = Json::array();
    if (bild.lage) {
        // Kept in the order the picture holds them, with no sorting here.
        for (const auto& g : bild.lage->zuletzt) {
            liste.push_back({{"ruf", g.ruf},
                             {"kanal", g.kanal},
                             {"codec", reflektor::codec_name(g.codec)},
                             {"dauer_s", zehntel(g.dauer_s)},
                             {"ende", ende_name(g.ende)},
                             {"echo", g.echo},
                             {"zeit", zeit_iso(wandzeit(bild, g.zeit))},
                             {"herkunft", g.herkunft}});
        }
    }
    j["durchgaenge"] = std::move(liste);
    return ausgeben(j);
}

namespace {

// Builds Prometheus text format: kopf writes the HELP and TYPE lines of a metric once, then wert
// adds one sample line per label set.
struct Metrik {
    std::string text;

    void kopf(std::string_view name, std::string_view typ, std::string_view hilfe) {
        text.append("# HELP ").append(name).append(" ").append(hilfe).append("\n");
        text.append("# TYPE ").append(name).append(" ").append(typ).append("\n");
    }
    // etiketten is the text between the braces, already formatted as name="value"; when empty, the
    // sample has no labels.
    void wert(std::string_view name, std::uint64_t zahl, std::string_view etiketten = {}) {
        text.append(name);
        if (!etiketten.empty()) text.append("{").append(etiketten).append("}");
        text.append(" ").append(std::to_string(zahl)).append("\n");
    }
    // For a metric with exactly one unlabelled sample.
    void einzeln(std::string_view name, std::string_view typ, std::string_view hilfe,
                 std::uint64_t zahl) {
        kopf(name, typ, hilfe);
        wert(name, zahl);
    }
};

}  // namespace

std::string metriken(const reflektor::Lagebild& bild, const HttpZahlen& http) {
    const reflektor::Verkehr& z = bild.verkehr;
    Metrik m;
    m.kopf("tolven_reflektor_info", "gauge", "Release of the reflector.");
    m.wert("tolven_reflektor_info", 1, "version=\"" + std::string(tolven::VERSION) + "\"");
    m.einzeln("tolven_reflektor_datagramme_rein_total", "counter", "UDP datagrams received.",
              z.rein);
    m.einzeln("tolven_reflektor_datagramme_raus_total", "counter", "UDP datagrams sent.", z.raus);
    m.kopf("tolven_reflektor_verworfen_total", "counter", "Datagrams dropped, by reason.");
    // One header and nine samples of the same counter, told apart by the grund label.
    const std::array<std::pair<std::string_view, std::uint64_t>, 9> gruende{{
        {"fehlerhaft", z.fehlerhaft},
        {"bremse", z.bremse},
        {"falscher_kanal", z.falscher_kanal},
        {"besetzt", z.besetzt},
        {"unbekannt", z.unbekannt},
        {"voll", z.voll},
        {"nachzuegler", z.nachzuegler},
        {"unmoeglich", z.unmoeglich},
        {"falscher_ruf", z.falscher_ruf},
    }};
    for (const auto& [grund, zahl] : gruende)
        m.wert("tolven_reflektor_verworfen_total", zahl, "grund=\"" + std::string(grund) + "\"");
    m.einzeln("tolven_reflektor_ausgang_verworfen_total", "counter",
              "Datagrams to send held back by the output budget.", z.ausgang);
    m.einzeln("tolven_reflektor_unbestaetigt_verworfen_total", "counter",
              "Datagrams to send held back: more than three times what came from an address "
              "that has not yet shown it receives.",
              z.unbestaetigt);
    // This family mixes counts kept on the picture itself with fern_listen from the traffic
    // counters, all under one metric name.
    m.kopf("tolven_reflektor_netz_verworfen_total", "counter",
           "Messages of the net of reflectors dropped, by reason.");
    m.wert("tolven_reflektor_netz_verworfen_total", bild.netz_rein_voll, "grund=\"rein_voll\"");
    m.wert("tolven_reflektor_netz_verworfen_total", bild.netz_rein_bremse, "grund=\"rein_bremse\"");
    m.wert("tolven_reflektor_netz_verworfen_total", bild.netz_raus, "grund=\"raus\"");
    m.wert("tolven_reflektor_netz_verworfen_total", z.fern_listen, "grund=\"listen_voll\"");
    m.einzeln("tolven_reflektor_stationen", "gauge", "Stations signed on.", bild.stationen);
    m.einzeln("tolven_reflektor_sprechende_kanaele", "gauge", "Channels on which a station talks.",
              bild.sprechende_kanaele);
    m.einzeln("tolven_reflektor_durchgaenge_total", "counter", "Transmissions finished.",
              z.durchgaenge);
    m.einzeln("tolven_reflektor_echo_aufnahmen", "gauge",
              "Echo recordings being taken or played back.", bild.echo_belegt);
    m.einzeln("tolven_reflektor_echo_aufnahmen_total", "counter", "Echo recordings begun.",
              z.echo_aufnahmen);
    m.einzeln("tolven_reflektor_http_verbindungen", "gauge",
              "HTTP connections open, event streams included.", http.verbindungen);
    m.einzeln("tolven_reflektor_http_ereignisstroeme", "gauge", "Event streams open.",
              http.ereignis_strom);
    m.einzeln("tolven_reflektor_http_verbindungen_total", "counter", "HTTP connections taken.",
              http.angenommen);
    m.einzeln("tolven_reflektor_http_abgewiesen_total", "counter",
              "HTTP connections or requests turned away (too many, too large, too slow).",
              http.abgewiesen);
    return std::move(m.text);
}

}  // namespace tolven::anzeige
