// The reflector: relays voice between the stations of a channel, keeps their participant
// lists, and answers on the echo channel. One line per event on standard output.

#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "gemein/befehlszeile.hpp"
#include "netz/paket.hpp"
#include "netz/sockel.hpp"
#include "reflektor/dienst.hpp"
#include "reflektor/halt.hpp"
#include "reflektor/nats.hpp"
#include "reflektor/protokoll.hpp"
#include "reflektor/reflektor.hpp"
#include "reflektor/web.hpp"
#include "tolven/version.hpp"

namespace {

using namespace tolven;

// Points at the service only while its loop runs; at any other moment a signal finds null and does
// nothing.
reflektor::Dienst* laufender_dienst = nullptr;

// Runs inside the signal handler: it only reads this pointer and stores to the service's atomic
// flag.
void anhalten() noexcept {
    if (laufender_dienst != nullptr) laufender_dienst->anhalten();
}

// A whole number in decimal within [min, max]; the parser by itself would read 010 as octal.
std::optional<long long> dezimal(std::string_view text, long long min, long long max) {
    // from_chars in base 10 reads "010" as 10. It takes no leading plus, so "+5" fails.
    long long wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    // Trailing characters fail the check: for "12a", ende stops before the "a". A value beyond
    // long long fails through the error code before the bounds are compared.
    if (text.empty() || fehler != std::errc{} || ende != text.data() + text.size() || wert < min ||
        wert > max) {
        return std::nullopt;
    }
    return wert;
}

// CLI11 treats an empty returned string as a pass and any other string as the message shown to the
// operator.
CLI::Validator ganzzahl(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            if (!dezimal(text, min, max)) {
                return "ganze Zahl von " + std::to_string(min) + " bis " + std::to_string(max) +
                       " erwartet: " + text;
            }
            return std::string{};
        },
        "");
}

std::string echo_pruefen(std::string& text) {
    // "none" switches the echo off; any other text must be a decimal channel from 0 to 255.
    if (text == "none" || dezimal(text, 0, 255)) return {};
    return "Kanal 0 bis 255 oder none erwartet: " + text;
}

std::string ipv4_pruefen(std::string& text) {
    // Only whether netz::punktadresse accepts the text matters here; its result is dropped.
    if (netz::punktadresse(text, 0)) return {};
    return "IPv4-Adresse erwartet: " + text;
}

std::string web_pruefen(std::string& text) { return reflektor::web_pruefen(text); }
std::string web_name_pruefen(std::string& text) { return reflektor::web_name_pruefen(text); }
std::string vertraut_pruefen(std::string& text) { return reflektor::vertraut_pruefen(text); }

std::string ruf_pruefen(std::string& text) {
    // The length bound is netz::RUF_MAX bytes.
    if (text.empty() || text.size() > netz::RUF_MAX)
        return "Rufzeichen mit 1 bis 9 Zeichen erwartet: " + text;
    for (char z : text) {
        // Only bytes 0x21 to 0x7E pass, without comma and colon. Where char is signed, UTF-8 bytes
        // are negative and fail the first test.
        if (z <= 0x20 || z >= 0x7F || z == ',' || z == ':') {
            return "Rufzeichen nur aus druckbaren ASCII-Zeichen ohne Leerzeichen, Komma und Doppelpunkt: " +
                   text;
        }
    }
    return {};
}

std::string netz_pruefen(std::string& text) {
    if (reflektor::netz_gueltig(text)) return {};
    return "Netzname aus 1 bis 64 Buchstaben, Ziffern, - und _ erwartet: " + text;
}

std::string name_pruefen(std::string& text) {
    if (reflektor::name_gueltig(text)) return {};
    return "Name aus 1 bis 64 druckbaren ASCII-Zeichen ohne Leerzeichen erwartet: " + text;
}

std::string server_pruefen(std::string& text) { return reflektor::nats_pruefen(text); }

std::string datei_pruefen(std::string& text) {
    std::error_code fehler;
    // The error_code form does not throw. A failure other than a missing path yields type none and
    // passes, so only a missing path or a directory is refused here.
    const auto art = std::filesystem::status(text, fehler).type();
    if (art == std::filesystem::file_type::not_found) return "Datei gibt es nicht: " + text;
    if (art == std::filesystem::file_type::directory) return "Ordner statt Datei: " + text;
    return {};
}

// What the operator gave, as the texts the parser checked.
struct Angaben {
    // Defaults are kept as text, so capture_default_str can show them in the help and given values
    // are checked the same way.
    std::string adresse{reflektor::ADRESSE_VORGABE};
    std::string port = std::to_string(netz::REFLEKTOR_PORT);
    std::string echo = std::to_string(reflektor::ECHO_KANAL_VORGABE);
    std::string echo_ruf{reflektor::ECHO_RUF_VORGABE};
    // The rate default is cut to a whole number, since the option takes only integers.
    std::string pakete = std::to_string(static_cast<int>(reflektor::QUELLE_PAKETE_JE_S));
    std::string stationen = std::to_string(reflektor::STATIONEN_MAX);
    std::string je_adresse = std::to_string(reflektor::STATIONEN_JE_ADRESSE);
    std::string kanal_max = std::to_string(reflektor::KANAL_MAX);
    // Empty means the option was not given; widerspruch and laufen test for that.
    std::string nats;
    std::string netz_name{reflektor::NETZ_VORGABE};
    std::string eigen;
    std::string zugang;
    std::string tls_ca;
    std::string vertraut;
    std::string web;
    std::vector<std::string> web_namen;
};

constexpr const char* BESCHREIBUNG =
    "Reflektor für Tolven-Stationen: leitet Sprache zwischen den Stationen eines Kanals weiter "
    "(UDP, IPv4), schickt jedem Kanal seine Teilnehmerliste und spielt auf dem Echo-Kanal jeder "
    "Station das Gesagte zurück. Eine Zeile je Anmeldung, Kanalwechsel, Abmeldung und Durchgang "
    "auf der Standardausgabe (von einem eigenen Faden geschrieben: wer sie nicht liest, hält das "
    "Weiterleiten nicht auf); SIGINT oder SIGTERM beenden ihn.";

// The help's footer. Its numbers are written out in the text, not read from the constants.
constexpr const char* VERHALTEN =
    "Verhalten: Ein Lebenszeichen meldet eine Station an oder wechselt sofort ihren Kanal; nach 30 s ohne "
    "Lebenszeichen wird sie abgemeldet; meldet sich dasselbe Rufzeichen von derselben Adresse neu an, ersetzt "
    "es den alten Eintrag sofort. Wer einem Kanal beitritt, bekommt dessen Teilnehmerliste sofort; die "
    "anderen bekommen sie bei Beitritt oder Abgang höchstens alle 5 s, sonst alle 10 s (auch nach "
    "Änderung der Art; ein neues Rufzeichen ist Abmeldung und neue Anmeldung). Auf einem Kanal spricht "
    "einer: der erste Durchgang hält ihn bis zu seinem Ende-Flag, 0,5 s Stille oder bis seine IPv4-Adresse "
    "ihn 600 s gehalten hat (Pausen unter 1 s zählen mit, über Ports und Rufzeichen hinweg), danach darf "
    "von ihr 10 s niemand auf dem Kanal sprechen; wer dazwischen spricht, wird verworfen und "
    "bekommt höchstens einmal je Sekunde eine Besetzt-Meldung. Sprache geht unverändert (TTL um eins "
    "weniger, TTL 0 wird verworfen) an alle anderen Stationen des Kanals, nie zurück, und nur unter "
    "Rufzeichen und Art der Anmeldung. Datagramme, die kein Paket sind, zu lang sind (über 2048 Byte), "
    "einen unbekannten Typ haben oder von unmöglichen Absendern kommen, werden wortlos verworfen. Ist die "
    "Tabelle voll, ersetzt ein Neuer die am längsten stille Station, wenn sie seit über 6 s (hat sie je "
    "gesprochen, 12 s) kein Lebenszeichen gab. Einer Adresse, die noch nicht gezeigt hat, dass sie "
    "empfängt (ein Lebenszeichen ab 4 s nach der Anmeldung; Loopback sofort), schickt er höchstens das "
    "Dreifache dessen, was von ihr kam. Abweisungen und Verworfenes werden alle 10 s gezählt gemeldet.";

// Appended to the footer only in builds that have NATS.
constexpr const char* VERHALTEN_NETZ =
    " Mit --nats ist er Teil eines Netzes von Reflektoren: angenommene Sprache geht als <netz>.kanal.<N> an die anderen, ihre Sprache an die "
    "Stationen hier; auf einem Kanal spricht netzweit einer (der früheste Beginn nach der Uhrzeit der "
    "Reflektoren, die per NTP gestellt sein müssen); die Teilnehmerlisten zeigen die Stationen aller "
    "Reflektoren. Ist NATS nicht erreichbar, bedient er seine Stationen weiter und verbindet sich "
    "selbst wieder.";

void hilfe_anlegen(CLI::App& app) {
    hilfe_deutsch(app, "reflektor " + std::string(tolven::VERSION));
    app.footer(std::string(VERHALTEN) + (reflektor::nats_gebaut() ? VERHALTEN_NETZ : ""));
}

// The socket, the echo and the bounds of the relay.
void dienst_optionen(CLI::App& app, Angaben& a) {
    // Each validator sees the raw text; the values stay strings here and are converted in
    // einstellungen.
    app.add_option("--adresse", a.adresse, "IPv4-Adresse, an der er lauscht (0.0.0.0: alle)")
        ->type_name("ADRESSE")
        ->check(CLI::Validator(ipv4_pruefen, ""))
        ->capture_default_str();
    // The parser refuses port 0 here, though Dienst would accept it.
    app.add_option("--port", a.port, "UDP-Port")
        ->type_name("PORT")
        ->check(ganzzahl(1, 65535))
        ->capture_default_str();
    app.add_option(
           "--echo", a.echo,
           "Echo-Kanal: was eine Station dort sagt (bis 60 s), hört sie 1 s danach allein zurück; "
           "none schaltet ihn ab")
        ->type_name("KANAL|none")
        ->check(CLI::Validator(echo_pruefen, ""))
        ->capture_default_str();
    app.add_option("--echo-ruf", a.echo_ruf, "Rufzeichen, unter dem das Echo spricht")
        ->type_name("RUF")
        ->check(CLI::Validator(ruf_pruefen, ""))
        ->capture_default_str();
    // 0 switches the per-source limit off; einstellungen still sets a burst of at least 1.
    app.add_option("--pakete-je-s", a.pakete,
                   "höchstens so viele Datagramme je Sekunde und Absender (Adresse und Port), "
                   "Stöße bis zu einer Sekunde; darüber wird verworfen; 0: keine Grenze")
        ->type_name("ZAHL")
        ->check(ganzzahl(0, 1000000))
        ->capture_default_str();
    // The lower bound of 1 lets einstellungen dereference the parse without a check.
    app.add_option(
           "--stationen", a.stationen,
           "höchstens so viele angemeldete Stationen; ist die Tabelle voll, ersetzt ein Neuer "
           "eine über 6 s (hat sie gesprochen, 12 s) stille Station, sonst wird er abgewiesen. Mit --pakete-je-s "
           "bestimmt sie auch die Grenze aller gesendeten Datagramme: Stationen mal "
           "Pakete je s, je Sekunde, und 1000 Byte je Datagramm")
        ->type_name("ZAHL")
        ->check(ganzzahl(1, 10000000))
        ->capture_default_str();
    app.add_option("--stationen-je-adresse", a.je_adresse,
                   "höchstens so viele Stationen von einer IPv4-Adresse (verschiedene Ports)")
        ->type_name("ZAHL")
        ->check(ganzzahl(1, 10000000))
        ->capture_default_str();
    app.add_option("--kanal-max", a.kanal_max,
                   "höchstens so viele Stationen auf einem Kanal; weitere Anmeldungen und Wechsel "
                   "dorthin werden abgewiesen")
        ->type_name("ZAHL")
        ->check(ganzzahl(1, 10000000))
        ->capture_default_str();
}

// The web page.
void web_option(CLI::App& app, Angaben& a) {
    // No default is captured: an empty string means no web page, and laufen tests for that.
    app.add_option("--web", a.web,
                   "Web-Anzeige (nur lesend) an ADRESSE:PORT: Seite /, Ereignisse /api/ereignisse, "
                   "JSON /api/status und /api/zuletzt, Metriken /metrics; Port 0: ein freier; "
                   "ohne die Option keine")
        ->type_name("ADRESSE:PORT")
        ->check(CLI::Validator(web_pruefen, ""));
    // A vector option, so it may be given several times.
    app.add_option("--web-name", a.web_namen,
                   "Rechnername, unter dem die Web-Anzeige auch erreicht wird (außer IP-Adressen "
                   "und localhost; Anfragen für andere Namen lehnt sie ab); mehrfach möglich")
        ->type_name("NAME")
        ->check(CLI::Validator(web_name_pruefen, ""));
}

// The net of reflectors through NATS.
void nats_optionen(CLI::App& app, Angaben& a) {
    // An empty value means the reflector works alone; widerspruch and laufen test for that.
    app.add_option("--nats", a.nats,
                   "NATS-Server des Netzes, durch Kommas getrennt (nats://host:4222,...); ohne "
                   "diese Angabe arbeitet er allein")
        ->type_name("URL[,URL...]")
        ->check(CLI::Validator(server_pruefen, ""));
    // This option has a default, so only app.count shows whether the operator gave it.
    app.add_option(
           "--netz", a.netz_name,
           "Name des Netzes, Anfang aller Subjects; Netze mit anderem Namen mischen sich nicht")
        ->type_name("NAME")
        ->check(CLI::Validator(netz_pruefen, ""))
        ->capture_default_str();
    app.add_option("--name", a.eigen,
                   "Name dieses Reflektors im Netz (Vorgabe: Rechnername:Port); jeder Reflektor "
                   "braucht einen eigenen")
        ->type_name("ID")
        ->check(CLI::Validator(name_pruefen, ""));
    app.add_option("--nats-creds", a.zugang, "NATS-Zugangsdatei (JWT und NKey)")
        ->type_name("DATEI")
        ->check(CLI::Validator(datei_pruefen, ""));
    app.add_option(
           "--nats-tls-ca", a.tls_ca,
           "CA-Zertifikate (PEM), mit denen er den TLS-Server von NATS prüft; schaltet TLS ein")
        ->type_name("DATEI")
        ->check(CLI::Validator(datei_pruefen, ""));
    app.add_option("--nats-vertraut", a.vertraut,
                   "nur diese Reflektoren des Netzes hören, durch Kommas getrennt (ihre --name); "
                   "ohne die Angabe jeden")
        ->type_name("ID[,ID...]")
        ->check(CLI::Validator(vertraut_pruefen, ""));
}

// The net and the web page, only where this build has them: the help names no option that the
// program would refuse.
void netz_optionen(CLI::App& app, Angaben& a) {
    // Options of a part this build lacks are never registered, so the parser rejects them as
    // unknown.
    if (reflektor::nats_gebaut()) nats_optionen(app, a);
    if (reflektor::web_gebaut()) web_option(app, a);
}

// Options that mean nothing without others; the complaint, or nothing.
std::optional<std::string> widerspruch(const CLI::App& app, const Angaben& a) {
    // app.count is asked only in builds with NATS, because CLI11 throws when counting an option
    // that was never added.
    if (a.nats.empty() && (!a.eigen.empty() || !a.zugang.empty() || !a.tls_ca.empty() ||
                           (reflektor::nats_gebaut() && app.count("--netz") > 0))) {
        return "--netz, --name, --nats-creds und --nats-tls-ca gelten nur mit --nats";
    }
    if (a.nats.empty() && !a.vertraut.empty()) return "--nats-vertraut gilt nur mit --nats";
    // --web-name without --web is refused, as it would otherwise be ignored.
    if (a.web.empty() && !a.web_namen.empty()) return "--web-name gilt nur mit --web";
    return std::nullopt;
}

// The numbers are in range: the parser checked them.
reflektor::Einstellungen einstellungen(const Angaben& a) {
    reflektor::Einstellungen einst;
    // The dereferences cannot fail: each text already passed the same range check in its
    // validator.
    einst.echo_kanal = a.echo == "none"
                           ? std::nullopt
                           : std::optional<int>(static_cast<int>(*dezimal(a.echo, 0, 255)));
    einst.echo_ruf = a.echo_ruf;
    einst.pakete_je_s = static_cast<double>(*dezimal(a.pakete, 0, 1000000));
    // The burst equals the rate, but is at least one packet: a rate of 1000 gives bursts of 1000,
    // and a rate of 0 gives 1.
    einst.stoss_pakete = std::max(einst.pakete_je_s, 1.0);
    einst.stationen_max = static_cast<std::size_t>(*dezimal(a.stationen, 1, 10000000));
    einst.stationen_je_adresse = static_cast<std::size_t>(*dezimal(a.je_adresse, 1, 10000000));
    einst.kanal_max = static_cast<std::size_t>(*dezimal(a.kanal_max, 1, 10000000));
    return einst;
}

// Runs `schritt`; false, with its complaint on the error output, when it throws.
template <class Schritt>
bool gelingt(Schritt&& schritt) {
    // Only std::exception is caught; anything else leaves through main.
    try {
        schritt();
        return true;
    } catch (const std::exception& e) {
        // std::endl flushes, so the complaint appears before the program exits.
        std::cerr << e.what() << std::endl;
        return false;
    }
}

int laufen(const Angaben& a) {
    const reflektor::Einstellungen einst = einstellungen(a);
    // Safe to dereference: the port text passed ganzzahl(1, 65535).
    const auto port_zahl = static_cast<std::uint16_t>(*dezimal(a.port, 1, 65535));

    // Declared before the service, whose relay rules write to it, so it outlives them.
    reflektor::Zeilenschreiber ausgabe(STDOUT_FILENO);
    // optional lets construction happen inside gelingt and lets the service be destroyed at a
    // chosen point, before the closing line.
    std::optional<reflektor::Dienst> dienst;
    if (!gelingt([&] {
            // Binding throws for a taken port or a non-IPv4 address; gelingt turns that into exit
            // code 1 before anything else starts. Each event line of the relay goes to ausgabe.
            dienst.emplace(a.adresse, port_zahl, einst,
                           [&ausgabe](const std::string& zeile) { ausgabe.schreiben(zeile); });
        })) {
        return 1;
    }
    std::unique_ptr<reflektor::Web> seite;
    // The web page and the net link take the service by reference and are started only after it
    // has bound.
    if (!a.web.empty() &&
        !gelingt([&] { seite = reflektor::web_starten(*dienst, a.web, a.web_namen); })) {
        return 1;
    }
    // The net's link outlives the loop, which hands it voice and rosters until it ends.
    std::unique_ptr<reflektor::NatsNetz> verbund;
    if (!a.nats.empty() && !gelingt([&] {
            verbund = reflektor::nats_starten(
                *dienst, {a.nats, a.netz_name, a.eigen, a.zugang, a.tls_ca, a.vertraut});
        })) {
        return 1;
    }

    // Set before the handler is installed, so any signal that reaches the handler finds the
    // running service.
    laufender_dienst = &*dienst;
    reflektor::halt_einrichten(anhalten);

    ausgabe.schreiben(
        "reflektor " + std::string(tolven::VERSION) + " auf " + a.adresse + ':' +
        std::to_string(dienst->port()) +
        (einst.echo_kanal ? ", Echo auf Kanal " + std::to_string(*einst.echo_kanal)
                          : ", ohne Echo") +
        (verbund ? ", im Netz " + a.netz_name + " als " + verbund->name() : std::string{}) +
        " -- Strg-C beendet");
    if (seite) ausgabe.schreiben("Web-Anzeige auf " + seite->url());
    // Blocks until anhalten, which the signal handler or another thread may call.
    dienst->laufen();
    // Cleared as soon as the loop returns; the handler stays installed, and a later signal then
    // does nothing.
    laufender_dienst = nullptr;
    // The goodbye rosters that the loop left go out before the link closes.
    if (verbund) verbund->schliessen(1.0);
    // The service goes after the net link has been closed. Its destructor removes the Eingang's
    // wake-up before the Stapel's handle is gone.
    dienst.reset();
    // Written after the service is gone, so it is the last line of the run.
    ausgabe.schreiben("Ende");
    return 0;
}

}  // namespace

// Options are registered, parsed, checked for combinations that make no sense, and then run.
int main(int argc, char** argv) {
    CLI::App app{BESCHREIBUNG};
    Angaben angaben;
    hilfe_anlegen(app);
    dienst_optionen(app, angaben);
    netz_optionen(app, angaben);
    // When optionen_lesen yields a value, the program ends with it at once and never reaches
    // laufen.
    if (const auto ende = optionen_lesen(app, "reflektor", argc, argv)) return *ende;
    // A combination that widerspruch refuses ends through optionsfehler before anything binds.
    if (const auto klage = widerspruch(app, angaben)) return optionsfehler("reflektor", *klage);
    return laufen(angaben);
}
