/*
 * Holds the window's texts in English and German and fills their placeholders. text_nachschlagen
 * picks a table by language code and a template by key. It then hands the template to
 * platzhalter_fuellen with a list of named Wert values. A Wert keeps a number's text form and,
 * where it has one, the number itself, so that "{name:.0f}" fields can round it while plain
 * "{name}" fields show the text.
 */
#include "dovoderu/texte.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace tolven::dovoderu {

// A key missing here is not an error: text_nachschlagen then shows the key itself. English is also
// the table an unknown language code reads, so text_nachschlagen needs the "en" entry.
const std::map<std::string, Texttabelle, std::less<>> SPRACHEN = {
    {"en",
     {
         {"title", "Tolven · PC Client at the Reflector"},
         {"sprache", "Language"},
         {"reflektor", "Reflector"},
         {"adresse", "Address"},
         {"port", "Port"},
         {"ruf", "Callsign"},
         {"kanal", "Channel"},
         {"ton", "Audio"},
         {"codec", "Codec"},
         {"mikrofon", "Microphone"},
         {"lautsprecher", "Speaker"},
         {"verbinden", "Connect"},
         {"trennen", "Disconnect"},
         {"ptt", "TRANSMIT\n(hold · or spacebar)"},
         {"empfang", "Receive"},
         {"teilnehmer", "On this channel"},
         {"col_ruf", "Callsign"},
         {"col_art", "Type"},
         {"getrennt", "disconnected"},
         {"verbinde", "connecting …"},
         {"senden", "TRANSMIT  {s:.0f} s"},
         {"senden_rest", "  ({r:.0f} s left)"},
         {"empfang_status", "RECEIVE  {sprecher}  ·  {codec}"},
         {"bereit", "ready  ·  channel {kanal}  ·  sending {codec}"},
         {"eingabe", "Input: {e}"},
         {"zahlen",
          "Jitter buffer {puffer} frames  ·  lost {verloren}  ·  concealed {verschleiert}"
          "  ·  skipped {uebersprungen}  ·  mic backlog {verworfen}"},
         {"codec_opus", "24 kbit/s · clearly better, only useful on LAN/VPN"},
         {"codec_pcm", "128 kbit/s · uncompressed, for troubleshooting"},
         {"piep", "Roger beep"},
         {"piep_laut", "Volume"},
         {"piep_hz", "Tone"},
         {"piep_hilfe", "plays locally when the other station stops"},
         {"keine_antwort", "no answer from the reflector"},
         {"wartet", "waiting for the reflector …"},
         {"tipp_sprache", "Language of the window"},
         {"tipp_thema_hell", "Switch to the light theme"},
         {"tipp_thema_dunkel", "Switch to the dark theme"},
         {"einst_defekt",
          "Settings file could not be read whole ({grund}): defaults shown; the file is kept "
          "as {kopie} at the next save"},
         {"einst_mangel", "Settings file could not be read ({grund}): defaults shown"},
         {"einst_speichern", "Settings cannot be saved: {grund}"},
         {"einst_keine_kopie",
          "the settings file that could not be read cannot be kept beside itself"},
         {"k_verbinden", "Alt+C"},
         {"k_trennen", "Alt+D"},
         {"k_adresse", "Alt+A"},
         {"k_port", "Alt+P"},
         {"k_ruf", "Alt+L"},
         {"k_kanal", "Alt+H"},
         {"k_codec", "Alt+O"},
         {"k_sprache", "Alt+G"},
         {"k_thema", "Alt+T"},
         {"k_liste", "Alt+N"},
         {"z_ptt", "Transmit (hold the space bar)"},
         {"z_ptt_hilfe",
          "Hold the space bar or F12 while you speak. Pressed once with a screen reader it "
          "starts transmitting, pressed again it stops."},
         {"z_adresse", "Reflector address"},
         {"z_port", "Reflector port"},
         {"z_kanal_hilfe", "0 to 255; Enter switches the channel"},
         {"z_piep_laut", "Roger beep volume"},
         {"z_piep_hz", "Roger beep tone in hertz"},
         {"z_pegel_ein", "Microphone level"},
         {"z_pegel_aus", "Receive level"},
         {"z_status", "Status"},
         {"z_meldung", "Message"},
         {"z_zahlen", "Counters"},
         {"z_eintrag", "{ruf}, {art}"},
         {"a_verbunden", "Connected, channel {kanal}"},
         {"a_getrennt", "Disconnected"},
         {"a_spricht", "{ruf}, {art}, talking"},
         {"a_spricht_ohne_art", "{ruf} talking"},
         {"a_ende_sauber", "{ruf} over"},
         {"a_ende_abriss", "{ruf} broken off"},
         {"a_kommt", "{ruf} joined the channel"},
         {"a_geht", "{ruf} left the channel"},
     }},
    {"de",
     {
         {"title", "Tolven · PC-Klient am Reflektor"},
         {"sprache", "Sprache"},
         {"reflektor", "Reflektor"},
         {"adresse", "Adresse"},
         {"port", "Port"},
         {"ruf", "Rufzeichen"},
         {"kanal", "Kanal"},
         {"ton", "Ton"},
         {"codec", "Codec"},
         {"mikrofon", "Mikrofon"},
         {"lautsprecher", "Lautsprecher"},
         {"verbinden", "Verbinden"},
         {"trennen", "Trennen"},
         {"ptt", "SENDEN\n(halten · oder Leertaste)"},
         {"empfang", "Empfang"},
         {"teilnehmer", "Auf diesem Kanal"},
         {"col_ruf", "Rufzeichen"},
         {"col_art", "Art"},
         {"getrennt", "getrennt"},
         {"verbinde", "verbinde …"},
         {"senden", "SENDEN  {s:.0f} s"},
         {"senden_rest", "  (noch {r:.0f} s)"},
         {"empfang_status", "EMPFANG  {sprecher}  ·  {codec}"},
         {"bereit", "bereit  ·  Kanal {kanal}  ·  sendet {codec}"},
         {"eingabe", "Eingabe: {e}"},
         {"zahlen",
          "Jitterpuffer {puffer} Rahmen  ·  verloren {verloren}  ·  verschleiert {verschleiert}"
          "  ·  übersprungen {uebersprungen}  ·  Mikrofonstau {verworfen}"},
         {"codec_opus", "24 kbit/s · deutlich besser, nur für LAN/VPN sinnvoll"},
         {"codec_pcm", "128 kbit/s · unkomprimiert, zur Fehlersuche"},
         {"piep", "Roger-Piep"},
         {"piep_laut", "Lautstärke"},
         {"piep_hz", "Ton"},
         {"piep_hilfe", "klingt örtlich, wenn die Gegenstelle aufhört"},
         {"keine_antwort", "keine Antwort vom Reflektor"},
         {"wartet", "warte auf den Reflektor …"},
         {"tipp_sprache", "Sprache des Fensters"},
         {"tipp_thema_hell", "Zum hellen Thema wechseln"},
         {"tipp_thema_dunkel", "Zum dunklen Thema wechseln"},
         {"einst_defekt",
          "Einstellungsdatei nicht ganz lesbar ({grund}): Vorgaben gezeigt; die Datei wird beim "
          "nächsten Speichern als {kopie} aufbewahrt"},
         {"einst_mangel", "Einstellungsdatei nicht lesbar ({grund}): Vorgaben gezeigt"},
         {"einst_speichern", "Einstellungen nicht speicherbar: {grund}"},
         {"einst_keine_kopie",
          "die nicht lesbare Einstellungsdatei lässt sich nicht daneben aufbewahren"},
         {"k_verbinden", "Alt+V"},
         {"k_trennen", "Alt+T"},
         {"k_adresse", "Alt+A"},
         {"k_port", "Alt+P"},
         {"k_ruf", "Alt+R"},
         {"k_kanal", "Alt+K"},
         {"k_codec", "Alt+C"},
         {"k_sprache", "Alt+S"},
         {"k_thema", "Alt+E"},
         {"k_liste", "Alt+N"},
         {"z_ptt", "Senden (Leertaste halten)"},
         {"z_ptt_hilfe",
          "Leertaste oder F12 halten, solange Sie sprechen. Mit einem Bildschirmleser einmal "
          "gedrückt beginnt das Senden, noch einmal gedrückt endet es."},
         {"z_adresse", "Reflektor-Adresse"},
         {"z_port", "Reflektor-Port"},
         {"z_kanal_hilfe", "0 bis 255; Eingabetaste wechselt den Kanal"},
         {"z_piep_laut", "Roger-Piep-Lautstärke"},
         {"z_piep_hz", "Roger-Piep-Ton in Hertz"},
         {"z_pegel_ein", "Mikrofonpegel"},
         {"z_pegel_aus", "Empfangspegel"},
         {"z_status", "Status"},
         {"z_meldung", "Meldung"},
         {"z_zahlen", "Zähler"},
         {"z_eintrag", "{ruf}, {art}"},
         {"a_verbunden", "Verbunden, Kanal {kanal}"},
         {"a_getrennt", "Getrennt"},
         {"a_spricht", "{ruf}, {art}, spricht"},
         {"a_spricht_ohne_art", "{ruf} spricht"},
         {"a_ende_sauber", "{ruf} Ende"},
         {"a_ende_abriss", "{ruf} abgerissen"},
         {"a_kommt", "{ruf} ist auf dem Kanal"},
         {"a_geht", "{ruf} hat den Kanal verlassen"},
     }},
};

// Language list in display order; a vector keeps that order where a map would sort it.
const std::vector<std::pair<std::string, std::string>> SPRACH_ANZEIGE = {
    {"en", "English"},
    {"de", "Deutsch"},
};

// The reverse of SPRACH_ANZEIGE, from the shown name back to the code. Both lists must name the
// same languages with the same spellings.
const std::map<std::string, std::string, std::less<>> ANZEIGE_SPRACHE = {
    {"English", "en"},
    {"Deutsch", "de"},
};

// The text form a float has when it is shown as it is: shortest round trip, and a
// whole number keeps its ".0" so that 12.0 does not read like a count.
Wert::Wert(double x) : zahl(x) {
    // 32 characters hold the shortest round-trip form of any double, so to_chars does not run out
    // of room here.
    std::array<char, 32> puffer{};
    auto [ende, fehler] = std::to_chars(puffer.data(), puffer.data() + puffer.size(), x);
    text.assign(puffer.data(), fehler == std::errc{} ? ende : puffer.data());
    // Examples: 12.0 prints as "12" and becomes "12.0"; 0.1 stays "0.1"; 1e+20 keeps its exponent;
    // "inf" and "nan" contain 'n' and stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
}

namespace {

std::string ganz_gerundet(double x) {
    // printf rounds an exact half to the even neighbour, as the placeholder format asks.
    std::array<char, 400> puffer{};
    // 400 characters cover the longest "%.0f" output, which is a little over 300 digits for the
    // largest double. Under printf's default rounding 2.5 gives "2" and 3.5 gives "4". A negative
    // return from snprintf yields an empty string.
    int n = std::snprintf(puffer.data(), puffer.size(), "%.0f", x);
    return std::string(puffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A linear search in list order; with a name given twice, the first pair wins.
const Wert* wert_zu(const Werte& werte, std::string_view name) {
    for (const auto& [schluessel, wert] : werte)
        if (schluessel == name) return &wert;
    return nullptr;
}

}  // namespace

// Scans for '{' and the next '}' after it. The field between them splits at the first ':' into a
// name and a format. Text between fields is copied as it is. Only the format ".0f" on a value with
// a number rounds. Any other format, or a text-only value, inserts the value's text. Example:
// "SENDEN  {s:.0f} s" with s = 12.7 gives "SENDEN  13 s"; with s = "x" it gives "SENDEN  x s".
std::string platzhalter_fuellen(std::string_view vorlage, const Werte& werte) {
    std::string ergebnis;
    ergebnis.reserve(vorlage.size());
    std::size_t pos = 0;
    while (pos < vorlage.size()) {
        auto auf = vorlage.find('{', pos);
        // No '{' left, or a '{' with no '}' after it, ends the scan. The rest, including that lone
        // brace, is appended unchanged below.
        auto zu = auf == std::string_view::npos ? auf : vorlage.find('}', auf + 1);
        if (zu == std::string_view::npos) break;
        ergebnis.append(vorlage.substr(pos, auf - pos));
        // The field runs to the first '}', so "{a{b}" reads the name "a{b", finds no value and is
        // kept as written.
        auto feld = vorlage.substr(auf + 1, zu - auf - 1);
        auto doppelpunkt = feld.find(':');
        auto name = feld.substr(0, doppelpunkt);
        auto format = doppelpunkt == std::string_view::npos ? std::string_view{}
                                                            : feld.substr(doppelpunkt + 1);
        const Wert* wert = wert_zu(werte, name);
        // An unknown name keeps the whole placeholder, braces and format included, e.g. "{kanal}"
        // when only "codec" was given.
        if (wert == nullptr)
            ergebnis.append(vorlage.substr(auf, zu - auf + 1));
        else if (format == ".0f" && wert->zahl)
            ergebnis += ganz_gerundet(*wert->zahl);
        else
            ergebnis += wert->text;
        pos = zu + 1;
    }
    // pos may already equal the template's length after a field at its very end; min keeps substr
    // inside its range.
    ergebnis.append(vorlage.substr(std::min(pos, vorlage.size())));
    return ergebnis;
}

std::string text_nachschlagen(std::string_view sprache, std::string_view schluessel,
                              const Werte& werte) {
    auto tabelle = SPRACHEN.find(sprache);
    // An unknown language code falls back to the English table.
    if (tabelle == SPRACHEN.end()) tabelle = SPRACHEN.find("en");
    auto eintrag = tabelle->second.find(schluessel);
    std::string vorlage =
        eintrag == tabelle->second.end() ? std::string(schluessel) : eintrag->second;
    // Without values, the template comes back with its braces unfilled, as the header states. Any
    // values given fill only the placeholders they name.
    if (werte.empty()) return vorlage;
    return platzhalter_fuellen(vorlage, werte);
}

}  // namespace tolven::dovoderu
