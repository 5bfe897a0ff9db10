// The shape operations drawn by Wine's Direct2D and GDI into a memory bitmap, checked by pixel.
#include <cmath>
#include <limits>

#include "render/tests/paint_fixture.h"

namespace ombrix::test {
namespace {

constexpr COLORREF kBg = RGB(240, 240, 240);
constexpr COLORREF kInk = RGB(200, 30, 60);
const float kNan = std::numeric_limits<float>::quiet_NaN();

using Shapes = PaintTest;

TEST_P(Shapes, FillRectIsExact) {
    Surface s(64, 48);
    begin(s, kBg);
    p().fillRect({10, 10, 30, 20}, kInk, 1.0f);
    p().endPaint();
    EXPECT_EQ(s.pixel(10, 10), kInk);
    EXPECT_EQ(s.pixel(29, 19), kInk);
    EXPECT_EQ(s.pixel(9, 10), kBg);
    EXPECT_EQ(s.pixel(30, 10), kBg);
    EXPECT_EQ(s.pixel(10, 20), kBg);
}

TEST_P(Shapes, AlphaOverTheBackground) {
    struct Case {
        float alpha;
        COLORREF gdi;  // GDI paints the pre-mixed colour, exactly
    };
    const Case cases[] = {{0.5f, blend(kBg, kInk, 50)}, {0.999f, blend(kBg, kInk, 99)}, {1.0f, kInk},
                          {2.0f, kInk},                 {-1.0f, kBg},                   {kNan, kBg}};
    for (const Case& c : cases) {
        Surface s(16, 16);
        begin(s, kBg);
        p().fillRect({0, 0, 16, 16}, kInk, c.alpha);
        p().endPaint();
        // Direct2D blends by itself: the same colour within rounding.
        if (direct2D()) EXPECT_LE(colourDistance(s.pixel(8, 8), c.gdi), 2) << c.alpha;
        else EXPECT_EQ(s.pixel(8, 8), c.gdi) << c.alpha;
    }
}

TEST_P(Shapes, EmptyRectanglesAndNonPositiveRadiiDrawNothing) {
    Surface s(64, 64);
    begin(s, kBg);
    const auto before = s.snapshot();
    const RECT empties[] = {{10, 10, 10, 30}, {10, 10, 30, 10}, {30, 10, 10, 30}, {10, 30, 30, 10}};
    for (const RECT& r : empties) {
        p().fillRect(r, kInk, 1);
        p().fillRoundRect(r, 4, kInk, 1);
        p().strokeRoundRect(r, 4, kInk, 2, 1);
        p().fillRoundRectBordered(r, 4, kInk, kInk);
        p().fillRoundRectGradient(r, 4, kInk, kInk, true);
        p().dropShadow(r, 4, 3);
        p().drawIcon(1, r, kInk, 2);
        p().drawFlag(83, r);
        p().drawText(L"Ombrix", r, 3, kInk, 0);
        p().drawAreaChart({1, 2, 3}, 3, r, 3, kInk, 50, kBg);
    }
    for (float radius : {0.0f, -3.0f, kNan}) {
        p().fillCircle(30, 30, radius, kInk, 1);
        p().strokeCircle(30, 30, radius, 2, kInk, 1);
        p().radialGlow(30, 30, radius, kInk, 50, kBg);
        p().drawGradientArc(30, 30, radius, 3, 0, 180, kInk, kInk, 1);
    }
    p().drawGradientArc(30, 30, 10, 3, 0, 0.4f, kInk, kInk, 1);  // sweep below half a degree
    p().dropShadow({10, 10, 30, 30}, 4, 0);
    p().drawAreaChart({5}, 10, {0, 0, 64, 64}, 10, kInk, 50, kBg);      // one sample
    p().drawAreaChart({5, 6}, 10, {0, 0, 64, 64}, 0, kInk, 50, kBg);   // max 0
    p().drawIcon(0, {0, 0, 64, 64}, kInk, 2);
    p().drawText(L"", {0, 0, 64, 64}, 3, kInk, 0);
    p().endPaint();
    EXPECT_EQ(s.snapshot(), before);
}

TEST_P(Shapes, CirclesLinesAndRoundedRectangles) {
    Surface s(120, 80);
    begin(s, kBg);
    p().fillCircle(20, 20, 10, kInk, 1);
    p().strokeCircle(60, 20, 12, 2, kInk, 1);
    p().drawLine(10, 60, 50, 60, kInk, 4, 1);
    p().fillRoundRect({70, 40, 110, 76}, 10, kInk, 1);
    p().endPaint();
    EXPECT_EQ(s.pixel(20, 20), kInk);
    EXPECT_EQ(s.pixel(20, 14), kInk);
    EXPECT_EQ(s.pixel(20, 8), kBg);
    EXPECT_EQ(s.pixel(60, 20), kBg);  // a ring: empty inside
    EXPECT_LE(colourDistance(s.pixel(60, 8), kInk), 40);
    EXPECT_LE(colourDistance(s.pixel(71, 20), kInk), 40);
    EXPECT_EQ(s.pixel(30, 60), kInk);
    EXPECT_EQ(s.pixel(30, 55), kBg);
    EXPECT_EQ(s.pixel(90, 58), kInk);
    EXPECT_EQ(s.pixel(70, 40), kBg);  // the rounded corner is cut
    EXPECT_EQ(s.pixel(90, 40), kInk);
}

TEST_P(Shapes, BorderedAndGradientRoundedRectangles) {
    Surface s(100, 50);
    begin(s, kBg);
    p().fillRoundRectBordered({0, 0, 40, 40}, 6, RGB(255, 255, 255), RGB(0, 0, 255));
    p().fillRoundRectGradient({50, 0, 100, 40}, 6, RGB(0, 0, 0), RGB(200, 100, 50), true);
    p().endPaint();
    EXPECT_EQ(s.pixel(20, 20), RGB(255, 255, 255));
    EXPECT_LE(colourDistance(s.pixel(20, 0), RGB(0, 0, 255)), 40);
    if (direct2D()) {
        // Vertical: dark at the top, near the end colour at the bottom, the same along a row.
        EXPECT_LT(GetRValue(s.pixel(75, 2)), 40);
        EXPECT_GT(GetRValue(s.pixel(75, 37)), 170);
        EXPECT_EQ(s.pixel(60, 20), s.pixel(90, 20));
    } else {
        EXPECT_EQ(s.pixel(75, 20), RGB(100, 50, 25));  // the channel-wise average, rounded down
    }
}

TEST_P(Shapes, ShadowsAndGlowsOnlyOnDirect2D) {
    Surface s(80, 80);
    begin(s, kBg);
    const auto before = s.snapshot();
    p().dropShadow({20, 20, 60, 60}, 8, 6);
    p().radialGlow(40, 40, 20, kInk, 60, kBg);
    p().endPaint();
    if (direct2D()) {
        EXPECT_NE(s.snapshot(), before);
        EXPECT_LE(colourDistance(s.pixel(40, 40), blend(kBg, kInk, 60)), 3);  // the glow's centre
        EXPECT_LT(GetGValue(s.pixel(40, 64)), GetGValue(kBg));                 // the shadow below the card
    } else {
        EXPECT_EQ(s.snapshot(), before);
    }
}

TEST_P(Shapes, GradientArcRunsClockwiseFromTheStart) {
    Surface s(100, 100);
    begin(s, kBg);
    // From twelve o'clock over a quarter: the top and the right ends are drawn, the left is not.
    p().drawGradientArc(50, 50, 30, 4, -90, 90, RGB(0, 0, 255), RGB(0, 0, 255), 1);
    p().endPaint();
    s.savePng(picturePath("arc"));
    EXPECT_LE(colourDistance(s.pixel(50, 20), RGB(0, 0, 255)), 60);
    EXPECT_LE(colourDistance(s.pixel(80, 47), RGB(0, 0, 255)), 60);
    EXPECT_LE(colourDistance(s.pixel(71, 29), RGB(0, 0, 255)), 60);
    EXPECT_EQ(s.pixel(20, 50), kBg);
    EXPECT_EQ(s.pixel(50, 80), kBg);
}

TEST_P(Shapes, AreaChartSitsRightAligned) {
    Surface s(200, 60);
    begin(s, kBg);
    // Three samples in 90 slots of a 178-pixel chart: only the right-most 4 pixels are covered.
    p().drawAreaChart({10, 10, 10}, 90, {20, 10, 198, 50}, 20, kInk, 50, kBg);
    p().endPaint();
    EXPECT_EQ(s.pixel(100, 30), kBg);
    EXPECT_EQ(s.pixel(150, 45), kBg);
    EXPECT_LE(colourDistance(s.pixel(196, 30), kInk), 60);  // the line at half height
    if (direct2D()) EXPECT_NE(s.pixel(196, 45), kBg);       // the area under it
    else EXPECT_EQ(s.pixel(196, 45), kBg);                  // GDI draws the line only
}

TEST_P(Shapes, OffsetMovesLogicalCoordinatesOntoTheBitmap) {
    // The window paint: a bitmap the size of the update rectangle, drawn in client coordinates.
    Surface s(50, 50);
    s.clear(kBg);
    ASSERT_EQ(p().beginPaint(s.dc(), {100, 200, 150, 250}, POINT{100, 200}), direct2D());
    p().background = kBg;
    p().fillRect({100, 200, 150, 250}, kBg, 1);
    p().fillRect({110, 210, 120, 220}, kInk, 1);
    p().endPaint();
    EXPECT_EQ(s.pixel(10, 10), kInk);
    EXPECT_EQ(s.pixel(19, 19), kInk);
    EXPECT_EQ(s.pixel(20, 20), kBg);
    POINT origin{};
    GetViewportOrgEx(s.dc(), &origin);
    EXPECT_EQ(origin.x, 0);  // put back by endPaint
    EXPECT_EQ(origin.y, 0);
}

TEST_P(Shapes, BadInputDrawsNothingOrStaysInBounds) {
    Surface s(40, 40);
    // No DC: a paint that draws nothing, and no crash.
    EXPECT_FALSE(p().beginPaint(nullptr, s.rect(), POINT{0, 0}));
    p().fillRect({0, 0, 40, 40}, kInk, 1);
    p().drawText(L"x", {0, 0, 40, 40}, 3, kInk, 0);
    p().endPaint();
    p().endPaint();  // without a paint: harmless
    begin(s, kBg);
    const auto before = s.snapshot();
    p().fillCircle(kNan, 20, 5, kInk, 1);
    p().drawLine(kNan, 0, 10, 10, kInk, 2, 1);
    p().drawLine(0, 0, 10, 10, kInk, kNan, 1);
    p().strokeCircle(20, 20, 5, std::numeric_limits<float>::infinity(), kInk, 1);
    p().drawGradientArc(20, 20, 10, 2, 0, kNan, kInk, kInk, 1);
    p().fillRoundRect({0, 0, 40, 40}, kNan, kInk, 1);
    p().drawIcon(5, {0, 0, 40, 40}, kInk, kNan);
    EXPECT_EQ(s.snapshot(), before);
    // Huge coordinates are clamped: the whole surface is covered, nothing breaks.
    p().fillRect({LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX}, kInk, 1);
    p().fillCircle(20, 20, 1e30f, kInk, 1);
    p().drawLine(-1e30f, 20, 1e30f, 20, kInk, 2, 1);
    p().drawGradientArc(20, 20, 10, 2, 0, 1e30f, kInk, kInk, 1);
    p().drawIcon(1000, {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX}, kInk, 2);
    p().endPaint();
    EXPECT_EQ(s.pixel(20, 20), kInk);
    EXPECT_EQ(s.pixel(0, 39), kInk);
}

INSTANTIATE_TEST_SUITE_P(Backends, Shapes, testing::Values(Backend::Direct2D, Backend::Gdi), backendName);

// Direct2D's own life: the environment switch, device loss, and the caches.
class Direct2DLife : public PaintTest {};

TEST_P(Direct2DLife, DeviceLossIsFollowedByAWorkingPaint) {
    Surface s(20, 20);
    begin(s, kBg);
    p().fillRect({0, 0, 20, 20}, kInk, 1);
    p().endPaint();
    ASSERT_TRUE(renderer().renderTarget);
    // What endPaint does when EndDraw reports D2DERR_RECREATE_TARGET.
    renderer().discardDeviceResources();
    EXPECT_FALSE(renderer().renderTarget);
    EXPECT_TRUE(renderer().brushes.empty());
    begin(s, kBg);
    p().fillRect({0, 0, 20, 20}, RGB(0, 128, 0), 1);
    p().endPaint();
    EXPECT_EQ(s.pixel(10, 10), RGB(0, 128, 0));
    EXPECT_EQ(renderer().counters.renderTargets, 2);
}

TEST_P(Direct2DLife, BrushesAreSharedPerColourAndAlphaByte) {
    Surface s(4, 4);
    begin(s, kBg);
    Renderer& r = renderer();
    EXPECT_EQ(r.solidBrush(kInk, 0.5f), r.solidBrush(kInk, 0.502f));
    EXPECT_EQ(r.solidBrush(kInk, 2.0f), r.solidBrush(kInk, 1.0f));
    EXPECT_NE(r.solidBrush(kInk, 0.5f), r.solidBrush(kInk, 0.51f));
    EXPECT_EQ(brushKey(kInk, 0.5f), (std::uint64_t{128} << 32) | kInk);
    p().endPaint();
}

INSTANTIATE_TEST_SUITE_P(Backends, Direct2DLife, testing::Values(Backend::Direct2D), backendName);

TEST(BackEndChoice, EnvironmentSwitchTurnsDirect2DOffForTheRun) {
    if (!noD2dRun()) GTEST_SKIP() << "runs where OMBRIX_NO_D2D is set";
    Painter painter;
    Surface s(8, 8);
    for (int paint = 0; paint < 2; ++paint) {
        EXPECT_FALSE(painter.beginPaint(s.dc(), s.rect(), POINT{0, 0}));
        painter.endPaint();
    }
    EXPECT_TRUE(painter.ensureRenderer().d2dUnavailable);
    EXPECT_FALSE(painter.ensureRenderer().d2dFactory);
}

TEST(BackEndChoice, AnEmptyClipPaintsWithGdi) {
    Painter painter;
    Surface s(8, 8);
    EXPECT_FALSE(painter.beginPaint(s.dc(), RECT{4, 4, 4, 8}, POINT{0, 0}));
    painter.endPaint();
}

}  // namespace
}  // namespace ombrix::test
