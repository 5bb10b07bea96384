// The Windows programs of the cross build under Wine with sound through a real sound server:
// Wine's ALSA driver into a private PipeWire graph (virtual speaker and microphone), the real
// PortAudio built from Debian's source, opus.dll beside the program. Not a CTest test:
// scripts/windows runs it after the cross build with
//   TOLVEN_WINE=<wine64>  TOLVEN_WINDOWS_SPRECHSTELLE=<sprechstelle.exe>
//   TOLVEN_WINDOWS_TASTER=<windows_taster.exe>  TOLVEN_WINDOWS_REFLEKTOR=<reflektor.exe>
//
// The speech is real: espeak-ng speaks a sentence, brought down to 8 kHz. What comes out is
// found in the recording by cross-correlation and compared 20 ms by 20 ms with what went in,
// so a lost or repeated frame shows as a block that is quiet or out of place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "dsp/umtaster.hpp"
#include "netz/paket.hpp"
#include "netz/sockel.hpp"
#include "pipewire/pipewire_sitzung.hpp"
#include "pruefgeraete.hpp"
#include "reflektor/reflektor_attrappe.hpp"
#include "signal/tonanteil.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"
#include "stimme/codec.hpp"
#include "wine_programm.hpp"

namespace tolven::pruefung {
namespace {

using hilfen::PipewireSitzung;
using hilfen::ReflektorAttrappe;
using sprechstelle::Sprechstelle;
using sprechstelle::detail::Innen;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int KANAL = 7;
constexpr int RATE_HZ = 8000;
constexpr std::size_t BLOCK = 160;  // 20 ms, one frame
constexpr double PIEP_HZ = 1000;    // the default roger beep
constexpr int STILL = 5;            // silent frames sent before the speech

// A sentence of real speech from espeak-ng at 8 kHz, whole frames, peak about 14000.
const std::vector<std::int16_t>& sprache() {
    static const std::vector<std::int16_t> pcm = [] {
        const auto e = hilfen::ausfuehren(
            {"espeak-ng", "-v", "de", "-s", "150", "--stdout", "Hier spricht Tolven auf Kanal sieben, eins zwei drei."},
            std::chrono::seconds(30));
        if (e.status != 0 || e.ausgabe.size() < 44) throw std::runtime_error("espeak-ng fehlt oder scheitert");
        // espeak-ng writes a RIFF file of 22050 Hz mono 16 bit; its data follow the "data" chunk.
        const auto daten = e.ausgabe.find("data");
        if (daten == std::string::npos) throw std::runtime_error("espeak-ng: keine WAV-Daten");
        std::vector<double> x;
        for (std::size_t i = daten + 8; i + 1 < e.ausgabe.size(); i += 2) {
            std::int16_t s;
            std::memcpy(&s, e.ausgabe.data() + i, 2);
            x.push_back(s);
        }
        const auto y = dsp::Umtaster(160, 441)(x);  // 22050 Hz -> 8000 Hz
        double spitze = 1;
        for (double v : y) spitze = std::max(spitze, std::abs(v));
        std::vector<std::int16_t> aus(y.size() / BLOCK * BLOCK);
        for (std::size_t i = 0; i < aus.size(); ++i)
            aus[i] = static_cast<std::int16_t>(std::lround(y[i] / spitze * 14000));
        return aus;
    }();
    return pcm;
}

// The speech through a fresh encoder and decoder of the codec, after `still` silent frames, as a
// station sends it and another decodes it.
std::vector<std::int16_t> durch_codec(const std::string& codec, const std::vector<std::int16_t>& pcm, int still) {
    auto kod = stimme::codec_nach_namen(codec);
    auto dek = stimme::codec_nach_namen(codec);
    std::vector<std::int16_t> stille(BLOCK, 0), aus;
    for (int i = 0; i < still; ++i) dek->dekodieren(kod->kodieren(stille));
    for (std::size_t b = 0; b + BLOCK <= pcm.size(); b += BLOCK) {
        const auto r = dek->dekodieren(kod->kodieren(std::span(pcm).subspan(b, BLOCK)));
        aus.insert(aus.end(), r.begin(), r.end());
    }
    return aus;
}

double rms(std::span<const std::int16_t> x) {
    double s = 0;
    for (auto v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// Where the reference lies in a recording, and how well it is there.
struct Vergleich {
    bool gefunden = false;
    std::size_t versatz = 0;  // first sample of the reference in the recording
    double korrelation = 0;   // normalised, at that place
    double huelle = 0;        // correlation of the 10 ms loudness envelopes there
    double verstaerkung = 0;  // recording / reference
    int luecken = 0;          // frames with speech in the reference and too little in the recording
    int piep_ms = 0;          // roger beep found after the speech

    std::string text() const {
        std::ostringstream s;
        s << "gefunden " << gefunden << " bei " << versatz << ", Korrelation " << korrelation << ", Hülle " << huelle
          << ", Verstärkung " << verstaerkung << ", Lücken " << luecken << ", Piep " << piep_ms << " ms";
        return s.str();
    }
};

double korrelation_bei(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& r, std::size_t v) {
    double ar = 0, aa = 0, rr = 0;
    for (std::size_t i = 0; i < r.size() && v + i < a.size(); ++i) {
        const double x = a[v + i], y = r[i];
        ar += x * y, aa += x * x, rr += y * y;
    }
    return aa > 0 && rr > 0 ? ar / std::sqrt(aa * rr) : 0;
}

Vergleich vergleichen(const std::vector<std::int16_t>& aufnahme, const std::vector<std::int16_t>& ref) {
    Vergleich v;
    if (aufnahme.size() < ref.size() || ref.empty()) return v;
    // Coarse: the 10 ms envelopes; fine: sample by sample around the best coarse place.
    auto huelle = [](const std::vector<std::int16_t>& x) {
        std::vector<double> h;
        for (std::size_t b = 0; b + 80 <= x.size(); b += 80) h.push_back(rms(std::span(x).subspan(b, 80)));
        return h;
    };
    const auto ha = huelle(aufnahme), hr = huelle(ref);
    double beste = -1;
    std::size_t grob = 0;
    for (std::size_t k = 0; k + hr.size() <= ha.size(); ++k) {
        double ar = 0, aa = 0;
        for (std::size_t i = 0; i < hr.size(); ++i) ar += ha[k + i] * hr[i], aa += ha[k + i] * ha[k + i];
        const double wert = aa > 0 ? ar / std::sqrt(aa) : 0;
        if (wert > beste) beste = wert, grob = k;
    }
    const std::size_t von = grob * 80 >= 240 ? grob * 80 - 240 : 0;
    for (std::size_t s = von; s <= grob * 80 + 240 && s + ref.size() <= aufnahme.size(); ++s) {
        const double k = korrelation_bei(aufnahme, ref, s);
        if (k > v.korrelation) v.korrelation = k, v.versatz = s;
    }
    v.gefunden = v.korrelation > 0;
    double ar = 0, rr = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
        ar += double(aufnahme[v.versatz + i]) * ref[i], rr += double(ref[i]) * ref[i];
    v.verstaerkung = rr > 0 ? ar / rr : 0;
    {
        const auto hr_fein = huelle(ref);
        const auto ha_fein =
            huelle(std::vector<std::int16_t>(aufnahme.begin() + static_cast<std::ptrdiff_t>(v.versatz),
                                             aufnahme.begin() + static_cast<std::ptrdiff_t>(v.versatz + ref.size())));
        double ma = 0, mr = 0;
        for (std::size_t i = 0; i < hr_fein.size(); ++i) ma += ha_fein[i], mr += hr_fein[i];
        ma /= static_cast<double>(hr_fein.size()), mr /= static_cast<double>(hr_fein.size());
        double ar_h = 0, aa_h = 0, rr_h = 0;
        for (std::size_t i = 0; i < hr_fein.size(); ++i) {
            const double x = ha_fein[i] - ma, y = hr_fein[i] - mr;
            ar_h += x * y, aa_h += x * x, rr_h += y * y;
        }
        v.huelle = aa_h > 0 && rr_h > 0 ? ar_h / std::sqrt(aa_h * rr_h) : 0;
    }
    // Every frame that holds speech in the reference must hold it in the recording too.
    double laut = 0;
    for (std::size_t b = 0; b + BLOCK <= ref.size(); b += BLOCK)
        laut = std::max(laut, rms(std::span(ref).subspan(b, BLOCK)));
    for (std::size_t b = 0; b + BLOCK <= ref.size(); b += BLOCK) {
        const double soll = rms(std::span(ref).subspan(b, BLOCK));
        if (soll < 0.15 * laut) continue;
        const double ist = rms(std::span(aufnahme).subspan(v.versatz + b, BLOCK));
        if (ist < 0.4 * v.verstaerkung * soll) ++v.luecken;
    }
    // The beep: 10 ms blocks up to 800 ms after the speech that are mostly 1000 Hz.
    std::vector<float> x(80);
    for (std::size_t b = v.versatz + ref.size(); b + 80 <= aufnahme.size() && b < v.versatz + ref.size() + 6400;
         b += 80) {
        for (std::size_t i = 0; i < 80; ++i) x[i] = aufnahme[b + i];
        const double r = rms(std::span(aufnahme).subspan(b, 80));
        if (r > 200 && hilfen::tonanteil(x, PIEP_HZ, RATE_HZ).amplitude > 0.8 * r * std::sqrt(2.0)) v.piep_ms += 10;
    }
    return v;
}

std::unique_ptr<PipewireSitzung> sitzung() {
    try {
        return std::make_unique<PipewireSitzung>();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
}

std::string zeilen_text(const std::vector<std::string>& z) {
    std::string s;
    for (const auto& l : z) s += l + "\n";
    return s;
}

// --geraete lists Wine's devices under every host API built into PortAudio, each label with the
// index, the name and the host API's name in square brackets, after the system default.
TEST(WindowsTon, GeraeteTragenDenNamenDerHostApi) {
    auto pw = sitzung();
    ASSERT_TRUE(pw);
    WineProgramm p({"--geraete", "--ruf", "X"});
    std::vector<std::string> z;
    ASSERT_EQ(p.alles(z, 90s), 0) << zeilen_text(z);
    std::cout << zeilen_text(z);
    const std::regex label(R"(^  (\d+): (.+) \[(MME|Windows DirectSound|Windows WASAPI)\] +\S.*$)");
    for (const std::string titel : {"Aufnahme:", "Wiedergabe:"}) {
        const auto anfang = std::find(z.begin(), z.end(), titel);
        ASSERT_NE(anfang, z.end()) << zeilen_text(z);
        ASSERT_LT(anfang + 1, z.end());
        EXPECT_EQ(anfang[1], "  default" + std::string(34, ' ') + "System-Standard");
        std::set<std::string> apis;
        for (auto it = anfang + 2; it != z.end() && !it->empty(); ++it) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(*it, m, label)) << *it;
            if (m.size() == 4) apis.insert(m[3]);
        }
        EXPECT_TRUE(apis.count("MME")) << titel << "\n" << zeilen_text(z);
        EXPECT_TRUE(apis.count("Windows WASAPI") || apis.count("Windows DirectSound")) << titel << "\n"
                                                                                       << zeilen_text(z);
    }
}

// No sound server at all: the list still comes, and a device that is not there fails the
// connect with PortAudio's text and status 1, without hanging.
TEST(WindowsTon, OhneTonserverKeinHaengen) {
    const auto leer = std::filesystem::temp_directory_path() / ("tolven_ohne_ton_" + std::to_string(::getpid()));
    std::filesystem::create_directories(leer);
    const char* alt = std::getenv("XDG_RUNTIME_DIR");
    const std::string alt_wert = alt ? alt : "";
    ::setenv("XDG_RUNTIME_DIR", leer.c_str(), 1);
    {
        WineProgramm p({"--geraete", "--ruf", "X"});
        std::vector<std::string> z;
        EXPECT_EQ(p.alles(z, 90s), 0) << zeilen_text(z);
        EXPECT_NE(std::find(z.begin(), z.end(), "Aufnahme:"), z.end()) << zeilen_text(z);
    }
    {
        ReflektorAttrappe reflektor;
        WineProgramm p({"--server", "127.0.0.1", "--port", std::to_string(reflektor.port()), "--ruf", "X", "--codec",
                        "pcm", "--mikrofon", "99: fehlt"},
                       "TOLVEN_WINDOWS_SPRECHSTELLE", true);
        std::vector<std::string> z;
        EXPECT_EQ(p.alles(z, 90s), 1) << zeilen_text(z);
        ASSERT_FALSE(z.empty());
        EXPECT_THAT(z.back(), StartsWith("Aufnahme auf '99: fehlt': ")) << zeilen_text(z);
        EXPECT_GT(z.back().size(), std::string("Aufnahme auf '99: fehlt': ").size());
    }
    if (alt)
        ::setenv("XDG_RUNTIME_DIR", alt_wert.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(leer);
}

// Opus keeps the waveform: what the speaker carried must match the decoded reference sample by
// sample. Codec2's decoder draws the phases of unvoiced parts from one random sequence per
// process, so the listener's sound matches the reference only when both decoders made exactly
// the same frames before (seen 0.97 then, 0.55 to 0.78 when a silent frame more or less went
// first). Its loudness contour matches either way (0.9998 and more, seen); one frame of speech
// lost or out of place mid-sentence lowers that to 0.92 to 0.97.
bool gleicht(const Vergleich& v, const std::string& codec) {
    return codec == "codec2" ? v.huelle > 0.99 : v.korrelation > 0.8;
}

// One transmission of the speech to sprechstelle.exe; what its speaker carried, compared.
// The reference is what a decoder of that codec makes of the speech; it is made once per test,
// since Codec2's decoder draws random phases from one sequence per process.
Vergleich empfangen_versuchen(PipewireSitzung& pw_sitzung, const std::string& codec,
                              const std::vector<std::int16_t>& ref) {
    PipewireSitzung* pw = &pw_sitzung;
    Vergleich ergebnis;
    ReflektorAttrappe reflektor;
    const char* lautsprecher = std::getenv("TOLVEN_WINDOWS_LAUTSPRECHER");
    WineProgramm hoerer({"--server", "127.0.0.1", "--port", std::to_string(reflektor.port()), "--ruf", "HOERER",
                         "--kanal", std::to_string(KANAL), "--codec", codec, "--lautsprecher",
                         lautsprecher ? lautsprecher : "default"});
    if (!hoerer.zeile(90s)) {
        ADD_FAILURE() << "sprechstelle.exe meldet sich nicht an";
        return ergebnis;
    }

    const auto& probe = sprache();
    const auto beginn = std::make_shared<std::atomic<std::int64_t>>(LLONG_MAX);
    auto quelle = std::make_shared<Signalquelle>([&probe, beginn](std::int64_t k) {
        const std::int64_t i = k - beginn->load();
        if (i < 0 || i * 160 >= static_cast<std::int64_t>(probe.size())) return Bytes(sprechstelle::RAHMEN_BYTE, 0);
        return als_bytes(std::span(probe).subspan(static_cast<std::size_t>(i) * 160, 160));
    });
    Sprechstelle sender;
    sender.verbinden("127.0.0.1", reflektor.port(), "SENDER", KANAL, codec, "default", "default", true);
    Innen::aufnahme(sender).setzen(quelle);
    const auto frist_an = std::chrono::steady_clock::now() + 30s;
    while (reflektor.stationen().size() < 2 && std::chrono::steady_clock::now() < frist_an)
        std::this_thread::sleep_for(50ms);
    if (reflektor.stationen().size() != 2u) {
        ADD_FAILURE() << "nicht beide Stationen angemeldet";
        return ergebnis;
    }

    std::vector<std::filesystem::path> wavs;
    std::vector<hilfen::Kind> mitschnitte;
    for (int i = 1; i <= 2; ++i) {
        wavs.push_back(pw->ordner() / ("wine_lautsprecher_" + std::to_string(i) + ".wav"));
        mitschnitte.push_back(pw->mitschneiden(wavs.back()));
    }
    std::this_thread::sleep_for(300ms);
    sender.taste(true);
    beginn->store(quelle->geliefert() + STILL);
    const auto frist = std::chrono::steady_clock::now() + 20s;
    while (quelle->geliefert() < beginn->load() + static_cast<std::int64_t>(probe.size() / 160) + 3 &&
           std::chrono::steady_clock::now() < frist)
        std::this_thread::sleep_for(20ms);
    sender.taste(false);
    // The speech plays out through Wine's buffers, then the beep.
    std::optional<std::string> z;
    const auto frist_still = std::chrono::steady_clock::now() + 15s;
    bool sprach = false;
    while (std::chrono::steady_clock::now() < frist_still && (z = hoerer.zeile(3s))) {
        if (z->find("spricht: SENDER") != std::string::npos)
            sprach = true;
        else if (sprach && z->rfind("  still", 0) == 0)
            break;
    }
    EXPECT_TRUE(sprach) << "sprechstelle.exe meldet den Sprecher nicht";
    std::this_thread::sleep_for(1500ms);
    for (auto& m : mitschnitte) m.beenden(SIGINT);
    sender.trennen();
    hoerer.signal(SIGINT);
    EXPECT_EQ(hoerer.ende(15s), 0);

    // For a look by hand at what the speaker carried.
    if (const char* kopie = std::getenv("TOLVEN_WAV_KOPIE")) {
        for (const auto& wav : wavs)
            std::filesystem::copy_file(wav, std::filesystem::path(kopie) / wav.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        hilfen::wav_schreiben(std::filesystem::path(kopie) / "referenz.wav", ref);
    }
    std::vector<Vergleich> befunde;
    for (const auto& wav : wavs) {
        befunde.push_back(vergleichen(hilfen::wav_lesen(wav), ref));
        std::cout << "Empfang unter Wine: " << befunde.back().text() << '\n';
    }
    const auto gut = std::find_if(befunde.begin(), befunde.end(),
                                  [&codec](const Vergleich& v) { return v.luecken == 0 && gleicht(v, codec); });
    return gut != befunde.end() ? *gut : befunde.front();
}

// sprechstelle.exe on the real PortAudio path hears a transmission of speech from another
// station, in Opus and in Codec2: the virtual speaker carries it whole, then the roger beep. A try
// in which the loaded machine starved Wine's audio is made again, at most three times; a fault of
// the station (as the host buffers that were too large) fails every try.
class WindowsTonCodec : public ::testing::TestWithParam<std::string> {};

TEST_P(WindowsTonCodec, SpracheKommtGanzAusDemLautsprecherMitPiep) {
    auto pw = sitzung();
    ASSERT_TRUE(pw);
    const auto ref = durch_codec(GetParam(), sprache(), STILL);
    Vergleich v;
    for (int versuch = 1; versuch <= 3; ++versuch) {
        v = empfangen_versuchen(*pw, GetParam(), ref);
        if (v.luecken == 0 && gleicht(v, GetParam()) && v.piep_ms >= 80) break;
    }
    EXPECT_TRUE(gleicht(v, GetParam())) << v.text();
    EXPECT_GT(v.verstaerkung, 0.3) << v.text();
    EXPECT_EQ(v.luecken, 0) << v.text();
    EXPECT_GE(v.piep_ms, 80) << v.text();
    EXPECT_LE(v.piep_ms, 200) << v.text();
}

INSTANTIATE_TEST_SUITE_P(WindowsTon, WindowsTonCodec, ::testing::Values("opus", "codec2"),
                         [](const auto& info) { return info.param; });

// Every frame of speech must arrive (no gap) and the sentence's 10 ms loudness contour must match
// the reference's (one frame cut out of it brings that to about 0.92). The waveform itself only
// has to be the same speech: one cycle that Wine's capture misses on a loaded machine shifts
// everything after it by a fraction of a frame (seen: 0.45 to 0.97 for whole arrivals, with the
// contour at 0.98 and above).
constexpr double MIKROFON_HUELLE = 0.97;
constexpr double MIKROFON_KORRELATION = 0.3;

// The recording side: a Windows program on the engine presses the key while speech goes into
// the virtual microphone; the reflector receives it as one Opus transmission, whole.
TEST(WindowsTon, MikrofonSpracheKommtGanzBeimReflektorAn) {
    auto pw = sitzung();
    ASSERT_TRUE(pw);
    const auto& probe = sprache();
    Vergleich v;
    for (int versuch = 1; versuch <= 3; ++versuch) {
        ReflektorAttrappe reflektor;
        // One second before the speech and one after it, with the key down throughout.
        const int halten_ms = 1000 + static_cast<int>(probe.size() * 1000 / RATE_HZ) + 1000;
        WineProgramm taster({"127.0.0.1", std::to_string(reflektor.port()), "TASTER", std::to_string(KANAL), "opus",
                             "1500", std::to_string(halten_ms)},
                            "TOLVEN_WINDOWS_TASTER", true);
        ASSERT_EQ(taster.zeile(90s), "verbunden");
        ASSERT_EQ(taster.zeile(10s), "taste an");
        std::vector<std::int16_t> zuspiel(RATE_HZ / 2, 0);
        zuspiel.insert(zuspiel.end(), probe.begin(), probe.end());
        auto spieler = pw->zuspielen(zuspiel);
        EXPECT_EQ(spieler.warten(20s), 0);
        std::vector<std::string> rest;
        EXPECT_EQ(taster.alles(rest, 30s), 0) << zeilen_text(rest);
        std::cout << "Taster unter Wine: " << zeilen_text(rest);
        ASSERT_FALSE(rest.empty());
        // Frames dropped from the microphone's backlog mean the capture came in bursts: a try the
        // machine starved, judged by what reached the reflector like any other.
        std::cout << rest.front() << '\n';

        std::vector<std::uint16_t> folgen;
        bool ende = false;
        auto dek = stimme::codec_nach_namen("opus");
        std::vector<std::int16_t> gehoert;
        for (const auto& d : reflektor.empfangen()) {
            if (!d.kopf || d.kopf->typ != netz::TYP_SPRACHE) continue;
            folgen.push_back(d.kopf->folge);
            EXPECT_EQ(d.kopf->codec, 2);
            if (d.kopf->flags & netz::FLAG_ENDE) ende = true;
            for (const auto& stueck : netz::rahmen_teilen(*d.kopf)) {
                const auto r = dek->dekodieren(std::span<const std::uint8_t>(stueck));
                gehoert.insert(gehoert.end(), r.begin(), r.end());
            }
        }
        EXPECT_TRUE(ende);
        for (std::size_t i = 0; i < folgen.size(); ++i) EXPECT_EQ(folgen[i], i) << "Paket " << i << " außer der Reihe";
        v = vergleichen(gehoert, probe);
        if (const char* kopie = std::getenv("TOLVEN_WAV_KOPIE"))
            hilfen::wav_schreiben(std::filesystem::path(kopie) / ("reflektor_" + std::to_string(versuch) + ".wav"),
                                  gehoert);
        std::cout << "Versuch " << versuch << ", beim Reflektor: " << v.text() << '\n';
        if (v.luecken == 0 && v.huelle > MIKROFON_HUELLE && v.korrelation > MIKROFON_KORRELATION) break;
    }
    EXPECT_GT(v.huelle, MIKROFON_HUELLE) << v.text();
    EXPECT_GT(v.korrelation, MIKROFON_KORRELATION) << v.text();
    EXPECT_EQ(v.luecken, 0) << v.text();
}

// The programs as they are delivered (the unpacked zip, or the build tree): both codec DLLs are
// looked for beside the program, and with either codec the station signs on, its packets marked
// with that codec. Without codec2.dll beside it (a copy of the program alone in a folder), Codec2
// fails with the loader's text, status 1.
TEST(WindowsPaket, BeideCodecsLadenNebenDemProgramm) {
    ReflektorAttrappe reflektor;
    for (const auto& [codec, kennung] : {std::pair{"opus", 2}, std::pair{"codec2", 1}}) {
        // Call signs go out in capitals.
        std::string ruf = std::string(codec) + "X";
        std::ranges::transform(ruf, ruf.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        WineProgramm p({"--server", "127.0.0.1", "--port", std::to_string(reflektor.port()), "--ruf", ruf, "--codec",
                        codec, "--attrappe"});
        EXPECT_THAT(p.zeile(90s).value_or(""), StartsWith("angemeldet als " + ruf + " ")) << codec;
        const auto von_ihr = [&ruf](const netz::Kopf& kopf) { return kopf.ruf == ruf; };
        reflektor.warten_bis(
            [&](const ReflektorAttrappe::Liste& liste) {
                return std::ranges::any_of(liste, [&](const hilfen::Datagramm& d) {
                    return d.kopf && d.kopf->typ == netz::TYP_LEBEN && von_ihr(*d.kopf);
                });
            },
            10s);
        std::string gesehen;
        for (const auto& kopf : reflektor.pakete(netz::TYP_LEBEN)) {
            gesehen += " " + netz::text(kopf);
            if (von_ihr(kopf)) {
                EXPECT_EQ(kopf.codec, kennung) << codec;
            }
        }
        EXPECT_TRUE(std::ranges::any_of(reflektor.pakete(netz::TYP_LEBEN), von_ihr)) << codec << ":" << gesehen;
        p.signal(SIGINT);
        EXPECT_EQ(p.ende(15s), 0) << codec;
    }
}

TEST(WindowsPaket, OhneCodec2DllNenntDerLaderDieFehlendeBibliothek) {
    const std::filesystem::path original = umgebung("TOLVEN_WINDOWS_SPRECHSTELLE");
    const auto ordner = std::filesystem::temp_directory_path() / ("tolven-ohne-codec2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    // Everything beside the program but codec2.dll.
    for (const auto& eintrag : std::filesystem::directory_iterator(original.parent_path()))
        if (eintrag.is_regular_file() && eintrag.path().filename() != "codec2.dll")
            std::filesystem::copy_file(eintrag.path(), ordner / eintrag.path().filename());
    ASSERT_TRUE(std::filesystem::exists(ordner / original.filename()));
    ::setenv("TOLVEN_WINDOWS_SPRECHSTELLE_OHNE_CODEC2", (ordner / original.filename()).c_str(), 1);
    ReflektorAttrappe reflektor;
    std::vector<std::string> z;
    std::optional<int> status;
    {
        WineProgramm p({"--server", "127.0.0.1", "--port", std::to_string(reflektor.port()), "--ruf", "c2", "--codec",
                        "codec2", "--attrappe"},
                       "TOLVEN_WINDOWS_SPRECHSTELLE_OHNE_CODEC2", true);
        status = p.alles(z, 90s);
    }
    std::filesystem::remove_all(ordner);
    EXPECT_EQ(status, 1) << zeilen_text(z);
    ASSERT_FALSE(z.empty());
    EXPECT_THAT(z.back(), StartsWith("codec2.dll: ")) << zeilen_text(z);
    EXPECT_THAT(z.back(), HasSubstr("(WinError 126)")) << zeilen_text(z);
}

// reflektor.exe relays over Winsock: two stations on a channel, the list for both, the voice of
// one at the other, and Ctrl-C ends it with its last line.
TEST(WindowsPaket, ReflektorLeitetUeberWinsockWeiter) {
    netz::Sockel a, b;
    a.binden({netz::SCHLEIFE_IP, 0});
    b.binden({netz::SCHLEIFE_IP, 0});
    a.empfangszeit_setzen(0.5);
    b.empfangszeit_setzen(0.5);
    // A free port: bound once and given back.
    std::uint16_t port;
    {
        netz::Sockel frei;
        frei.binden({netz::SCHLEIFE_IP, 0});
        port = frei.eigene()->port;
    }
    WineProgramm r({"--adresse", "127.0.0.1", "--port", std::to_string(port), "--echo", "none"},
                   "TOLVEN_WINDOWS_REFLEKTOR");
    EXPECT_THAT(r.zeile(90s).value_or(""), StartsWith("reflektor "));
    const netz::Adresse ziel{netz::SCHLEIFE_IP, port};
    a.senden(netz::packen(netz::TYP_LEBEN, 3, 0, 0, 0, 0, 0, "AAA"), ziel);
    b.senden(netz::packen(netz::TYP_LEBEN, 3, 0, 0, 0, 0, 0, "BBB"), ziel);
    // b hears lists until one names both, then a's voice.
    std::array<std::uint8_t, 4096> puffer{};
    netz::Adresse von;
    bool beide = false;
    for (int i = 0; i < 20 && !beide; ++i) {
        const auto n = b.empfangen(puffer, von);
        if (!n) continue;
        const auto k = netz::entpacken(std::span(puffer).first(*n));
        if (k && k->typ == netz::TYP_LISTE) {
            const std::string liste(k->nutzlast.begin(), k->nutzlast.end());
            beide = liste.find("AAA") != std::string::npos && liste.find("BBB") != std::string::npos;
        }
    }
    EXPECT_TRUE(beide);
    const netz::Bytes stimme(3 * 320, 0x22);
    a.senden(netz::packen(netz::TYP_SPRACHE, 3, 0, netz::FLAG_ANFANG, 3, 99, 0, "AAA", stimme), ziel);
    bool gehoert = false;
    for (int i = 0; i < 20 && !gehoert; ++i) {
        const auto n = b.empfangen(puffer, von);
        if (!n) continue;
        const auto k = netz::entpacken(std::span(puffer).first(*n));
        gehoert = k && k->typ == netz::TYP_SPRACHE && k->strom_id == 99 && k->nutzlast.size() == stimme.size();
    }
    EXPECT_TRUE(gehoert);
    r.signal(SIGINT);
    std::optional<std::string> z;
    do {
        z = r.zeile(5s);
    } while (z && *z != "Ende");
    EXPECT_EQ(z, "Ende");
    EXPECT_EQ(r.ende(10s), 0);
}

// Not a test but a measurement, run by hand (scripts/windows filters it out): the processor time
// of a station with the key down for ten seconds, 50 frames a second each way (recording and
// sending, playing silence), under Wine through PortAudio and on Linux through arecord and
// aplay (TOLVEN_LINUX_TASTER=<build/default/tests/sprechstelle/taster>), both into the same
// private PipeWire graph.
TEST(WindowsRechenzeit, TasterUnterWineUndLinux) {
    auto pw = sitzung();
    ASSERT_TRUE(pw);
    for (const char* programm : {"TOLVEN_WINDOWS_TASTER", "TOLVEN_LINUX_TASTER"}) {
        ReflektorAttrappe reflektor;
        std::vector<std::string> args{"127.0.0.1", std::to_string(reflektor.port()), "ZEIT", "1", "opus", "1000",
                                      "10000"};
        std::vector<std::string> z;
        std::optional<int> status;
        if (std::string(programm) == "TOLVEN_WINDOWS_TASTER") {
            WineProgramm p(args, programm, true);
            status = p.alles(z, 90s);
        } else {
            args.insert(args.begin(), umgebung(programm));
            args.push_back("pipewire");
            args.push_back("pipewire");
            const auto e = hilfen::ausfuehren(args, 60s);
            status = e.status;
            std::istringstream ein(e.ausgabe);
            for (std::string l; std::getline(ein, l);) z.push_back(l);
        }
        EXPECT_EQ(status, 0) << zeilen_text(z);
        std::cout << programm << ": " << zeilen_text(z);
    }
}

}  // namespace
}  // namespace tolven::pruefung
