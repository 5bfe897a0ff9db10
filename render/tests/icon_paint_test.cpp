// The 68 icons drawn on both back ends: inside their box, centred, with the pen the size asks for,
// and a contact sheet at 16, 24 and 48 pixels on both card colours.
#include "render/tests/paint_fixture.h"

namespace ombrix::test {
namespace {

constexpr COLORREF kBg = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(20, 20, 120);

using Icons = PaintTest;

TEST_P(Icons, EveryIconDrawsInsideItsBox) {
    Surface s(88, 88);
    const RECT box{20, 20, 68, 68};
    for (int id = 1; id <= kIconCount; ++id) {
        begin(s, kBg);
        p().drawIcon(id, box, kInk, 2);
        p().endPaint();
        const RECT ink = s.inkBounds(kBg, 60);
        EXPECT_LT(ink.left, ink.right) << "icon " << id << " drew nothing";
        // A 2-unit stroke at scale 2 reaches 2 pixels past a path on the box's edge.
        EXPECT_GE(ink.left, box.left - 3) << "icon " << id;
        EXPECT_GE(ink.top, box.top - 3) << "icon " << id;
        EXPECT_LE(ink.right, box.right + 3) << "icon " << id;
        EXPECT_LE(ink.bottom, box.bottom + 3) << "icon " << id;
    }
}

TEST_P(Icons, OutOfRangeIdsDrawTheLastIconAndAWideBoxCentresIt) {
    Surface s(48, 24);
    auto draw = [&](int id, const RECT& box) {
        begin(s, kBg);
        p().drawIcon(id, box, kInk, 2);
        p().endPaint();
        return s.snapshot();
    };
    const auto last = draw(68, s.rect());
    EXPECT_EQ(draw(69, s.rect()), last);
    EXPECT_EQ(draw(-1, s.rect()), last);
    // 48 x 24: scale 1, 12 pixels free on either side.
    draw(59, s.rect());
    const RECT ink = s.inkBounds(kBg, 60);
    EXPECT_GE(ink.left, 12 + 3);
    EXPECT_LE(ink.right, 36 - 3);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 24, 1.0);
}

TEST_P(Icons, PenWidthFollowsTheScale) {
    // The plus sign's vertical bar, counted across at a third of its height.
    auto barWidth = [&](int size) {
        Surface s(size, size);
        begin(s, kBg);
        p().drawIcon(59, s.rect(), kInk, 2);
        p().endPaint();
        int dark = 0;
        for (int x = 0; x < size; ++x) dark += colourDistance(s.pixel(x, size * 8 / 24), kBg) > 100;
        return dark;
    };
    if (direct2D()) {
        EXPECT_NEAR(barWidth(48), 4, 1);
        EXPECT_NEAR(barWidth(12), 1, 1);
    } else {
        EXPECT_EQ(barWidth(12), 1);  // (int)max(0.5 x 2, 1)
        EXPECT_NEAR(barWidth(48), 4, 1);
    }
}

TEST_P(Icons, ContactSheet) {
    // Rows of 17 icons at 16, 24 and 48 pixels, on the light and on the dark card colour.
    const Palette light = makePalette(false), dark = makePalette(true);
    const int sizes[] = {16, 24, 48};
    Surface s(17 * 56, 8 * 56 * 2);
    auto boxOf = [&](int half, int id, int k) {
        const int size = sizes[k];
        const int x = ((id - 1) % 17) * 56 + (56 - size) / 2;
        const int y = half * s.height() / 2 + (id - 1) / 17 * 112 + (k == 2 ? 60 : 4 + k * 28);
        return RECT{x, y, x + size, y + size};
    };
    begin(s, light.cardBg);
    p().fillRect({0, s.height() / 2, s.width(), s.height()}, dark.cardBg, 1);
    for (int half = 0; half < 2; ++half) {
        const Palette& palette = half ? dark : light;
        for (int id = 1; id <= kIconCount; ++id) {
            for (int k = 0; k < 3; ++k) p().drawIcon(id, boxOf(half, id, k), palette.text, 2);
        }
    }
    p().endPaint();
    EXPECT_TRUE(s.savePng(picturePath("icons")));

    // Each icon in its place at each size, in the text colour of the card it is on.
    for (int half = 0; half < 2; ++half) {
        const Palette& palette = half ? dark : light;
        EXPECT_LE(colourDistance(s.pixel(0, half * s.height() / 2), palette.cardBg), 2) << "card " << half;
        for (int id = 1; id <= kIconCount; ++id) {
            LONG extent[3] = {};
            for (int k = 0; k < 3; ++k) {
                const RECT box = boxOf(half, id, k);
                // Neighbouring boxes are at least 4 pixels apart: a stroke may reach 2 past its box.
                const RECT area{box.left - 2, box.top - 2, box.right + 2, box.bottom + 2};
                const RECT ink = s.inkBounds(palette.cardBg, 60, area);
                ASSERT_LT(ink.left, ink.right) << "icon " << id << " at " << sizes[k] << " on card " << half;
                extent[k] = std::max(ink.right - ink.left, ink.bottom - ink.top);
                int closest = 255;
                for (LONG y = ink.top; y < ink.bottom; ++y) {
                    for (LONG x = ink.left; x < ink.right; ++x)
                        closest = std::min(closest, colourDistance(s.pixel(x, y), palette.text));
                }
                EXPECT_LE(closest, 40) << "icon " << id << " at " << sizes[k] << " on card " << half;
            }
            EXPECT_LT(extent[0], extent[1]) << "icon " << id;
            EXPECT_GE(extent[2], 2 * extent[0]) << "icon " << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Icons, testing::Values(Backend::Direct2D, Backend::Gdi), backendName);

}  // namespace
}  // namespace ombrix::test
