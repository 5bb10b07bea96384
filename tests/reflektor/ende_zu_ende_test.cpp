// Two station engines, and one engine on the echo channel, through the reflector.

#include "netz_hilfen.hpp"

#include "sprechstelle/pruefgeraete.hpp"
#include "sprechstelle/sprechstelle.hpp"
#include "sprechstelle/sprechstelle_innen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolven::reflektor::pruefung {
namespace {

using ::testing::StartsWith;
using tolven::pruefung::als_proben;
using tolven::pruefung::Mitschnitt;
using tolven::pruefung::nummernrahmen;
using tolven::pruefung::Signalquelle;
using tolven::pruefung::still;
using tolven::sprechstelle::detail::Innen;

// The frames heard that are not silence, and whether they are consecutive frames of the
// numbered test signal, byte for byte.
struct Gehoert {
    // rahmen counts the unbroken run of numbered frames that starts at the first frame that is not
    // silence.
    std::size_t rahmen = 0;
    bool folgen_lueckenlos = true;
};

// Silent frames are skipped. The first frame heard fixes the start index: its first sample minus
// 1000. For example, 1037 gives 37. Each later frame must equal nummernrahmen(37),
// nummernrahmen(38) and so on. The first frame that differs, such as a beep, ends the count.
Gehoert pruefen(const Mitschnitt& ohr) {
    Gehoert g;
    std::int64_t erster = -1;
    for (const auto& r : ohr.rahmen()) {
        if (still(r)) continue;
        // Voice first, then the roger beep: the beep frames are no numbered frames.
        if (erster < 0) erster = als_proben(r)[0] - 1000;
        if (r != nummernrahmen(erster + static_cast<std::int64_t>(g.rahmen))) break;
        ++g.rahmen;
    }
    return g;
}

class EndeZuEnde : public ::testing::Test {
protected:
    // The channel number and call sign go to the reflector run by the test. The helper waits until
    // the reflector's station count has risen by exactly one.
    void verbinden(sprechstelle::Sprechstelle& s, const std::string& ruf, int kanal) {
        const std::size_t vorher = dienst_.stationen();
        s.verbinden("127.0.0.1", dienst_.port(), ruf, kanal, "pcm", "default", "default", true);
        ASSERT_TRUE(warten_bis([&] { return dienst_.stationen() == vorher + 1; }));
    }

    // Holds the key for about a second of microphone frames.
    void eine_sekunde(sprechstelle::Sprechstelle& s, const Signalquelle& mikro) {
        // Waits for two delivered frames so the microphone source is running before the key goes
        // down.
        ASSERT_TRUE(warten_bis([&] { return mikro.geliefert() >= 2; }));
        const std::int64_t bei_druck = mikro.geliefert();
        s.taste(true);
        // The key is released once 50 more frames have been delivered, counted from the press.
        ASSERT_TRUE(warten_bis([&] { return mikro.geliefert() >= bei_druck + 50; }));
        s.taste(false);
    }

    Laufender dienst_;
    sprechstelle::Sprechstelle a_;
    sprechstelle::Sprechstelle b_;
};

TEST_F(EndeZuEnde, TwoEnginesTalkThroughTheReflector) {
    verbinden(a_, "ALPHA", 7);
    verbinden(b_, "BRAVO", 7);
    auto mikro_a = std::make_shared<Signalquelle>(nummernrahmen);
    auto ohr_a = std::make_shared<Mitschnitt>();
    auto ohr_b = std::make_shared<Mitschnitt>();
    Innen::aufnahme(a_).setzen(mikro_a);
    Innen::wiedergabe(a_).setzen(ohr_a);
    Innen::wiedergabe(b_).setzen(ohr_b);
    // B has signed on only after A, yet ALPHA must still come first in B's list, with the kind
    // text "Desktop".
    ASSERT_TRUE(warten_bis([&] { return b_.zustand().teilnehmer.size() == 2; }));
    EXPECT_EQ(b_.zustand().teilnehmer[0], std::make_pair(std::string("ALPHA"), std::string("Desktop")));

    eine_sekunde(a_, *mikro_a);
    // The reflector logs a "Durchgang ALPHA" line, which shows the transmission has ended on its
    // side.
    ASSERT_TRUE(warten_bis([&] {
        const auto z = dienst_.zeilen();
        return std::any_of(z.begin(), z.end(), [](auto& l) { return l.starts_with("Durchgang ALPHA"); });
    }));
    // Of the 50 or more frames sent, B must hear at least 48 in unbroken order.
    ASSERT_TRUE(warten_bis([&] { return pruefen(*ohr_b).rahmen >= 48; }, 5000ms));
    EXPECT_THAT(dienst_.zeilen().back(), StartsWith("Durchgang ALPHA auf Kanal 7, PCM16, "));
    const auto bei_a = ohr_a->rahmen();
    // On an ordinary channel the reflector must send the speaker nothing but silence.
    EXPECT_TRUE(std::all_of(bei_a.begin(), bei_a.end(), still)) << "the speaker heard something";
}

TEST_F(EndeZuEnde, TheEchoChannelAnswersTheSpeaker) {
    // Channel 255 is the echo channel here: both stations use it, but only the speaker should hear
    // anything.
    verbinden(a_, "ALPHA", 255);
    verbinden(b_, "BRAVO", 255);
    auto mikro_a = std::make_shared<Signalquelle>(nummernrahmen);
    auto ohr_a = std::make_shared<Mitschnitt>();
    auto ohr_b = std::make_shared<Mitschnitt>();
    Innen::aufnahme(a_).setzen(mikro_a);
    Innen::wiedergabe(a_).setzen(ohr_a);
    Innen::wiedergabe(b_).setzen(ohr_b);

    eine_sekunde(a_, *mikro_a);
    // The wait is longer than in the test above because the echo comes back only after the
    // recording.
    ASSERT_TRUE(warten_bis([&] { return pruefen(*ohr_a).rahmen >= 48; }, 6000ms));
    // B shares channel 255 but must hear no numbered frame at all.
    EXPECT_EQ(pruefen(*ohr_b).rahmen, 0u);
    EXPECT_THAT(dienst_.zeilen().back(), StartsWith("Durchgang ALPHA auf Kanal 255, PCM16, "));
}

}  // namespace
}  // namespace tolven::reflektor::pruefung
