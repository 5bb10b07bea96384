// Whether the reflector answers: the state the engine shows when nothing comes from it, the
// participant list emptied then, and a name the resolver does not know, told at once. The clock
// is the test's; the reflector a loopback fixture or the real program, stopped and started.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hilfen/prozess.hpp"
#include "hilfen/warten.hpp"
#include "netz/knoten.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "sprechstelle/sprechstelle.hpp"

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::ReflektorAttrappe;
using hilfen::warten_bis;
using sprechstelle::Sprechstelle;

// The engine's clock, moved by hand.
struct ProbeUhr {
    std::atomic<double> t{5000.0};
    Uhr uhr() {
        return [this] { return t.load(); };
    }
    void vor(double s) { t.store(t.load() + s); }
};

// Until the first datagram from the reflector the station waits for it; a stranger's datagram
// does not end the wait, and a reflector that never answers counts as not answering after 25 s.
TEST(Reflektorantwort, WaitsForTheReflectorUntilItsFirstDatagram) {
    ReflektorAttrappe reflektor, fremder;
    ProbeUhr uhr;
    Sprechstelle s(uhr.uhr());
    EXPECT_FALSE(s.zustand().wartet_auf_reflektor) << "disconnected waits for nothing";
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 7, "pcm", "default", "default", true);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    const auto station = reflektor.empfangen().front().von_port;
    EXPECT_TRUE(s.zustand().wartet_auf_reflektor);
    fremder.senden_an(station, netz::packen(netz::TYP_LISTE, 7, 0, 0, 0, 0, 0, "", netz::Bytes{'X'}));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(s.zustand().wartet_auf_reflektor);

    uhr.vor(netz::ANTWORT_FRIST_S);
    ASSERT_TRUE(warten_bis([&] { return s.zustand().keine_antwort; }));
    EXPECT_FALSE(s.zustand().wartet_auf_reflektor) << "after 25 s it is no answer, not waiting";

    reflektor.liste_senden(7, "DL1ABC:1");
    ASSERT_TRUE(warten_bis([&] { return !s.zustand().keine_antwort; }));
    EXPECT_FALSE(s.zustand().wartet_auf_reflektor);
    s.trennen();
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 7, "pcm", "default", "default", true);
    EXPECT_TRUE(s.zustand().wartet_auf_reflektor) << "a new connection waits anew";
    s.trennen();
}

TEST(Reflektorantwort, NoDatagramFor25SecondsIsShownAndEmptiesTheListUntilTheNextOne) {
    ReflektorAttrappe reflektor;
    ProbeUhr uhr;
    Sprechstelle s(uhr.uhr());
    s.verbinden("127.0.0.1", reflektor.port(), "DL1ABC", 7, "pcm", "default", "default", true);
    ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, 1));
    EXPECT_FALSE(s.zustand().keine_antwort);
    reflektor.liste_senden(7, "DL1ABC:1,OE3XYZ");
    ASSERT_TRUE(warten_bis([&] { return s.zustand().teilnehmer.size() == 2; }));

    // Just short of the limit: the node's receive thread looks every 0.2 s and still sees an
    // answer.
    uhr.vor(netz::ANTWORT_FRIST_S - 0.01);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(s.zustand().keine_antwort);
    EXPECT_EQ(s.zustand().teilnehmer.size(), 2u);

    uhr.vor(0.01);
    ASSERT_TRUE(warten_bis([&] { return s.zustand().teilnehmer.empty(); }));
    EXPECT_TRUE(s.zustand().keine_antwort);
    EXPECT_TRUE(s.verbunden()) << "the station stays signed on and keeps sending keepalives";

    // Any datagram from the reflector ends the state, even one of another channel.
    reflektor.senden_an(reflektor.empfangen().front().von_port,
                        netz::packen(netz::TYP_LISTE, 8, 0, 0, 0, 0, 0, "", netz::Bytes{'O', 'E', '3'}));
    ASSERT_TRUE(warten_bis([&] { return !s.zustand().keine_antwort; }));
    EXPECT_TRUE(s.zustand().teilnehmer.empty()) << "a list of another channel is not ours";
    reflektor.liste_senden(7, "DL1ABC:1");
    ASSERT_TRUE(warten_bis([&] { return s.zustand().teilnehmer.size() == 1; }));

    // Counted from the last datagram, not from the sign-on.
    uhr.vor(netz::ANTWORT_FRIST_S - 1.0);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(s.zustand().keine_antwort);
    s.trennen();
    EXPECT_FALSE(s.zustand().keine_antwort) << "disconnected is not 'no answer'";
}

TEST(Reflektorantwort, UnknownHostNameIsToldAtOnceWithTheResolversTextAndConnectStillWorks) {
    Sprechstelle s;
    s.verbinden("nirgends.invalid", 41000, "DL1ABC", 7, "pcm", "default", "default", true);
    EXPECT_TRUE(s.verbunden());
    ASSERT_TRUE(warten_bis([&] { return !s.zustand().reflektor_fehler.empty(); }, 10000ms));
    const std::string text = s.zustand().reflektor_fehler;
    const std::string anfang = "Reflektor 'nirgends.invalid' nicht gefunden: ";
    ASSERT_EQ(text.rfind(anfang, 0), 0u) << text;
    EXPECT_GT(text.size(), anfang.size()) << "the resolver's own words follow";
    s.trennen();
    EXPECT_EQ(s.zustand().reflektor_fehler, "");

    // A name that resolves and a dotted address have nothing to tell.
    ReflektorAttrappe reflektor;
    for (const char* name : {"localhost", "127.0.0.1"}) {
        const std::size_t vorher = reflektor.pakete(netz::TYP_LEBEN).size();
        s.verbinden(name, reflektor.port(), "DL1ABC", 7, "pcm", "default", "default", true);
        ASSERT_TRUE(reflektor.warten_auf(netz::TYP_LEBEN, vorher + 1)) << name;
        EXPECT_EQ(s.zustand().reflektor_fehler, "") << name;
        s.trennen();
    }
}

// A free UDP port on 127.0.0.1, for a program that binds it itself.
std::uint16_t freier_port() {
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t laenge = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &laenge);
    ::close(sock);
    return ntohs(a.sin_port);
}

// The real reflector program as a child, ended by its pid.
class Reflektorprogramm {
public:
    explicit Reflektorprogramm(std::uint16_t port) {
        std::vector<std::string> argumente{REFLEKTOR_PROGRAMM, "--adresse", "127.0.0.1", "--port",
                                           std::to_string(port)};
        pid_ = hilfen::starten(argumente, hilfen::NIRGENDS);
    }
    ~Reflektorprogramm() { anhalten(); }
    bool laeuft() const { return pid_ > 0; }
    void anhalten() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Moves the clock on by one keepalive interval at a time, slowly enough for the node's threads
// (which look at the clock at least every 0.2 s) to send each keepalive and take the answer.
template <class Bedingung>
bool mit_lebenszeichen_bis(ProbeUhr& uhr, Bedingung bedingung) {
    for (int schritt = 0; schritt < 30; ++schritt) {
        if (bedingung()) return true;
        uhr.vor(netz::LEBEN_S);
        std::this_thread::sleep_for(300ms);
    }
    return bedingung();
}

TEST(Reflektorantwort, RealReflectorStoppedAndStartedAgain) {
    const std::uint16_t port = freier_port();
    auto reflektor = std::make_unique<Reflektorprogramm>(port);
    ASSERT_TRUE(reflektor->laeuft());
    ProbeUhr uhr;
    Sprechstelle s(uhr.uhr());
    // The reflector may still be binding its socket: keepalives until it has signed the
    // station on and sent the list.
    s.verbinden("127.0.0.1", port, "DL1ABC", 3, "pcm", "default", "default", true);
    ASSERT_TRUE(mit_lebenszeichen_bis(uhr, [&] { return s.zustand().teilnehmer.size() == 1; }));
    EXPECT_EQ(s.zustand().teilnehmer.front().first, "DL1ABC");
    EXPECT_FALSE(s.zustand().keine_antwort);

    reflektor->anhalten();
    uhr.vor(netz::ANTWORT_FRIST_S);
    ASSERT_TRUE(warten_bis([&] { return s.zustand().keine_antwort; }));
    EXPECT_TRUE(s.zustand().teilnehmer.empty());

    // Started again, it signs the station on at its next keepalive and answers with the list.
    reflektor = std::make_unique<Reflektorprogramm>(port);
    ASSERT_TRUE(reflektor->laeuft());
    ASSERT_TRUE(mit_lebenszeichen_bis(uhr, [&] {
        const auto z = s.zustand();
        return !z.keine_antwort && z.teilnehmer.size() == 1;
    }));
    s.trennen();
}

}  // namespace
}  // namespace tolven::pruefung
