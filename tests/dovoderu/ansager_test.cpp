#include "dovoderu/ansager.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tolven::dovoderu {
namespace {

using namespace std::chrono_literals;

// At most one announcement a second; of those that come faster, the newest is spoken when the
// second is up and the ones it replaced never.
TEST(Ansager, HoechstensEineAnsageJeSekundeDieNeuesteGewinnt) {
    Ansager a;
    const Ansager::Zeit t0{};
    EXPECT_EQ(a.melden("verbunden", t0 + 10s), "verbunden");
    EXPECT_EQ(a.melden("DL1ABC kommt", t0 + 10s + 100ms), std::nullopt);
    EXPECT_EQ(a.melden("DL1ABC spricht", t0 + 10s + 300ms), std::nullopt);
    EXPECT_EQ(a.frist(), t0 + 11s);
    EXPECT_EQ(a.faellig(t0 + 10s + 999ms), std::nullopt);
    EXPECT_EQ(a.faellig(t0 + 11s), "DL1ABC spricht");
    EXPECT_EQ(a.frist(), std::nullopt);
    EXPECT_EQ(a.faellig(t0 + 15s), std::nullopt) << "spoken once";
    // The second after a spoken one counts from when it was spoken.
    EXPECT_EQ(a.melden("DL1ABC Ende", t0 + 11s + 500ms), std::nullopt);
    EXPECT_EQ(a.faellig(t0 + 12s), "DL1ABC Ende");
    EXPECT_EQ(a.melden("getrennt", t0 + 13s), "getrennt");
}

}  // namespace
}  // namespace tolven::dovoderu
