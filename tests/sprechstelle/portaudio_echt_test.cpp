// The seam's real side, with the PortAudio library of this machine.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "portaudio/portaudio_attrappe.hpp"
#include "sprechstelle/ton_portaudio.hpp"

namespace tolven::sprechstelle::portaudio {
namespace {

TEST(PortAudioBibliothek, InitialisesAndListsDevicesThatLeadBackToThemselves) {
    Naht& pa = system_naht();
    ASSERT_EQ(pa.bereit(), KEIN_FEHLER) << pa.fehlertext(pa.bereit());
    for (bool aufnehmen : {true, false}) {
        const auto liste = geraete(aufnehmen, pa, System::windows);
        ASSERT_FALSE(liste.empty());
        EXPECT_EQ(liste.front(), (std::pair<std::string, std::string>("default", "System-Standard")));
        // Without a sound card that is all; on a machine with one, every entry names a device
        // of that direction under its own index.
        for (std::size_t i = 1; i < liste.size(); ++i) {
            const auto& [label, beschreibung] = liste[i];
            const auto nr = _index(label, pa);
            ASSERT_TRUE(nr) << label;
            const auto info = pa.geraet_info(*nr);
            ASSERT_TRUE(info) << label;
            EXPECT_EQ(info->name.value_or("Geraet " + std::to_string(*nr)), beschreibung);
            EXPECT_GT(aufnehmen ? info->eingaenge : info->ausgaenge, 0) << label;
            EXPECT_TRUE(std::regex_match(label, std::regex(std::to_string(*nr) + ": .+"))) << label;
        }
    }
}

TEST(PortAudioBibliothek, AnIndexThatNamesNoDeviceFailsWithPortAudiosText) {
    const std::string label = std::to_string(system_naht().geraete_zahl() + 5) + ": weg";
    try {
        Aufnahme mikro(label);
        FAIL() << "opened";
    } catch (const Tonfehler& e) {
        EXPECT_EQ(std::string(e.what()), "Aufnahme auf '" + label + "': Invalid device");
    }
    try {
        Wiedergabe lautsprecher(label);
        FAIL() << "opened";
    } catch (const Tonfehler& e) {
        EXPECT_EQ(std::string(e.what()), "Wiedergabe auf '" + label + "': Invalid device");
    }
}

// The stand-in speaks with the library's own words.
TEST(PortAudioBibliothek, TheStandInsErrorTextsAreTheLibrarys) {
    hilfen::PortAudioAttrappe attrappe;
    for (int code : {KEIN_FEHLER, UNGUELTIGES_GERAET, EINGANG_UEBERLAUF, AUSGANG_UNTERLAUF, hilfen::PA_NICHT_BEREIT,
                     hilfen::PA_KANALZAHL, hilfen::PA_GERAET_BELEGT, hilfen::PA_ANGEHALTEN}) {
        EXPECT_EQ(attrappe.fehlertext(code), system_naht().fehlertext(code)) << code;
    }
}

}  // namespace
}  // namespace tolven::sprechstelle::portaudio
