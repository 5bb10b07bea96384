// The reflector: relays voice between the stations of a channel, keeps their participant
// lists, and answers on the echo channel. One line per event on standard output.

#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "netz/paket.hpp"
#include "netz/sockel.hpp"
#include "reflektor/dienst.hpp"
#include "reflektor/halt.hpp"
#include "reflektor/reflektor.hpp"
#include "tolven/version.hpp"

namespace {

using namespace tolven;

reflektor::Dienst* laufender_dienst = nullptr;

void anhalten() noexcept {
    if (laufender_dienst != nullptr) laufender_dienst->anhalten();
}

// A whole number in decimal within [min, max]; the parser by itself would read 010 as octal.
std::optional<long long> dezimal(std::string_view text, long long min, long long max) {
    long long wert = 0;
    const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (text.empty() || fehler != std::errc{} || ende != text.data() + text.size() || wert < min ||
        wert > max) {
        return std::nullopt;
    }
    return wert;
}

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
    if (text == "none" || dezimal(text, 0, 255)) return {};
    return "Kanal 0 bis 255 oder none erwartet: " + text;
}

std::string ipv4_pruefen(std::string& text) {
    if (netz::punktadresse(text, 0)) return {};
    return "IPv4-Adresse erwartet: " + text;
}

std::string ruf_pruefen(std::string& text) {
    if (text.empty() || text.size() > netz::RUF_MAX)
        return "Rufzeichen mit 1 bis 9 Zeichen erwartet: " + text;
    for (char z : text) {
        if (z <= 0x20 || z >= 0x7F || z == ',' || z == ':') {
            return "Rufzeichen nur aus druckbaren ASCII-Zeichen ohne Leerzeichen, Komma und Doppelpunkt: " +
                   text;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Reflektor für Tolven-Stationen: leitet Sprache zwischen den Stationen eines Kanals weiter "
        "(UDP, IPv4), schickt jedem Kanal seine Teilnehmerliste und spielt auf dem Echo-Kanal jeder "
        "Station das Gesagte zurück. Eine Zeile je Anmeldung, Kanalwechsel, Abmeldung und Durchgang "
        "auf der Standardausgabe; SIGINT oder SIGTERM beenden ihn."};
    app.failure_message(CLI::FailureMessage::help);
    app.set_help_flag("-h,--help", "diese Hilfe zeigen und aufhören");
    app.footer(
        "Verhalten: Ein Lebenszeichen meldet eine Station an oder wechselt sofort ihren Kanal; nach 30 s ohne "
        "Lebenszeichen wird sie abgemeldet. Jeder Kanal bekommt seine Teilnehmerliste bei jeder Änderung und "
        "alle 10 s. Auf einem Kanal spricht einer: der erste Durchgang hält ihn bis zu seinem Ende-Flag, 0,5 s "
        "Stille oder 600 s; wer dazwischen spricht, wird verworfen und bekommt höchstens einmal je Sekunde eine "
        "Besetzt-Meldung. Sprache geht unverändert (TTL um eins weniger, TTL 0 wird verworfen) an alle anderen "
        "Stationen des Kanals, nie zurück. Datagramme, die kein Paket sind, zu lang sind (über 2048 Byte) oder "
        "einen unbekannten Typ haben, werden wortlos verworfen.");
    app.set_version_flag("--version", "reflektor " + std::string(tolven::VERSION),
                         "Version zeigen und aufhören");

    std::string adresse{reflektor::ADRESSE_VORGABE};
    std::string port = std::to_string(netz::REFLEKTOR_PORT);
    std::string echo = std::to_string(reflektor::ECHO_KANAL_VORGABE);
    std::string echo_ruf{reflektor::ECHO_RUF_VORGABE};
    std::string pakete = std::to_string(static_cast<int>(reflektor::QUELLE_PAKETE_JE_S));
    std::string stationen = std::to_string(reflektor::STATIONEN_MAX);

    app.add_option("--adresse", adresse, "IPv4-Adresse, an der er lauscht (0.0.0.0: alle)")
        ->type_name("ADRESSE")
        ->check(CLI::Validator(ipv4_pruefen, ""))
        ->capture_default_str();
    app.add_option("--port", port, "UDP-Port")
        ->type_name("PORT")
        ->check(ganzzahl(1, 65535))
        ->capture_default_str();
    app.add_option(
           "--echo", echo,
           "Echo-Kanal: was eine Station dort sagt (bis 60 s), hört sie 1 s danach allein zurück; "
           "none schaltet ihn ab")
        ->type_name("KANAL|none")
        ->check(CLI::Validator(echo_pruefen, ""))
        ->capture_default_str();
    app.add_option("--echo-ruf", echo_ruf, "Rufzeichen, unter dem das Echo spricht")
        ->type_name("RUF")
        ->check(CLI::Validator(ruf_pruefen, ""))
        ->capture_default_str();
    app.add_option("--pakete-je-s", pakete,
                   "höchstens so viele Datagramme je Sekunde und Absender (Adresse und Port), "
                   "Stöße bis zu einer Sekunde; darüber wird verworfen; 0: keine Grenze")
        ->type_name("ZAHL")
        ->check(ganzzahl(0, 1000000))
        ->capture_default_str();
    app.add_option("--stationen", stationen,
                   "höchstens so viele angemeldete Stationen; weitere werden nicht angenommen")
        ->type_name("ZAHL")
        ->check(ganzzahl(1, 10000000))
        ->capture_default_str();

    CLI11_PARSE(app, argc, argv);

    reflektor::Einstellungen einst;
    einst.echo_kanal = echo == "none"
                           ? std::nullopt
                           : std::optional<int>(static_cast<int>(*dezimal(echo, 0, 255)));
    einst.echo_ruf = echo_ruf;
    einst.pakete_je_s = static_cast<double>(*dezimal(pakete, 0, 1000000));
    einst.stoss_pakete = std::max(einst.pakete_je_s, 1.0);
    einst.stationen_max = static_cast<std::size_t>(*dezimal(stationen, 1, 10000000));
    const auto port_zahl = static_cast<std::uint16_t>(*dezimal(port, 1, 65535));

    std::optional<reflektor::Dienst> dienst;
    try {
        dienst.emplace(adresse, port_zahl, einst,
                       [](const std::string& zeile) { std::cout << zeile << std::endl; });
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    laufender_dienst = &*dienst;
    reflektor::halt_einrichten(anhalten);

    std::cout << "reflektor " << tolven::VERSION << " auf " << adresse << ':' << dienst->port()
              << (einst.echo_kanal ? ", Echo auf Kanal " + std::to_string(*einst.echo_kanal)
                                   : ", ohne Echo")
              << " -- Strg-C beendet" << std::endl;
    dienst->laufen();
    laufender_dienst = nullptr;
    std::cout << "Ende" << std::endl;
    return 0;
}
