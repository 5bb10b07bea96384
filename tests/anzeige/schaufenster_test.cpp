// The web side over real TCP on 127.0.0.1: the JSON and the metrics of a running reflector,
// and the limits that keep hostile HTTP clients from tying it up.

#include "anzeige/schaufenster.hpp"
#include "reflektor/netz_hilfen.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace tolven::anzeige::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::warten_bis;
using reflektor::pruefung::Roh;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A reflector on 127.0.0.1 that hangs out its pictures, with its web side.
class MitWeb {
public:
    explicit MitWeb(WebEinstellungen web = {})
        : aushang_(std::make_shared<reflektor::Aushang>()), dienst_("127.0.0.1", 0) {
        dienst_.aushang_setzen(aushang_);
        faden_ = std::thread([this] { dienst_.laufen(); });
        fenster_ = std::make_unique<Schaufenster>(aushang_, web);
    }
    // Teardown runs in reverse: the web side goes first, then the service is told to stop so that
    // laufen() returns and the thread can be joined.
    ~MitWeb() {
        fenster_.reset();
        dienst_.anhalten();
        faden_.join();
    }
    std::uint16_t udp() const { return dienst_.port(); }
    std::uint16_t web() const { return fenster_->port(); }
    const Schaufenster& fenster() const { return *fenster_; }

private:
    std::shared_ptr<reflektor::Aushang> aushang_;
    reflektor::Dienst dienst_;
    std::thread faden_;
    std::unique_ptr<Schaufenster> fenster_;
};

// From `von` (any of 127/8), so that one test can play several clients.
int verbinden(std::uint16_t port, std::uint32_t von = INADDR_LOOPBACK) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in quelle{};
    quelle.sin_family = AF_INET;
    quelle.sin_addr.s_addr = htonl(von);
    if (::bind(s, reinterpret_cast<sockaddr*>(&quelle), sizeof quelle) != 0) throw std::runtime_error("bind");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    return s;
}

// What comes back within `frist`, until the server closes.
std::string lesen(int s, std::chrono::milliseconds frist, std::size_t genug = SIZE_MAX) {
    std::string text;
    const auto ende = std::chrono::steady_clock::now() + frist;
    // Reads until at least `genug` bytes have arrived, the deadline passes, or recv reports end or
    // error; with genug 12 the loop stops once "HTTP/1.1 200" can be complete, so a stream's
    // status line is checked without waiting for the stream to end.
    while (text.size() < genug) {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        // Each poll waits only for what remains of the deadline, so a server that trickles data
        // cannot stretch the total past `frist`.
        if (rest.count() <= 0 || ::poll(&p, 1, static_cast<int>(rest.count())) <= 0) break;
        char puffer[4096];
        const ssize_t n = ::recv(s, puffer, sizeof puffer, 0);
        if (n <= 0) break;
        text.append(puffer, static_cast<std::size_t>(n));
    }
    return text;
}

// One connection per request: the text goes out in one send, everything up to the server's close
// or the deadline is returned, and the socket is closed. MSG_NOSIGNAL keeps a reset connection
// from raising SIGPIPE in the test.
std::string anfrage(std::uint16_t port, const std::string& text, std::chrono::milliseconds frist = 3000ms,
                    std::uint32_t von = INADDR_LOOPBACK) {
    const int s = verbinden(port, von);
    (void)::send(s, text.data(), text.size(), MSG_NOSIGNAL);
    std::string antwort = lesen(s, frist);
    ::close(s);
    return antwort;
}

// `promtool check metrics` over the text: its exit code and what it printed.
std::pair<int, std::string> promtool(const std::string& text) {
    // The folder name carries the pid so that parallel test processes do not share files; it is
    // removed again before returning.
    const auto ordner = std::filesystem::temp_directory_path() / ("tolven-metriken-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    std::ofstream(ordner / "ein.txt") << text;
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    // promtool reads the metrics from ein.txt on stdin and writes both stdout and stderr into
    // aus.txt, so its whole report ends up in one file.
    posix_spawn_file_actions_addopen(&aktionen, 0, (ordner / "ein.txt").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&aktionen, 1, (ordner / "aus.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&aktionen, 1, 2);
    char* argv[] = {const_cast<char*>("promtool"), const_cast<char*>("check"), const_cast<char*>("metrics"), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "promtool", &aktionen, nullptr, argv, environ) != 0) throw std::runtime_error("promtool");
    posix_spawn_file_actions_destroy(&aktionen);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream aus(ordner / "aus.txt");
    std::string ausgabe((std::istreambuf_iterator<char>(aus)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(ordner);
    // A child that did not exit normally yields -1, which can never pass an expectation of 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ausgabe};
}

TEST(Schaufenster, StatusLastHeardAndMetricsOfARunningReflector) {
    MitWeb r;
    // Two raw stations on the reflector's UDP port: a signs on with a packet built by hand so its
    // info can carry a control byte, b through leben().
    Roh a(r.udp()), b(r.udp());
    // The \x01 byte, the quote and the angle brackets test how the JSON carries odd text: the
    // expectation below shows the control byte turned into "?" while the markup characters stay as
    // they are.
    const std::string info = "dovoderu 1.4.0 \x01\"<b>";
    a.senden(netz::packen(netz::TYP_LEBEN, 7, 2, 0, 0, 0, 0, "DL1ABC", netz::Bytes(info.begin(), info.end()), 8, 0,
                          netz::ART_DESKTOP));
    b.leben("\"<i>\\", 7, netz::ART_HANDY);
    httplib::Client web("127.0.0.1", r.web());
    nlohmann::json status;
    // The first picture may predate both sign-ons, and the web side may not yet answer 200, so the
    // status is polled until it counts two stations.
    ASSERT_TRUE(warten_bis([&] {
        const auto antwort = web.Get("/api/status");
        if (!antwort || antwort->status != 200) return false;
        status = nlohmann::json::parse(antwort->body);
        return status["stationen"] == 2;
    }));
    const auto& kanal = status["kanaele"][0];
    EXPECT_EQ(kanal["kanal"], 7);
    EXPECT_EQ(kanal["gelistet"][0]["ruf"], "DL1ABC");
    EXPECT_EQ(kanal["gelistet"][0]["art_name"], "Desktop");
    EXPECT_EQ(kanal["gelistet"][0]["info"], "dovoderu 1.4.0 ?\"<b>");
    EXPECT_EQ(kanal["gelistet"][1]["ruf"], "\"<i>\\");
    EXPECT_EQ(kanal["gelistet"][1]["art_name"], "Handy");
    EXPECT_TRUE(kanal["sprecher"].is_null());
    // No station's address or port in anything the web side says.
    const auto roh = web.Get("/api/status");
    // Neither the loopback address nor a's UDP port may appear anywhere in the raw status body.
    EXPECT_EQ(roh->body.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(roh->body.find(std::to_string(a.port())), std::string::npos);
    EXPECT_EQ(roh->get_header_value("Content-Type"), "application/json; charset=utf-8");

    a.senden(netz::packen(netz::TYP_SPRACHE, 7, 2, netz::FLAG_ANFANG | netz::FLAG_ENDE, 2, 0x77, 0, "DL1ABC",
                          netz::Bytes(120, 1), 8, 60, netz::ART_DESKTOP));
    // 100 bytes of 'x' form no valid packet; they are the one dropped datagram later counted under
    // grund="fehlerhaft".
    a.senden(netz::Bytes(100, 'x'));  // no packet
    nlohmann::json zuletzt;
    ASSERT_TRUE(warten_bis([&] {
        const auto antwort = web.Get("/api/zuletzt");
        zuletzt = nlohmann::json::parse(antwort->body);
        return zuletzt["durchgaenge"].size() == 1;
    }));
    const auto& d = zuletzt["durchgaenge"][0];
    EXPECT_EQ(d["ruf"], "DL1ABC");
    EXPECT_EQ(d["kanal"], 7);
    EXPECT_EQ(d["codec"], "Opus-24k");
    // A transmission of one packet carrying both FLAG_ANFANG and FLAG_ENDE has zero duration and a
    // clean end.
    EXPECT_EQ(d["dauer_s"], 0.0);
    EXPECT_EQ(d["ende"], "sauber");
    EXPECT_EQ(d["herkunft"], "");

    std::string metriken;
    ASSERT_TRUE(warten_bis([&] {
        metriken = web.Get("/metrics")->body;
        // Counters are updated asynchronously, so the metrics are polled until the junk datagram
        // shows as dropped; the exact counts below rely on everything sent having been counted by
        // then.
        return metriken.find("tolven_reflektor_verworfen_total{grund=\"fehlerhaft\"} 1\n") != std::string::npos;
    })) << metriken;
    EXPECT_THAT(metriken, HasSubstr("\ntolven_reflektor_stationen 2\n"));
    // Four datagrams came in: the sign-ons of a and b, a's voice packet and the 100 junk bytes.
    EXPECT_THAT(metriken, HasSubstr("\ntolven_reflektor_datagramme_rein_total 4\n"));
    EXPECT_THAT(metriken, HasSubstr("\ntolven_reflektor_durchgaenge_total 1\n"));
    EXPECT_THAT(metriken, HasSubstr("\ntolven_reflektor_sprechende_kanaele 0\n"));
    EXPECT_THAT(metriken, HasSubstr("\n# TYPE tolven_reflektor_datagramme_raus_total counter\n"));
    // promtool must accept the exposition with exit code 0 and print nothing at all.
    const auto [code, ausgabe] = promtool(metriken);
    EXPECT_EQ(code, 0) << ausgabe;
    EXPECT_EQ(ausgabe, "");
}

TEST(Schaufenster, TurnsAwayHeadsTooLargeTooManyLinesOrTooSlow) {
    WebEinstellungen e;
    // Head limits for this test: 0.3 s to finish the head, at most 1024 bytes and 8 header lines.
    e.kopf_frist_s = 0.3;
    e.kopf_max_byte = 1024;
    e.kopfzeilen_max = 8;
    MitWeb r(e);
    // 503 until the loop has hung out its first picture.
    EXPECT_TRUE(
        warten_bis([&] { return anfrage(r.web(), "GET /api/status HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"); }));
    // A single 2000-byte header value exceeds the 1024-byte head bound and gets 431.
    EXPECT_THAT(anfrage(r.web(), "GET / HTTP/1.1\r\nX-Lang: " + std::string(2000, 'a') + "\r\n\r\n"),
                StartsWith("HTTP/1.1 431"));
    std::string viele = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 20; ++i) viele += "X-" + std::to_string(i) + ": 1\r\n";
    // Twenty extra header lines exceed the limit of 8 and also get 431, though this head stays far
    // below 1024 bytes.
    EXPECT_THAT(anfrage(r.web(), viele + "\r\n"), StartsWith("HTTP/1.1 431"));
    // A head that never ends is cut at the time limit, however slowly it trickles.
    const int s = verbinden(r.web());
    const auto anfang = std::chrono::steady_clock::now();
    // Three pieces 100 ms apart keep bytes arriving, yet the head never ends with a blank line;
    // the server must answer 408 after its 0.3 s head deadline, well within the 1.5 s checked
    // below.
    for (const char* stueck : {"GET / HTTP/1.1\r\n", "X-A: 1\r\n", "X-B: 2\r\n"}) {
        (void)::send(s, stueck, std::strlen(stueck), MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
    }
    const std::string antwort = lesen(s, 3000ms);
    ::close(s);
    EXPECT_THAT(antwort, StartsWith("HTTP/1.1 408"));
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 1500ms);
    // A request body beyond the bound is not taken.
    const std::string gross = "POST /api/status HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x');
    // A declared and sent body of 100000 bytes is refused with 413.
    EXPECT_THAT(anfrage(r.web(), gross), StartsWith("HTTP/1.1 413"));
    // The rejection counter must cover at least three of the turned-away requests above.
    EXPECT_GE(r.fenster().zahlen().abgewiesen, 3u);
}

TEST(Schaufenster, BoundsConnectionsAndEventStreams) {
    WebEinstellungen e;
    // Four connections in all, of which at most two may be event streams.
    e.verbindungen_max = 4;
    e.ereignis_stroeme_max = 2;
    MitWeb r(e);
    const std::string ereignisse = "GET /api/ereignisse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> stroeme;
    for (int i = 0; i < 2; ++i) {
        stroeme.push_back(verbinden(r.web()));
        (void)::send(stroeme.back(), ereignisse.data(), ereignisse.size(), MSG_NOSIGNAL);
        // Reading just 12 bytes returns once the status line is in, while the stream itself stays
        // open.
        EXPECT_THAT(lesen(stroeme.back(), 3000ms, 12), StartsWith("HTTP/1.1 200"));
    }
    // A third stream gets 503 while the two others remain open.
    EXPECT_THAT(anfrage(r.web(), ereignisse), StartsWith("HTTP/1.1 503"));
    // Two idle connections take the last two workers; a fifth is answered at once with 503.
    const int still1 = verbinden(r.web());
    const int still2 = verbinden(r.web());
    // Each is counted once a worker has taken it, which on a loaded machine can take a while.
    ASSERT_TRUE(warten_bis([&] { return r.fenster().zahlen().verbindungen == 4; }, 10000ms))
        << r.fenster().zahlen().verbindungen << " connections";
    const auto anfang = std::chrono::steady_clock::now();
    // With all four connections held, the refusal must come at once, within 1 s, rather than after
    // waiting for a worker.
    EXPECT_THAT(anfrage(r.web(), "GET /metrics HTTP/1.1\r\n\r\n"), StartsWith("HTTP/1.1 503"));
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 1000ms);
    // A reader that goes away frees its worker within about a second.
    ::close(stroeme.back());
    stroeme.pop_back();
    ASSERT_TRUE(warten_bis([&] { return r.fenster().zahlen().verbindungen == 3; }, 10000ms))
        << r.fenster().zahlen().verbindungen << " connections";
    // The count drops a moment before the worker is back in the pool: ask until it answers.
    std::string antwort;
    EXPECT_TRUE(warten_bis(
        [&] {
            antwort = anfrage(r.web(), "GET /metrics HTTP/1.1\r\n\r\n");
            return antwort.starts_with("HTTP/1.1 200");
        },
        10000ms))
        << antwort;
    ::close(still1);
    ::close(still2);
    for (int s : stroeme) ::close(s);
}

TEST(Schaufenster, EventStreamCarriesEachChangeAndEndsWithTheServer) {
    // The test web side sits behind a pointer so it can be destroyed mid-test while the stream is
    // still open.
    auto r = std::make_unique<MitWeb>();
    const int s = verbinden(r->web());
    const std::string ereignisse = "GET /api/ereignisse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(s, ereignisse.data(), ereignisse.size(), MSG_NOSIGNAL);
    std::string strom;
    ASSERT_TRUE(warten_bis([&] {
        // Short reads of 50 ms are appended until the zuletzt event has arrived; the checks below
        // assume the headers and the status event are in by then.
        strom += lesen(s, 50ms);
        return strom.find("event: zuletzt\n") != std::string::npos;
    }));
    EXPECT_THAT(strom, HasSubstr("Content-Type: text/event-stream"));
    EXPECT_THAT(strom, HasSubstr("retry: 2000\n"));
    EXPECT_THAT(strom, HasSubstr("event: status\ndata: {"));
    Roh a(r->udp());
    // A new sign-on must be pushed into the open stream as a status carrying the new callsign.
    a.leben("DL9NEU", 3);
    ASSERT_TRUE(warten_bis([&] {
        strom += lesen(s, 50ms);
        return strom.find("\"ruf\":\"DL9NEU\"") != std::string::npos;
    }));
    const auto anfang = std::chrono::steady_clock::now();
    // Destroying the web side with a stream still open must finish within 2 s.
    r.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - anfang, 2000ms);
    // The stream is closed by the server's end (chunked: the last chunk, then EOF).
    lesen(s, 2000ms);
    char egal;
    // After draining, recv returning 0 means an orderly close by the server rather than a timeout.
    EXPECT_EQ(::recv(s, &egal, 1, MSG_DONTWAIT), 0);
    ::close(s);
}

TEST(Schaufenster, RangesAreIgnoredSoEveryAnswerIsTheWholeBoundedResource) {
    MitWeb r;
    const std::string ganz = anfrage(r.web(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_THAT(ganz, StartsWith("HTTP/1.1 200"));
    // A Range value with 1001 ranges, each from byte 0 to the end.
    std::string viele = "bytes=0-";
    for (int i = 0; i < 1000; ++i) viele += ",0-";
    // Three spellings of the header name: plain, mixed case, and with a space before the colon;
    // each must get the full 200 answer of the same length and no multipart body.
    for (const std::string kopf : {"Range", "rAnGe", "Range "}) {
        const std::string antwort =
            anfrage(r.web(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kopf + ": " + viele + "\r\n\r\n");
        EXPECT_THAT(antwort, StartsWith("HTTP/1.1 200")) << kopf;
        EXPECT_EQ(antwort.size(), ganz.size()) << kopf;
        EXPECT_THAT(antwort, Not(HasSubstr("multipart"))) << kopf;
    }
}

TEST(Schaufenster, AnswersOnlyUnderItsAddressLocalhostAndItsConfiguredNames) {
    WebEinstellungen e;
    // The configured name is the only host accepted besides the address and localhost; as the
    // cases show, case and any port are ignored.
    e.namen = {"tolven.example"};
    MitWeb r(e);
    struct Fall {
        std::string host;
        bool erlaubt;
    };
    // Allowed: the bound address, [::1] and localhost with or without a port, and the configured
    // name in any case. Refused with 421: foreign names, a name that only begins with the
    // configured one, a port with trailing junk and an unclosed bracket.
    for (const auto& [host, erlaubt] : std::vector<Fall>{{"127.0.0.1", true},
                                                         {"127.0.0.1:8080", true},
                                                         {"[::1]:8080", true},
                                                         {"LocalHost:80", true},
                                                         {"Tolven.Example", true},
                                                         {"tolven.example:443", true},
                                                         {"angreifer.example", false},
                                                         {"angreifer.example:8080", false},
                                                         {"tolven.example.angreifer.example", false},
                                                         {"127.0.0.1:80x", false},
                                                         {"[::1", false}}) {
        const std::string antwort = anfrage(r.web(), "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_THAT(antwort, StartsWith(erlaubt ? "HTTP/1.1 200" : "HTTP/1.1 421")) << host;
    }
}

TEST(Schaufenster, OneClientAddressCannotLockOutTheOthers) {
    WebEinstellungen e;
    // Global limits of 8 connections and 4 streams; per source address, 3 connections and 2
    // streams.
    e.verbindungen_max = 8;
    e.ereignis_stroeme_max = 4;
    e.verbindungen_je_adresse = 3;
    e.ereignis_stroeme_je_adresse = 2;
    MitWeb r(e);
    constexpr std::uint32_t GIER = 0x7F000001, ANDERE = 0x7F000002;
    const std::string ereignisse = "GET /api/ereignisse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> offen;
    for (int i = 0; i < 2; ++i) {
        offen.push_back(verbinden(r.web(), GIER));
        (void)::send(offen.back(), ereignisse.data(), ereignisse.size(), MSG_NOSIGNAL);
        EXPECT_THAT(lesen(offen.back(), 3000ms, 12), StartsWith("HTTP/1.1 200"));
    }
    // Its third stream is refused though two of the four are free; an idle head takes its
    // last connection, and a fourth connection of its own is turned away.
    EXPECT_THAT(anfrage(r.web(), ereignisse, 3000ms, GIER), StartsWith("HTTP/1.1 503"));
    // This idle connection is GIER's third, after its two streams, so the server's count reaches
    // 3.
    offen.push_back(verbinden(r.web(), GIER));
    ASSERT_TRUE(warten_bis([&] { return r.fenster().zahlen().verbindungen == 3; }, 10000ms));
    // A fourth connection from GIER exceeds its own limit of 3 and gets 503, while ANDERE below
    // still gets both a page and a stream.
    EXPECT_THAT(anfrage(r.web(), "GET /metrics HTTP/1.1\r\n\r\n", 3000ms, GIER), StartsWith("HTTP/1.1 503"));
    // Another client is served: the page and a stream of its own.
    EXPECT_THAT(anfrage(r.web(), "GET / HTTP/1.1\r\n\r\n", 3000ms, ANDERE), StartsWith("HTTP/1.1 200"));
    offen.push_back(verbinden(r.web(), ANDERE));
    (void)::send(offen.back(), ereignisse.data(), ereignisse.size(), MSG_NOSIGNAL);
    EXPECT_THAT(lesen(offen.back(), 3000ms, 12), StartsWith("HTTP/1.1 200"));
    for (int s : offen) ::close(s);
}

TEST(Schaufenster, TheFirstEventOfAStreamCarriesTheRunningTimeOfATransmission) {
    MitWeb r;
    Roh a(r.udp()), b(r.udp());
    a.leben("DL1SPR", 7);
    b.leben("DL2HOR", 7);
    // b receiving a list shows both sign-ons were handled before speech begins.
    ASSERT_TRUE(b.warten_auf(netz::TYP_LISTE));
    // About 1.5 s of voice; the page opens then.
    const netz::Bytes stuecke(180, 0x11);
    // 25 voice packets 60 ms apart, only the first flagged FLAG_ANFANG and none as end, so the
    // transmission is still running when the stream opens.
    for (int folge = 0; folge < 25; ++folge) {
        a.senden(netz::packen(netz::TYP_SPRACHE, 7, 2, folge == 0 ? netz::FLAG_ANFANG : 0, 3, 0xABC, folge, "DL1SPR",
                              stuecke, 8, 60, netz::ART_DESKTOP));
        std::this_thread::sleep_for(60ms);
    }
    const int s = verbinden(r.web());
    const std::string ereignisse = "GET /api/ereignisse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(s, ereignisse.data(), ereignisse.size(), MSG_NOSIGNAL);
    std::string strom;
    ASSERT_TRUE(warten_bis([&] {
        strom += lesen(s, 50ms);
        // Waits for the blank line that ends the first status event, so its data line is complete
        // before it is parsed.
        return strom.find("\n\n", strom.find("event: status\n")) != std::string::npos;
    }));
    ::close(s);
    // 20 is the length of "event: status\ndata: ", so the substring runs from the JSON's first
    // character to the end of its line.
    const auto anfang = strom.find("event: status\ndata: ") + 20;
    const auto json = nlohmann::json::parse(strom.substr(anfang, strom.find('\n', anfang) - anfang));
    const auto& sprecher = json.at("kanaele").at(0).at("sprecher");
    EXPECT_EQ(sprecher.at("ruf"), "DL1SPR");
    // At least 1.0 s, because the page opened after about 1.5 s of voice; a duration counted from
    // the stream's opening would be near zero.
    EXPECT_GE(sprecher.at("dauer_s").get<double>(), 1.0);
}

TEST(Schaufenster, ReadsAddressAndPort) {
    EXPECT_EQ(adresse_lesen("127.0.0.1:8080"), (std::pair<std::string, std::uint16_t>{"127.0.0.1", 8080}));
    EXPECT_EQ(adresse_lesen("[::1]:80"), (std::pair<std::string, std::uint16_t>{"::1", 80}));
    EXPECT_EQ(adresse_lesen("0.0.0.0:0"), (std::pair<std::string, std::uint16_t>{"0.0.0.0", 0}));
    // Refused: no port, an empty port, a port over 65535, a host name, unbracketed IPv6, junk or a
    // sign in the port, and an empty address.
    for (const char* falsch :
         {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:80", "::1:80", "1.2.3.4:08x", "1.2.3.4:-1", ":80"}) {
        EXPECT_FALSE(adresse_lesen(falsch)) << falsch;
    }
}

}  // namespace
}  // namespace tolven::anzeige::pruefung
