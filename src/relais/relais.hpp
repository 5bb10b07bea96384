#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/kette.hpp"
#include "dsp/konstanten.hpp"
#include "dsp/modulator.hpp"
#include "netz/paket.hpp"
#include "netz/zitterpuffer.hpp"
#include "relais/ctcss.hpp"
#include "relais/rauschsperre.hpp"
#include "stimme/stimmweg.hpp"
#include "stimme/wandler.hpp"

namespace tolven::relais {

using Iq = std::complex<float>;

// The repeater works in frames of 20 ms, one codec frame: 10420 IQ samples, 2605 audio samples.
inline constexpr std::size_t RAHMEN_IQ = stimme::RAHMEN_NF * dsp::DEZ_IQ;
inline constexpr double RAHMEN_S = 0.020;
// The squelch looks at the chain five times a frame, every 4 ms; 2084 is a multiple of DEZ_IQ,
// so the chain decimates as in one continuous run.
inline constexpr std::size_t TEILE_JE_RAHMEN = 5;
inline constexpr std::size_t TEIL_IQ = RAHMEN_IQ / TEILE_JE_RAHMEN;
inline constexpr std::size_t TEIL_NF = stimme::RAHMEN_NF / TEILE_JE_RAHMEN;
static_assert(TEIL_IQ % dsp::DEZ_IQ == 0 && TEIL_IQ * TEILE_JE_RAHMEN == RAHMEN_IQ);

inline constexpr double ZEITLIMIT_S = 180.0;
inline constexpr double KENNUNG_MIN = 10.0;
// Told once when an over passes the time limit.
inline constexpr std::string_view TEXT_ZEITLIMIT =
    "Zeitlimit überschritten: Durchgang abgeschnitten, bis der Träger abfällt";
// Quiet after the last over that counts as the end of activity, when the repeater identifies.
inline constexpr double KENNUNG_PAUSE_S = 5.0;

// The node as the repeater uses it; Knoten in the program, a recording stand-in in tests.
class Netzseite {
public:
    virtual ~Netzseite() = default;
    virtual void durchgang_beginnen() = 0;
    virtual void sprechen(netz::ByteSicht haeppchen) = 0;
    virtual void durchgang_beenden() = 0;
    virtual std::optional<Bytes> abholen() = 0;
    virtual std::optional<netz::EndeArt> ende_abholen() = 0;
    virtual int empfang_codec() const = 0;
    virtual std::optional<std::string> spricht_jemand() const = 0;
};

struct RelaisEinst {
    std::string ruf;  // identified in Morse
    double rauschsperre_hz = RAUSCHSPERRE_HZ;
    double nachlauf_ms = NACHLAUF_MS;
    std::optional<double> ctcss_hz;
    double zeitlimit_s = ZEITLIMIT_S;
    double kennung_min = KENNUNG_MIN;  // 0: no identification
};

// What the status line shows; read by the program's loop between frames.
struct RelaisLage {
    bool funk_offen = false;     // local squelch (and tone) open
    bool abgeschnitten = false;  // the local over passed the time limit
    bool sender_an = false;
    double rausch_hz = 0.0;
    std::uint64_t lokale_durchgaenge = 0;
    std::uint64_t netz_durchgaenge = 0;
    std::uint64_t zurueckgehalten = 0;  // net pieces not aired because a local user had the air
    std::uint64_t kennungen = 0;
    std::uint64_t ungueltig = 0;  // NaN or infinite IQ values taken as zero
};

// One repeater: IQ in, IQ out, frame by frame, with the node beside it. The input's clock is the
// repeater's clock: every time rule (squelch, time limit, identification) counts frames, so tests
// run minutes of it without waiting. Not thread-safe; one thread drives it.
class Relais {
public:
    Relais(RelaisEinst einst, Netzseite& netz, std::unique_ptr<stimme::Codec> codec);

    // One frame: RAHMEN_IQ samples in, as many out (zeros while the transmitter is off).
    void rahmen(std::span<const Iq> ein, std::span<Iq> aus);
    // Ends a local over that is still running with its end flag.
    void beenden();

    const RelaisLage& lage() const { return lage_; }
    // Lines for the operator since the last call (over start and end, time limit, identification).
    std::vector<std::string> meldungen_abholen();
    double zeit_s() const { return static_cast<double>(rahmen_zahl_) * RAHMEN_S; }

private:
    using Block = stimme::BlockNf;

    void _empfangen(std::span<const Iq> ein);
    std::span<const float> _vorlauf() const;
    void _lokal();
    void _netz();
    void _kennung();
    void _senden(std::span<Iq> aus);
    std::vector<Block> _bloecke(std::span<const float> nf);
    void _melden(std::string text);

    RelaisEinst einst_;
    Netzseite& netz_;
    dsp::Kette kette_;
    dsp::Modulator modulator_;
    Rauschsperre sperre_;
    stimme::Stimmweg stimmweg_;
    stimme::Aufwaerts netz_auf_;
    std::optional<Tonerkennung> tonerkennung_;
    std::optional<Tonsperre> tonsperre_;
    std::optional<Tonzusatz> tonzusatz_;

    std::uint64_t rahmen_zahl_ = 0;
    std::vector<Iq> sauber_;  // this frame's input, non-finite values zeroed
    // The audio of this frame and the two before it, high-passed where a tone squelch is set, and
    // which of their blocks looked like a carrier: an over that opens sends the carrier's audio
    // from before the squelch opened as well (the squelch's 40 ms), so its first syllable is
    // not lost and its first packet leaves 40 ms sooner.
    std::vector<float> verlauf_;
    std::array<bool, 3 * TEILE_JE_RAHMEN> traeger_{};
    std::array<bool, TEILE_JE_RAHMEN> stimme_{};
    std::vector<float> nf_;        // this frame's voice, squelch tail and closed blocks silent
    std::vector<float> sende_nf_;  // what the transmitter carries this frame

    // Local over.
    bool lokal_ = false;
    double lokal_beginn_s_ = 0.0;
    bool abgeschnitten_ = false;

    // Net to air.
    bool netz_luft_ = false;  // an incoming transmission is on the air
    std::string netz_ruf_;
    std::vector<Block> piep_sauber_, piep_abriss_, piep_lokal_;
    // Blocks waiting for the transmitter when no local user has it: the end of net voice, beeps,
    // the identification. Never more than one over's tail and one identification.
    std::deque<Block> warteschlange_;
    bool kennung_laeuft_ = false;

    // Identification.
    std::vector<Block> kennung_;
    bool aktiv_seit_kennung_ = false;
    double aktiv_beginn_s_ = 0.0;
    double ruhig_seit_s_ = 0.0;

    RelaisLage lage_;
    std::vector<std::string> meldungen_;
};

}  // namespace tolven::relais
