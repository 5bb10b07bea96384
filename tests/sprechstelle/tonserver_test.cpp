// The audio path through a real sound server: the real arecord and aplay on the ALSA device
// "pipewire" of a private PipeWire session, against the loopback reflector.
//
// The speech is five tones of 200 ms each (600, 800, 1200, 1500, 1800 Hz; the roger beep is
// 1000 Hz), so that what comes out tells whether every part came, in order, and nothing was
// lost or repeated: a lost or repeated 20 ms frame changes the measured length by 20 ms, a gap
// shows as a quiet block, a frame out of place as a wrong tone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hilfen/warten.hpp"
#include "netz/paket.hpp"
#include "pipewire/pipewire_sitzung.hpp"
#include "pruefgeraete.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "signal/tonanteil.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"

namespace tolven::pruefung {
namespace {

using namespace std::chrono_literals;
using hilfen::PipewireSitzung;
using hilfen::ReflektorAttrappe;
using sprechstelle::Sprechstelle;
using sprechstelle::detail::Innen;

constexpr int KANAL = 3;
constexpr int RATE_HZ = 8000;
constexpr int BLOCK = 80;  // 10 ms
constexpr std::array<double, 5> TOENE_HZ{600, 800, 1200, 1500, 1800};
constexpr int TON_PROBEN = 1600;  // 200 ms each
constexpr int SPRACHE_PROBEN = TON_PROBEN * static_cast<int>(TOENE_HZ.size());
constexpr double PIEP_HZ = 1000;  // the default roger beep
constexpr double AMPLITUDE = 8000;
// One lost or repeated 20 ms frame moves the length by 20 ms; the edges are sharp to a few
// samples, and Opus smears them by a little more.
constexpr double LAENGE_SPIEL_MS = 10;
// How long the recordings go on after the beep before they are judged.
constexpr double NACHLAUF_MS = 600;

// The five tones back to back, with a continuous phase.
std::vector<std::int16_t> sprechprobe() {
    std::vector<std::int16_t> pcm(SPRACHE_PROBEN);
    double phase = 0;
    for (int n = 0; n < SPRACHE_PROBEN; ++n) {
        pcm[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(std::lround(AMPLITUDE * std::sin(phase)));
        phase += 2 * std::numbers::pi * TOENE_HZ[static_cast<std::size_t>(n / TON_PROBEN)] / RATE_HZ;
    }
    return pcm;
}

struct Block {
    double rms = 0;
    double ton_hz = 0;  // the strongest of the five tones and the beep
};

std::vector<Block> bloecke(const std::vector<std::int16_t>& pcm) {
    std::vector<Block> aus;
    std::vector<float> x(BLOCK);
    for (std::size_t b = 0; b + BLOCK <= pcm.size(); b += BLOCK) {
        double summe = 0;
        for (int i = 0; i < BLOCK; ++i) {
            x[static_cast<std::size_t>(i)] = pcm[b + static_cast<std::size_t>(i)];
            summe += double(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
        }
        Block blk{std::sqrt(summe / BLOCK), 0};
        double staerkste = -1;
        for (double f : {TOENE_HZ[0], TOENE_HZ[1], TOENE_HZ[2], TOENE_HZ[3], TOENE_HZ[4], PIEP_HZ}) {
            const double a = hilfen::tonanteil(x, f, RATE_HZ).amplitude;
            if (a > staerkste) staerkste = a, blk.ton_hz = f;
        }
        aus.push_back(blk);
    }
    return aus;
}

bool ist_sprachton(double hz) { return std::find(TOENE_HZ.begin(), TOENE_HZ.end(), hz) != TOENE_HZ.end(); }

// What a recording says about the speech in it (and the roger beep after it).
struct Befund {
    bool gefunden = false;
    double laenge_ms = 0;                    // from the first to the last loud sample of the speech
    int luecken = 0;                         // 10 ms blocks inside the speech at less than half its level
    std::vector<std::string> falsche_toene;  // blocks inside a tone that hold another
    double pegel_rms = 0;                    // median block level of the speech
    int piep_laeufe = 0;                     // runs of beep blocks after the speech
    double piep_ms = 0;                      // length of the first run
    double piep_abstand_ms = 0;              // from the end of the speech to the start of the beep

    std::string text() const {
        std::ostringstream s;
        s << "Sprache " << laenge_ms << " ms, Pegel " << pegel_rms << ", Lücken " << luecken << ", falsche Töne "
          << falsche_toene.size();
        for (const auto& f : falsche_toene) s << " [" << f << "]";
        s << ", Piep: " << piep_laeufe << " Lauf/Läufe, " << piep_ms << " ms, " << piep_abstand_ms
          << " ms nach der Sprache";
        return s.str();
    }
};

Befund untersuchen(const std::vector<std::int16_t>& pcm) {
    Befund b;
    const auto blk = bloecke(pcm);
    constexpr double LAUT = 1000;
    std::size_t erster = blk.size(), letzter = 0;
    for (std::size_t i = 0; i < blk.size(); ++i) {
        if (blk[i].rms > LAUT && ist_sprachton(blk[i].ton_hz)) {
            erster = std::min(erster, i);
            letzter = i;
        }
    }
    if (erster >= blk.size()) return b;
    b.gefunden = true;

    std::vector<double> pegel;
    for (std::size_t i = erster; i <= letzter; ++i) pegel.push_back(blk[i].rms);
    std::nth_element(pegel.begin(), pegel.begin() + static_cast<std::ptrdiff_t>(pegel.size() / 2), pegel.end());
    b.pegel_rms = pegel[pegel.size() / 2];

    // Exact edges in samples: the speech starts and ends abruptly at full level.
    const double spitze = b.pegel_rms * std::numbers::sqrt2;
    std::size_t anfang = erster * BLOCK, ende = (letzter + 1) * BLOCK - 1;
    while (anfang < ende && std::abs(pcm[anfang]) < 0.3 * spitze) ++anfang;
    while (ende > anfang && std::abs(pcm[ende]) < 0.3 * spitze) --ende;
    b.laenge_ms = 1000.0 * static_cast<double>(ende - anfang + 1) / RATE_HZ;

    for (std::size_t i = erster + 1; i < letzter; ++i) {
        if (blk[i].rms < 0.5 * b.pegel_rms) ++b.luecken;
    }
    // Blocks well inside tone k (a block clear of each boundary) must hold tone k.
    for (std::size_t i = erster; i <= letzter; ++i) {
        const double von = static_cast<double>(i * BLOCK) - static_cast<double>(anfang);
        const double bis = von + BLOCK;
        const int k = static_cast<int>(std::floor(von / TON_PROBEN));
        if (von < 0 || k >= static_cast<int>(TOENE_HZ.size()) ||
            static_cast<int>(std::floor((bis - 1) / TON_PROBEN)) != k)
            continue;
        if (von - k * TON_PROBEN < BLOCK / 2 || (k + 1) * TON_PROBEN - bis < BLOCK / 2) continue;
        if (blk[i].ton_hz != TOENE_HZ[static_cast<std::size_t>(k)]) {
            b.falsche_toene.push_back(std::to_string(i * 10) + " ms: " + std::to_string(int(blk[i].ton_hz)) +
                                      " statt " + std::to_string(int(TOENE_HZ[static_cast<std::size_t>(k)])) + " Hz");
        }
    }

    bool im_piep = false;
    for (std::size_t i = letzter + 1; i < blk.size(); ++i) {
        const bool piep = blk[i].ton_hz == PIEP_HZ && blk[i].rms > 300;
        if (piep && !im_piep) {
            ++b.piep_laeufe;
            if (b.piep_laeufe == 1) b.piep_abstand_ms = 1000.0 * static_cast<double>(i * BLOCK - ende) / RATE_HZ;
        }
        if (piep && b.piep_laeufe == 1) b.piep_ms += 10;
        im_piep = piep;
    }
    return b;
}

void sprache_erwarten(const Befund& b) {
    ASSERT_TRUE(b.gefunden) << "keine Sprache im Mitschnitt";
    EXPECT_GT(b.pegel_rms, 1000) << b.text();
    EXPECT_NEAR(b.laenge_ms, 1000.0, LAENGE_SPIEL_MS) << b.text();
    EXPECT_EQ(b.luecken, 0) << b.text();
    EXPECT_TRUE(b.falsche_toene.empty()) << b.text();
}

// Polled, since the reflector's own wait holds its lock while it asks.
bool stationen_abwarten(const ReflektorAttrappe& reflektor, std::size_t anzahl) {
    return hilfen::warten_bis([&] { return reflektor.stationen().size() >= anzahl; }, 10s, 20ms);
}

bool ganz(const Befund& b) {
    return b.gefunden && std::abs(b.laenge_ms - 1000.0) <= LAENGE_SPIEL_MS && b.luecken == 0 && b.falsche_toene.empty();
}

// What a recorder still at work has written: its header gets the length of the samples only
// when it ends, so everything after the start of the samples counts.
std::vector<std::int16_t> bisher_aufgenommen(const std::filesystem::path& wav) {
    std::ifstream ein(wav, std::ios::binary);
    const std::string roh((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    for (std::size_t i = 12; i + 8 <= roh.size();) {
        if (roh.compare(i, 4, "data") == 0) {
            std::vector<std::int16_t> pcm((roh.size() - i - 8) / 2);
            std::memcpy(pcm.data(), roh.data() + i + 8, pcm.size() * 2);
            return pcm;
        }
        const auto laenge = static_cast<std::size_t>(
            static_cast<unsigned char>(roh[i + 4]) | static_cast<unsigned char>(roh[i + 5]) << 8 |
            static_cast<unsigned char>(roh[i + 6]) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(roh[i + 7])) << 24);
        i += 8 + laenge + (laenge & 1);
    }
    return {};
}

// How long a recording has been quiet after a beep at its end, in ms; 0 while its last loud
// block is not the beep. Only the end is looked at, block level first, so that polling it leaves
// the cores to the sound server.
double nach_piep_ms(const std::vector<std::int16_t>& pcm) {
    auto block = [&](std::size_t i) {
        return std::vector<std::int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(i * BLOCK),
                                         pcm.begin() + static_cast<std::ptrdiff_t>((i + 1) * BLOCK));
    };
    auto laut = [&](std::size_t i) {
        double summe = 0;
        for (std::size_t k = i * BLOCK; k < (i + 1) * BLOCK; ++k) summe += double(pcm[k]) * pcm[k];
        return std::sqrt(summe / BLOCK) > 300;
    };
    const std::size_t n = pcm.size() / BLOCK;
    std::size_t still = 0;
    while (still < n && !laut(n - 1 - still)) ++still;
    if (still == n || bloecke(block(n - 1 - still)).front().ton_hz != PIEP_HZ) return 0;
    return 10.0 * static_cast<double>(still);
}

std::string datei_lesen(const std::filesystem::path& p) {
    std::ifstream ein(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// The analysis itself, on a made-up recording, so that a fault it must see is seen.
TEST(TonserverBefund, ErkenntLueckeVerlustVertauschungUndPiep) {
    const auto sprache = sprechprobe();
    std::vector<std::int16_t> piep_pcm(960);  // 120 ms of the beep tone
    for (std::size_t n = 0; n < piep_pcm.size(); ++n)
        piep_pcm[n] = static_cast<std::int16_t>(5000 * std::sin(2 * std::numbers::pi * PIEP_HZ * double(n) / RATE_HZ));
    auto aufnahme = [&](std::vector<std::int16_t> mitte) {
        std::vector<std::int16_t> pcm(1600, 0);
        pcm.insert(pcm.end(), mitte.begin(), mitte.end());
        pcm.insert(pcm.end(), 400, 0);
        pcm.insert(pcm.end(), piep_pcm.begin(), piep_pcm.end());
        pcm.insert(pcm.end(), 1600, 0);
        return pcm;
    };

    const auto gut = untersuchen(aufnahme(sprache));
    EXPECT_NEAR(gut.laenge_ms, 1000, 1) << gut.text();
    EXPECT_EQ(gut.luecken, 0);
    EXPECT_TRUE(gut.falsche_toene.empty()) << gut.text();
    EXPECT_EQ(gut.piep_laeufe, 1);
    EXPECT_NEAR(gut.piep_ms, 120, 10);
    EXPECT_NEAR(gut.piep_abstand_ms, 50, 10);

    auto luecke = sprache;  // 20 ms of silence in the third tone
    std::fill(luecke.begin() + 3500, luecke.begin() + 3660, 0);
    EXPECT_GE(untersuchen(aufnahme(luecke)).luecken, 1);

    auto verlust = sprache;  // one frame gone
    verlust.erase(verlust.begin() + 4000, verlust.begin() + 4160);
    EXPECT_NEAR(untersuchen(aufnahme(verlust)).laenge_ms, 980, 1);

    auto tausch = sprache;  // the second and fourth tones swapped
    std::swap_ranges(tausch.begin() + 1600, tausch.begin() + 3200, tausch.begin() + 4800);
    EXPECT_FALSE(untersuchen(aufnahme(tausch)).falsche_toene.empty());
}

// The sound server path needs its session first; it fails, never skips, where it cannot start.
std::unique_ptr<PipewireSitzung> sitzung() {
    try {
        return std::make_unique<PipewireSitzung>();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
}

// One transmission from another station to the headless program: what the program handed to
// its aplay, and what came out of the speaker, from three recorders on its monitor.
struct Empfangsversuch {
    bool verbunden = false;
    bool gemeldet = false;  // the listener printed the talker and then "still"
    std::string protokoll;
    int hoerer_status = -1;
    Befund gereicht;
    std::vector<Befund> gespielt;

    const Befund& bester() const {
        const auto ganzer = std::find_if(gespielt.begin(), gespielt.end(), ganz);
        return ganzer != gespielt.end() ? *ganzer : gespielt.front();
    }
};

// Stands in for aplay on the listener's PATH: keeps a copy of everything the program writes and
// hands it on to the real aplay (found on the PATH without this folder in front). The real one
// takes over the process, so that the program's signals reach it as before; the copying `tee`
// ends when the program closes its pipe.
void aplay_mitschrift_anlegen(const std::filesystem::path& ordner, const std::filesystem::path& mitschrift) {
    std::filesystem::create_directories(ordner);
    const auto skript = ordner / "aplay";
    std::ofstream(skript) << "#!/bin/bash\nPATH=${PATH#*:}\nexec aplay \"$@\" < <(exec tee '" << mitschrift.string()
                          << "')\n";
    std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
}

Empfangsversuch empfangen_versuchen(PipewireSitzung& pw, const std::string& codec, int nummer) {
    Empfangsversuch v;
    ReflektorAttrappe reflektor;
    const auto zusatz = pw.ordner() / ("aplay_" + std::to_string(nummer));
    const auto gereicht = pw.ordner() / ("gereicht_" + std::to_string(nummer) + ".raw");
    aplay_mitschrift_anlegen(zusatz, gereicht);
    const char* pfad = std::getenv("PATH");
    const auto protokoll = pw.ordner() / ("sprechstelle_" + std::to_string(nummer) + ".log");
    hilfen::Kind hoerer(
        {"env", "PATH=" + zusatz.string() + ":" + (pfad ? pfad : "/usr/bin:/bin"), SPRECHSTELLE_PROGRAMM, "--ruf",
         "HOERER", "--server", "127.0.0.1", "--port", std::to_string(reflektor.port()), "--kanal",
         std::to_string(KANAL), "--mikrofon", "pipewire", "--lautsprecher", "pipewire"},
        protokoll);

    // The sender is the engine with a microphone that speaks the probe once, from frame `beginn` on.
    const auto probe = std::make_shared<const std::vector<std::int16_t>>(sprechprobe());
    const auto beginn = std::make_shared<std::atomic<std::int64_t>>(LLONG_MAX);
    auto quelle = std::make_shared<Signalquelle>([probe, beginn](std::int64_t k) {
        const std::int64_t i = k - beginn->load();
        if (i < 0 || i * 160 >= static_cast<std::int64_t>(probe->size())) return Bytes(sprechstelle::RAHMEN_BYTE, 0);
        return als_bytes(std::span(*probe).subspan(static_cast<std::size_t>(i) * 160, 160));
    });
    Sprechstelle sender;
    sender.verbinden("127.0.0.1", reflektor.port(), "SENDER", KANAL, codec, "default", "default", true);
    Innen::aufnahme(sender).setzen(quelle);
    v.verbunden = stationen_abwarten(reflektor, 2);
    if (!v.verbunden) {
        v.protokoll = datei_lesen(protokoll);
        return v;
    }

    // Three recorders on the same monitor: a cycle that one recorder misses under load is lost
    // to that file alone.
    std::vector<std::filesystem::path> wavs;
    std::vector<hilfen::Kind> mitschnitte;
    for (int i = 1; i <= 3; ++i) {
        wavs.push_back(pw.ordner() / ("lautsprecher_" + std::to_string(nummer) + "_" + std::to_string(i) + ".wav"));
        mitschnitte.push_back(pw.mitschneiden(wavs.back()));
    }
    sender.taste(true);
    beginn->store(quelle->geliefert() + 5);
    const auto frist = std::chrono::steady_clock::now() + 10s;
    while (quelle->geliefert() < beginn->load() + SPRACHE_PROBEN / 160 + 5 &&
           std::chrono::steady_clock::now() < frist) {
        std::this_thread::sleep_for(20ms);
    }
    sender.taste(false);

    // The listener prints who talks once a second; once it is still again, the beep has been
    // handed to aplay, and a moment later it has gone through the sound server.
    const auto frist_still = std::chrono::steady_clock::now() + 10s;
    while (!v.gemeldet && std::chrono::steady_clock::now() < frist_still) {
        const auto text = datei_lesen(protokoll);
        const auto spricht = text.find("spricht: SENDER");
        v.gemeldet = spricht != std::string::npos && text.find("still", spricht) != std::string::npos;
        if (!v.gemeldet) std::this_thread::sleep_for(50ms);
    }
    // Every recorder has gone on for NACHLAUF_MS past the end of the beep, so a second beep, or
    // anything else the listener played late, is in the recordings. Bounded: without a beep the
    // analysis below says what is missing.
    const auto vor_nachlauf = std::chrono::steady_clock::now();
    const bool nachgelaufen = v.gemeldet && hilfen::warten_bis(
                                                [&] {
                                                    return std::all_of(wavs.begin(), wavs.end(), [](const auto& wav) {
                                                        return nach_piep_ms(bisher_aufgenommen(wav)) >= NACHLAUF_MS;
                                                    });
                                                },
                                                10s, 50ms);
    std::cout << codec << ": Nachlauf " << (nachgelaufen ? "nach " : "fehlt nach ")
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - vor_nachlauf)
                     .count()
              << " ms\n";
    for (auto& m : mitschnitte) m.beenden(SIGINT);  // pw-record completes the file and says 1 when interrupted
    sender.trennen();
    v.hoerer_status = hoerer.beenden(SIGINT);
    v.protokoll = datei_lesen(protokoll);

    const auto roh = datei_lesen(gereicht);
    v.gereicht = untersuchen(als_proben({reinterpret_cast<const std::uint8_t*>(roh.data()), roh.size()}));
    for (const auto& wav : wavs) v.gespielt.push_back(untersuchen(hilfen::wav_lesen(wav)));
    return v;
}

// The headless program plays a transmission from another station on the PipeWire speaker: the
// speaker's monitor holds the whole speech and the roger beep after it.
//
// The sound server now and then loses a cycle or more of the stream on the way to the speaker
// (10 ms each here, in every recorder alike) although the program handed it everything. What
// the program handed to aplay is kept on the way there: a try in which that came whole but the
// speaker did not says nothing about the program and is made again, at most three times.
// Whatever the program itself loses, repeats or reorders fails the first try.
class TonserverEmpfang : public ::testing::TestWithParam<std::string> {};

TEST_P(TonserverEmpfang, SpeicherHaeltSpracheUndPiep) {
    auto pw = sitzung();
    ASSERT_TRUE(pw);
    Empfangsversuch v;
    for (int versuch = 1; versuch <= 3; ++versuch) {
        v = empfangen_versuchen(*pw, GetParam(), versuch);
        std::cout << GetParam() << ", Versuch " << versuch << ": an aplay " << v.gereicht.text() << '\n';
        for (const auto& b : v.gespielt) std::cout << GetParam() << ": gespielt " << b.text() << '\n';
        if (!v.verbunden || !v.gemeldet || !ganz(v.gereicht) || ganz(v.bester())) break;
    }
    ASSERT_TRUE(v.verbunden) << v.protokoll;
    ASSERT_TRUE(v.gemeldet) << "der Hörer meldet die Sendung nicht:\n" << v.protokoll;
    EXPECT_EQ(v.hoerer_status, 0) << v.protokoll;
    sprache_erwarten(v.gereicht);
    const auto& befund = v.bester();
    sprache_erwarten(befund);
    EXPECT_EQ(befund.piep_laeufe, 1) << befund.text();
    EXPECT_NEAR(befund.piep_ms, 120, 20) << befund.text();
    EXPECT_LT(befund.piep_abstand_ms, 300) << befund.text();
}

INSTANTIATE_TEST_SUITE_P(Codec, TonserverEmpfang, ::testing::Values("pcm", "opus"),
                         [](const auto& info) { return info.param; });

// One transmission of the probe through the PipeWire microphone: what reached the reflector,
// and what the player put on the speaker in the same cycles, recorded from its monitor.
struct Sendeversuch {
    bool verbunden = false;
    bool ende_kam = false;
    std::optional<int> spieler;
    std::uint64_t verworfen = 0;
    std::vector<std::uint16_t> folgen;
    Befund gesendet;
    Befund gespielt;
};

Sendeversuch senden_versuchen(PipewireSitzung& pw, int nummer) {
    Sendeversuch v;
    ReflektorAttrappe reflektor;
    Sprechstelle sender;
    sender.verbinden("127.0.0.1", reflektor.port(), "SENDER", KANAL, "pcm", "pipewire", "pipewire");
    v.verbunden = stationen_abwarten(reflektor, 1);
    if (!v.verbunden) return v;

    const auto wav = pw.ordner() / ("gespielt_" + std::to_string(nummer) + ".wav");
    auto mitschnitt = pw.mitschneiden(wav);
    sender.taste(true);
    std::this_thread::sleep_for(100ms);
    // The player is linked to the speaker first and to the microphone a moment later: a second
    // of silence in front lets both links stand before the speech begins.
    std::vector<std::int16_t> probe(RATE_HZ, 0);
    const auto sprache = sprechprobe();
    probe.insert(probe.end(), sprache.begin(), sprache.end());
    auto spieler = pw.zuspielen(probe, true);
    v.spieler = spieler.warten(10s);
    std::this_thread::sleep_for(300ms);
    v.verworfen = sender.zustand().verworfen;
    sender.taste(false);
    v.ende_kam = reflektor.warten_bis(
        [](const auto& liste) {
            return std::any_of(liste.begin(), liste.end(), [](const hilfen::Datagramm& d) {
                return d.kopf && d.kopf->typ == netz::TYP_SPRACHE && (d.kopf->flags & netz::FLAG_ENDE);
            });
        },
        5s);
    sender.trennen();
    mitschnitt.beenden(SIGINT);

    std::vector<std::int16_t> gehoert;
    for (const auto& d : reflektor.empfangen()) {
        if (!d.kopf || d.kopf->typ != netz::TYP_SPRACHE) continue;
        v.folgen.push_back(d.kopf->folge);
        for (const auto& stueck : netz::rahmen_teilen(*d.kopf)) {
            const auto pcm = als_proben(stueck);
            gehoert.insert(gehoert.end(), pcm.begin(), pcm.end());
        }
    }
    v.gesendet = untersuchen(gehoert);
    v.gespielt = untersuchen(hilfen::wav_lesen(wav));
    return v;
}

// The engine records the PipeWire microphone while the key is down: the reflector receives
// the speech played into it whole, in order and without gaps.
//
// On a loaded machine the player itself may miss a cycle of the sound server; the microphone
// then gets silence in the probe, and so does the speaker, which the player feeds in the same
// cycles. Such a try says nothing about the station and is made again, at most three times;
// whatever the station loses or changes on its own fails every try whose probe came whole.
TEST(TonserverSenden, MikrofonKommtGanzBeimReflektorAn) {
    auto pw = sitzung();
    ASSERT_TRUE(pw);
    Sendeversuch v;
    for (int versuch = 1; versuch <= 3; ++versuch) {
        v = senden_versuchen(*pw, versuch);
        std::cout << "Versuch " << versuch << ": gesendet " << v.gesendet.text() << "; gespielt " << v.gespielt.text()
                  << '\n';
        if (!v.verbunden || ganz(v.gesendet) || ganz(v.gespielt)) break;
    }
    ASSERT_TRUE(v.verbunden);
    EXPECT_EQ(v.spieler, 0);
    ASSERT_TRUE(v.ende_kam);
    ASSERT_FALSE(v.folgen.empty());
    for (std::size_t i = 0; i < v.folgen.size(); ++i) EXPECT_EQ(v.folgen[i], i) << "Paket " << i << " außer der Reihe";
    sprache_erwarten(v.gesendet);
    EXPECT_EQ(v.verworfen, 0u) << "Rahmen vom Mikrofon verworfen; " << v.gesendet.text();
}

}  // namespace
}  // namespace tolven::pruefung
