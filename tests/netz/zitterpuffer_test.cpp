#include "netz/zitterpuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolven::netz {
namespace {

constexpr int A = FLAG_ANFANG;
constexpr int E = FLAG_ENDE;

// A piece carries a 32-bit label so the tests can tell which one came out.
Bytes stueck(std::uint32_t etikett) {
    Bytes b(8, 0);
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(etikett >> (8 * i));
    return b;
}

std::uint32_t etikett(const Bytes& b) {
    std::uint32_t wert = 0;
    for (int i = 0; i < 4; ++i) wert |= std::uint32_t{b[static_cast<std::size_t>(i)]} << (8 * i);
    return wert;
}

Kopf sprachpaket(std::uint32_t strom, int folge, const std::vector<std::uint32_t>& etiketten, int flags,
                 const std::string& ruf, int codec = 1) {
    Kopf k;
    k.typ = TYP_SPRACHE;
    k.codec = static_cast<std::uint8_t>(codec);
    k.flags = static_cast<std::uint8_t>(flags);
    k.anzahl = static_cast<std::uint8_t>(etiketten.size());
    k.rahmen_laenge = 8;
    k.strom_id = strom;
    k.folge = static_cast<std::uint16_t>(folge);
    k.ruf = ruf;
    for (std::uint32_t e : etiketten) {
        const Bytes s = stueck(e);
        k.nutzlast.insert(k.nutzlast.end(), s.begin(), s.end());
    }
    return k;
}

// One step of a scripted case. Pieces of packet `folge` are labelled folge x 3 + index.
struct Schritt {
    enum Art { Paket, Abholen, Ende, Zeit, Wartet, Zaehler, Wechsel, Sprecher } art;
    long long a = 0, b = 0, c = 0;
    std::uint32_t strom = 1;
    std::string ruf = "A";
};

Schritt P(int folge, int zahl, int flags = 0, std::uint32_t strom = 1, std::string ruf = "A") {
    return {Schritt::Paket, folge, zahl, flags, strom, std::move(ruf)};
}
constexpr long long NICHTS = -1;
Schritt H(long long erwartet) { return {Schritt::Abholen, erwartet}; }
// End check, then ende_abholen: 0 nothing, 1 sauber, 2 abriss.
Schritt En(int erwartet) { return {Schritt::Ende, erwartet}; }
Schritt T(double ms) { return {Schritt::Zeit, static_cast<long long>(ms)}; }
Schritt W(int wartet) { return {Schritt::Wartet, wartet}; }
Schritt Z(int verloren, int verschleiert, int uebersprungen) {
    return {Schritt::Zaehler, verloren, verschleiert, uebersprungen};
}
Schritt Wechsel(bool ja) { return {Schritt::Wechsel, ja}; }
Schritt S(std::string ruf) { return {Schritt::Sprecher, 0, 0, 0, 0, std::move(ruf)}; }

struct Fall {
    const char* name;
    std::vector<Schritt> schritte;
};

void abspielen(const Fall& f) {
    SCOPED_TRACE(f.name);
    Zitterpuffer puffer;
    double jetzt = 100.0;
    for (std::size_t i = 0; i < f.schritte.size(); ++i) {
        const Schritt& s = f.schritte[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.art) {
            case Schritt::Paket: {
                std::vector<std::uint32_t> etiketten;
                for (long long j = 0; j < s.b; ++j) etiketten.push_back(static_cast<std::uint32_t>(s.a * 3 + j));
                puffer.sprache(sprachpaket(s.strom, static_cast<int>(s.a), etiketten, static_cast<int>(s.c), s.ruf),
                               jetzt);
                puffer.durchgang_pruefen(jetzt);
                break;
            }
            case Schritt::Abholen: {
                const auto h = puffer.abholen(jetzt);
                if (s.a == NICHTS) {
                    EXPECT_FALSE(h) << "got piece " << etikett(*h);
                } else {
                    ASSERT_TRUE(h) << "expected piece " << s.a;
                    EXPECT_EQ(etikett(*h), s.a);
                }
                break;
            }
            case Schritt::Ende: {
                puffer.durchgang_pruefen(jetzt);
                const auto ende = puffer.ende_abholen();
                const int bekommen = !ende ? 0 : *ende == EndeArt::sauber ? 1 : 2;
                EXPECT_EQ(bekommen, s.a);
                break;
            }
            case Schritt::Zeit: jetzt += static_cast<double>(s.a) / 1000.0; break;
            case Schritt::Wartet: EXPECT_EQ(puffer.wartet(), static_cast<std::size_t>(s.a)); break;
            case Schritt::Zaehler:
                EXPECT_EQ(puffer.verloren(), static_cast<std::uint64_t>(s.a));
                EXPECT_EQ(puffer.verschleiert(), static_cast<std::uint64_t>(s.b));
                EXPECT_EQ(puffer.uebersprungen(), static_cast<std::uint64_t>(s.c));
                break;
            case Schritt::Wechsel: EXPECT_EQ(puffer.sprecher_wechsel(), s.a != 0); break;
            case Schritt::Sprecher:
                EXPECT_EQ(puffer.spricht_jemand(), s.ruf.empty() ? std::nullopt : std::optional<std::string>(s.ruf));
                break;
        }
    }
}

// Each row a case of its own, named after it, so a failure says which script broke.
const std::vector<Fall>& faelle() {
    // clang-format off
    static const std::vector<Fall> faelle = {
        {"vorhalt: drei stuecke warten auf das vierte",
         {P(0, 3, A), H(NICHTS), H(NICHTS), W(3), P(1, 1), H(0), H(1), H(2), H(3), H(NICHTS)}},
        {"zwei stuecke mit beiden flags sofort, dann sauber",
         {P(0, 2, A | E), En(0), H(0), H(1), H(NICHTS), En(1), En(0), S("")}},
        {"leeres endpaket endet sauber ohne stueck", {P(0, 0, A | E), S(""), H(NICHTS), En(1), En(0)}},
        {"verlust wird mit dem letzten stueck verschleiert",
         {P(0, 3, A), P(1, 2), P(2, 3), H(0), H(1), H(2), H(3), H(4), H(4), H(6), Z(1, 1, 0)}},
        {"verlust vor dem ersten stueck bleibt stumm",
         {P(1, 3), P(2, 1), H(3), H(4), H(5), H(6), H(NICHTS), Z(0, 0, 0)}},
        {"fehlendes stueck ohne spaeteres: warten",
         {P(0, 3, A), P(1, 2), H(0), H(1), H(2), H(3), H(4), H(NICHTS), H(NICHTS), Z(0, 0, 0),
          P(1, 3), W(1), H(5), Z(0, 0, 0)}},
        {"rueckstau wird auf die vier neuesten gekuerzt",
         {P(0, 3, A), P(1, 3), P(2, 3), P(3, 3), H(8), Z(0, 0, 8), W(3), H(9), H(10), H(11)}},
        {"mit endflag weder vorhalt noch kuerzung",
         {P(0, 3, A), P(1, 3), P(2, 3), P(3, 2, E), H(0), H(1), H(2), H(3), H(4), H(5), H(6), H(7), H(8),
          H(9), H(10), H(NICHTS), Z(0, 0, 0), En(1)}},
        {"stille ohne endflag endet als abriss",
         {P(0, 3, A), P(1, 3), H(0), H(1), H(2), H(3), H(4), H(5), H(NICHTS), T(100), En(0), T(101), En(2),
          S("")}},
        {"kurzer durchgang ohne endpaket wird nach der stille gespielt",
         {P(0, 2, A), H(NICHTS), T(150), H(NICHTS), En(0), T(51), En(0), H(0), H(1), H(NICHTS), En(2)}},
        {"spaetes oder doppeltes stueck haelt das ende nicht auf",
         {P(0, 3, A), P(1, 3), H(0), H(1), H(2), H(3), P(0, 3), P(1, 3), W(2), H(4), H(5), P(2, 0, E), W(0),
          En(1)}},
        {"neuer strom leert den puffer; der alte bekommt sein ende",
         {P(0, 3, A, 1, "A"), Wechsel(true), P(1, 3, 0, 1, "A"), H(0), P(0, 3, A, 2, "B"), Wechsel(true),
          S("B"), W(3), En(2), P(1, 1, 0, 2, "B"), H(0), H(1), H(2), H(3)}},
        {"unterbrochener strom mit endflag endet sauber",
         {P(0, 2, A | E, 1, "A"), P(0, 3, A, 2, "A"), Wechsel(false), En(1), En(0)}},
        {"gleicher sprecher wieder: kein wechsel",
         {P(0, 0, A | E, 1, "A"), En(1), P(0, 0, A | E, 2, "A"), Wechsel(false), En(1),
          P(0, 0, A | E, 3, "B"), Wechsel(true), En(1)}},
        {"folgenummer laeuft ueber 65535 weiter",
         {P(65534, 3, A), P(65535, 3), P(0, 3), P(1, 1, E), H(196602), H(196603), H(196604), H(196605),
          H(196606), H(196607), H(0), H(1), H(2), H(3), H(NICHTS), En(1), Z(0, 0, 0)}},
        {"nachzuegler eines sauber beendeten stroms starten nichts",
         {P(0, 2, A | E), H(0), H(1), En(1), P(0, 2, A | E), W(0), S(""), H(NICHTS), T(300), En(0)}},
        {"nach einem abriss geht derselbe strom mit neuen stuecken weiter",
         {P(0, 3, A), P(1, 3), H(0), H(1), H(2), H(3), H(4), H(5), T(250), En(2), P(1, 3), W(0), S(""),
          P(2, 3), S("A"), Wechsel(false), W(3), P(3, 0, E), H(6), H(7), H(8), H(NICHTS), En(1)}},
        {"nachzuegler aelterer stroeme starten auch nach weiteren durchgaengen nichts",
         {P(0, 3, A, 1, "A"), P(1, 3, 0, 1, "A"), H(0), H(1), H(2), H(3), H(4), H(5), T(250), En(2),
          P(0, 2, A | E, 2, "B"), H(0), H(1), En(1), P(0, 0, A | E, 3, "C"), En(1),
          P(1, 3, 0, 1, "A"), P(0, 2, A | E, 2, "B"), W(0), S(""), H(NICHTS), T(300), En(0)}},
        // A stalls into silence, B speaks in the gap, then A's link recovers mid-sentence.
        {"strom geht nach einem fremden durchgang in seiner luecke weiter",
         {P(0, 3, A, 1, "A"), P(1, 3, 0, 1, "A"), H(0), H(1), H(2), H(3), H(4), H(5), T(250), En(2),
          P(0, 2, A | E, 2, "B"), H(0), H(1), En(1), P(1, 3, 0, 1, "A"), W(0), S(""),
          P(3, 3, 0, 1, "A"), S("A"), Wechsel(true), P(4, 3, 0, 1, "A"), P(2, 3, 0, 1, "A"), W(9),
          P(1, 3, 0, 1, "A"), W(9), P(5, 0, E, 1, "A"), H(6), H(7), H(8), H(9), H(10), H(11), H(12), H(13),
          H(14), H(NICHTS), En(1), Z(0, 0, 0)}},
        // Cut off by B, A does not cut back in; it is heard again once B has ended.
        {"abgeschnittener strom kommt nach dem anderen wieder",
         {P(0, 3, A, 1, "A"), P(1, 3, 0, 1, "A"), H(0), P(0, 3, A, 2, "B"), En(2), P(2, 3, 0, 1, "A"),
          S("B"), W(3), P(1, 2, E, 2, "B"), H(0), H(1), H(2), H(3), H(4), H(NICHTS), En(1),
          P(1, 3, 0, 1, "A"), S(""), P(3, 3, 0, 1, "A"), S("A"), P(4, 1, E, 1, "A"), H(9), H(10), H(11),
          H(12), H(NICHTS), En(1)}},
        // A gap wider than the backlog limit is jumped, its frames counted lost.
        {"luecke von genau zehn wird verschleiert",
         {P(0, 3, A), P(1, 2), H(0), H(1), H(2), H(3), H(4), P(5, 3), H(4), H(4), H(4), H(4), H(4), H(4),
          H(4), H(4), H(4), H(4), H(15), Z(10, 10, 0)}},
        {"luecke von elf wird uebersprungen",
         {P(0, 3, A), P(1, 1), H(0), H(1), H(2), H(3), P(5, 3), H(15), H(16), H(17), H(NICHTS), Z(11, 0, 0)}},
        {"sprung um 100 pakete",
         {P(0, 3, A), P(1, 3), H(0), H(1), H(2), H(3), H(4), H(5), P(101, 3), H(303), H(304), H(305),
          H(NICHTS), Z(297, 0, 0), T(201), En(2)}},
        {"sprung um 32767 pakete",
         {P(0, 3, A), P(1, 3), H(0), H(1), H(2), H(3), H(4), H(5), P(32768, 3), H(98304), H(98305),
          H(98306), H(NICHTS), Z(98298, 0, 0), T(201), En(2)}},
        {"sprung um genau 32768 pakete",
         {P(0, 3, A), P(1, 3), H(0), H(1), H(2), H(3), H(4), H(5), P(32769, 3), H(98307), H(98308),
          H(98309), H(NICHTS), Z(98301, 0, 0), T(201), En(2)}},
        // The backlog limit, pinned: ten pieces are played as they are, eleven are cut to four.
        {"zehn stuecke werden nicht gekuerzt",
         {P(0, 3, A), P(1, 3), P(2, 3), P(3, 1), W(10), H(0), W(9), Z(0, 0, 0)}},
        {"elf stuecke werden auf vier gekuerzt",
         {P(0, 3, A), P(1, 3), P(2, 3), P(3, 2), W(11), H(7), W(3), Z(0, 0, 7)}},
        // Whatever arrives, the buffer holds at most 16 pieces.
        {"255 stuecke in einem paket",
         {P(0, 3, A), P(1, 255), W(11), H(254), Z(0, 0, 254), H(255), H(256), H(257), H(NICHTS)}},
        {"sechzehn stuecke mit endflag werden alle gespielt",
         {P(0, 3, A), P(1, 3), P(2, 3), P(3, 3), P(4, 3), P(5, 1, E), W(16), H(0), H(1), H(2), H(3), H(4),
          H(5), H(6), H(7), H(8), H(9), H(10), H(11), H(12), H(13), H(14), H(15), H(NICHTS), En(1)}},
        {"siebzehn stuecke mit endflag werden auf vier gekuerzt",
         {P(0, 3, A), P(1, 3), P(2, 3), P(3, 3), P(4, 3), P(5, 2, E), W(4), Z(0, 0, 13), H(13), H(14), H(15),
          H(16), H(NICHTS), En(1)}},
        // A stream that goes on after its end flag: nothing of it is filed, and it holds no one
        // on the display once what came before the end is played.
        {"nach dem endflag wird nichts mehr abgelegt",
         {P(0, 3, A), P(1, 2, E), P(2, 255), P(87, 255), W(5), H(0), H(1), H(2), H(3), H(4), S("A"),
          P(172, 255), W(0), En(1), S(""), P(257, 255), P(1, 3), W(0), S(""), T(300), En(0)}},
        // After a far-ahead end flag only the last sixteen frames before it may still come.
        {"endflag weit voraus haelt die anzeige nicht",
         {P(0, 3, A), P(1, 3), H(0), P(30000, 0, E), P(2, 3), P(29994, 3), P(29990, 3), W(6), H(1), H(2),
          H(3), H(4), H(5), H(89984), H(NICHTS), Z(89978, 0, 0), En(1)}},
    };
    // clang-format on
    return faelle;
}

// "vorhalt: drei stuecke warten" -> vorhalt_drei_stuecke_warten
std::string fallname(const testing::TestParamInfo<Fall>& info) {
    std::string name;
    for (const char* z = info.param.name; *z != '\0'; ++z) {
        const bool zeichen = std::isalnum(static_cast<unsigned char>(*z)) != 0;
        if (zeichen) {
            name += *z;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class ZitterpufferFall : public testing::TestWithParam<Fall> {};

TEST_P(ZitterpufferFall, SpieltWieVorgeschrieben) { abspielen(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faelle, ZitterpufferFall, testing::ValuesIn(faelle()), fallname);

TEST(Zitterpuffer, EmpfangCodecFolgtDemLetztenPaket) {
    Zitterpuffer puffer(2);
    EXPECT_EQ(puffer.empfang_codec(), 2);
    puffer.sprache(sprachpaket(1, 0, {1}, A, "A", 0), 0.0);
    EXPECT_EQ(puffer.empfang_codec(), 0);
}

// Many transmissions through a network that loses, delays, reorders and duplicates packets,
// with the receive loop and the playout clock stepped as the node and the engine do. Some links
// stall mid-transmission for longer than the silence time, some while another station speaks
// in the gap, and some copies arrive long after their transmission has ended.
TEST(Zitterpuffer, ZufaelligeUebertragungenEndenJeGenauEinmal) {
    std::mt19937 zufall(20261214);
    auto gleich = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(zufall); };
    auto ganz = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(zufall); };
    auto ja = [&](double p) { return gleich(0.0, 1.0) < p; };

    struct Unterwegs {
        double ankunft;
        Kopf kopf;
    };
    std::vector<Unterwegs> netz;
    // What the buffer has to make of it, in order of time: one transmission for every stretch
    // of arrivals that silence or another stream marks off, with the sender it belongs to
    // (the label's upper bits) and whether it must end "sauber".
    struct Abschnitt {
        int sender;
        bool sauber;
    };
    std::vector<Abschnitt> erwartet;

    std::uint32_t strom = 0;
    auto neuer_strom = [&] {
        strom = strom * 2654435761u + 12345u;
        return strom == 0 ? ++strom : strom;
    };
    // Sends packets [von, bis) of a transmission of `stuecke` pieces, labelled as `sender`'s.
    struct Gesendet {
        bool angekommen = false;
        bool ende = false;
    };
    auto senden = [&](int sender, std::uint32_t id, const std::string& ruf, int erste_folge, int stuecke, int von,
                      int bis, double beginn, bool spaete_kopien) {
        Gesendet g;
        const int pakete = stuecke / 3 + 1;
        bool vorige_verloren = false;
        for (int p = von; p < bis; ++p) {
            const bool letztes = p == pakete - 1;
            std::vector<std::uint32_t> etiketten;
            for (int i = 0; i < (letztes ? stuecke % 3 : 3); ++i) {
                etiketten.push_back(static_cast<std::uint32_t>((sender << 12) | (p * 3 + i)));
            }
            const int flags = (p == 0 ? A : 0) | (letztes ? E : 0);
            const Kopf k = sprachpaket(id, (erste_folge + p) % 65536, etiketten, flags, ruf);
            const double gesendet = beginn + 0.06 * (p + 1);
            // Never two losses in a row before the end packet, so no gap reaches the silence time.
            const bool verloren = letztes ? ja(0.25) : (!vorige_verloren && ja(0.08));
            vorige_verloren = verloren;
            if (verloren) continue;
            netz.push_back({gesendet + gleich(0.005, 0.075), k});
            if (ja(0.05)) netz.push_back({gesendet + gleich(0.005, 0.075), k});
            // A copy held up somewhere: it comes after its transmission, or the next, has ended.
            if (spaete_kopien && ja(0.04)) netz.push_back({gesendet + gleich(0.3, 0.9), k});
            g.angekommen = true;
            g.ende |= letztes;
        }
        return g;
    };

    constexpr int DURCHGAENGE = 400;
    int mit_stau = 0;
    int mit_fremdem = 0;
    int sender = 0;
    double beginn = 1.0;
    for (int d = 0; d < DURCHGAENGE; ++d) {
        const int stuecke = ja(0.1) ? ganz(0, 2) : ganz(3, 89);
        // Some senders start near the top of the sequence range, so their numbers wrap.
        const int erste_folge = ja(0.2) ? ganz(65520, 65535) : 0;
        const std::string ruf(1, static_cast<char>('A' + (d / 2) % 3));
        const std::uint32_t id = neuer_strom();
        const int pakete = stuecke / 3 + 1;
        const int a = ++sender;

        // A stall of 6 to 9 packets (0.36 s and more without an arrival), or of 14 to 18 with a
        // short transmission of another station in the gap; at least two packets follow it.
        const bool fremd = ja(0.5);
        const int stau = fremd ? ganz(14, 18) : ganz(6, 9);
        if (ja(0.3) && pakete >= stau + 3) {
            const int ab = ganz(1, pakete - stau - 2);
            const Gesendet vorher = senden(a, id, ruf, erste_folge, stuecke, 0, ab, beginn, true);
            if (vorher.angekommen) erwartet.push_back({a, false});
            if (fremd) {
                const int b = ++sender;
                const int kurz = ganz(0, 5);
                const Gesendet g =
                    senden(b, neuer_strom(), ruf + "X", 0, kurz, 0, kurz / 3 + 1, beginn + 0.06 * ab + 0.15, false);
                if (g.angekommen) erwartet.push_back({b, g.ende});
                mit_fremdem += g.angekommen;
            }
            const Gesendet nachher = senden(a, id, ruf, erste_folge, stuecke, ab + stau, pakete, beginn, true);
            if (nachher.angekommen) erwartet.push_back({a, nachher.ende});
            mit_stau += vorher.angekommen && nachher.angekommen;
        } else {
            const Gesendet g = senden(a, id, ruf, erste_folge, stuecke, 0, pakete, beginn, true);
            if (g.angekommen) erwartet.push_back({a, g.ende});
        }
        beginn += 0.06 * (pakete + 1) + gleich(0.8, 1.2);
    }
    std::stable_sort(netz.begin(), netz.end(), [](const auto& x, const auto& y) { return x.ankunft < y.ankunft; });

    Zitterpuffer puffer;
    std::vector<EndeArt> enden;
    std::optional<std::uint32_t> zuletzt;
    std::size_t zuletzt_in = 0;
    std::size_t groesste = 0;
    // Collected after every call, so that no end is overwritten before it is counted.
    auto ende_sammeln = [&] {
        if (const auto e = puffer.ende_abholen()) enden.push_back(*e);
    };
    std::size_t naechstes = 0;
    for (double jetzt = 0.0; jetzt < beginn + 2.0; jetzt += 0.02) {
        while (naechstes < netz.size() && netz[naechstes].ankunft <= jetzt) {
            const auto& u = netz[naechstes++];
            puffer.sprache(u.kopf, u.ankunft);
            ende_sammeln();
            puffer.durchgang_pruefen(u.ankunft);
            ende_sammeln();
            groesste = std::max(groesste, puffer.wartet());
        }
        puffer.durchgang_pruefen(jetzt);
        ende_sammeln();
        if (const auto h = puffer.abholen(jetzt)) {
            const std::uint32_t e = etikett(*h);
            ASSERT_LT(enden.size(), erwartet.size()) << "a phantom transmission at " << jetzt;
            ASSERT_EQ(static_cast<int>(e >> 12), erwartet[enden.size()].sender)
                << "piece of another transmission at " << jetzt;
            if (zuletzt && (*zuletzt >> 12) == (e >> 12)) {
                // Within a transmission a lost piece repeats the last one; a stream heard again
                // after a stall goes on strictly after what was played before it.
                if (zuletzt_in == enden.size()) {
                    ASSERT_GE(e, *zuletzt) << "out of order at " << jetzt;
                } else {
                    ASSERT_GT(e, *zuletzt) << "played again after a stall at " << jetzt;
                }
            }
            zuletzt = e;
            zuletzt_in = enden.size();
        }
        ende_sammeln();
        groesste = std::max(groesste, puffer.wartet());
    }

    ASSERT_EQ(enden.size(), erwartet.size());
    int mit_abriss = 0;
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        EXPECT_EQ(enden[i], erwartet[i].sauber ? EndeArt::sauber : EndeArt::abriss) << "transmission " << i;
        mit_abriss += !erwartet[i].sauber;
    }
    EXPECT_GT(mit_abriss, 20);
    EXPECT_GT(mit_stau, 20);
    EXPECT_GT(mit_fremdem, 10);
    EXPECT_GT(puffer.verloren(), 0u);
    EXPECT_GT(puffer.verschleiert(), 0u);
    EXPECT_LE(groesste, 16u);
    EXPECT_EQ(puffer.wartet(), 0u);
    EXPECT_FALSE(puffer.spricht_jemand());
}

}  // namespace
}  // namespace tolven::netz
