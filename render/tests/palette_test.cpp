/*
 * Checks colour mixing and the light and dark palettes against literal values. The literals are
 * COLORREFs, 0x00BBGGRR, so the light accent 0xF65D6D has red 0x6D and blue 0xF6.
 */
#include "render/palette.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(Blend, MixesPerChannelWithClampedPercent) {
    struct Case {
        COLORREF a, b;
        int percent;
        COLORREF expected;
    };
    // Channels round down: at 25 percent, red is 255 x 75 / 100 = 191.25, so 191, and green 63.75
    // becomes 63, not 64. Percentages outside 0 to 100 act as the nearer end.
    const Case cases[] = {
        {0x000000, 0xFFFFFF, 50, 0x7F7F7F},
        {0x102030, 0xF0E0D0, 0, 0x102030},
        {0x102030, 0xF0E0D0, 100, 0xF0E0D0},
        {0x102030, 0xF0E0D0, 150, 0xF0E0D0},
        {0x102030, 0xF0E0D0, -5, 0x102030},
        {0x0000FF, 0x00FF00, 25, RGB(191, 63, 0)},
        {0xFF000000u | 0x000010, 0x000010, 50, 0x000010},  // the high byte never survives
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blend(c.a, c.b, c.percent), c.expected) << std::hex << c.a << " " << c.b << " " << std::dec << c.percent;
    }
}

TEST(Palette, BothThemesHoldTheirColours) {
    const Palette light = makePalette(false);
    const Palette dark = makePalette(true);
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    EXPECT_EQ(light.windowBg, 0xFAF5F3u);
    EXPECT_EQ(light.accent, 0xF65D6Du);
    EXPECT_EQ(light.tone6, 0x8B7464u);
    EXPECT_EQ(dark.windowBg, 0x180E0Au);
    EXPECT_EQ(dark.danger, 0x7171F8u);
    EXPECT_EQ(dark.tone6, 0xB8A394u);
    // The theme's own coincidences.
    EXPECT_EQ(dark.tone4, dark.warning);
    // Compares the fields with each other, so changing one colour alone fails here.
    EXPECT_EQ(dark.sidebarBg, dark.inputBg);
    EXPECT_EQ(light.sidebarBg, 0xFFFFFFu);
    EXPECT_EQ(light.cardBg, 0xFFFFFFu);
    EXPECT_EQ(light.onAccent, 0xFFFFFFu);
    EXPECT_EQ(dark.onAccent, 0xFFFFFFu);
}

}  // namespace
}  // namespace ombrix
