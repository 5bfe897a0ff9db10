// Flags from the atlas the program carries: colours in the right places on both back ends, no
// colour of a neighbouring cell at any edge, and the atlas that cannot load.
#include "render/flag_atlas.h"
#include "render/tests/paint_fixture.h"

namespace ombrix::test {
namespace {

constexpr COLORREF kBg = RGB(128, 128, 128);
constexpr int kGermany = 83;
constexpr int kFrance = 76;
constexpr int kNepal = 155;  // the one flag that is not a rectangle

using Flags = PaintTest;

// The artwork's colours (flag-icons): Germany black, red, gold; France blue, white, red.

// Is c one of the colours, or (on Direct2D, where the flag has a hairline border of black at
// alpha 0.18) one of them darkened by it?
bool isOwnColour(COLORREF c, std::initializer_list<COLORREF> colours, bool border, int tolerance = 24) {
    for (COLORREF own : colours) {
        if (colourDistance(c, own) <= tolerance) return true;
        if (border && colourDistance(c, blend(own, RGB(0, 0, 0), 18)) <= tolerance) return true;
    }
    return false;
}

void drawOne(PaintTest& test, Painter& painter, Surface& s, int row, const RECT& box) {
    (void)test;
    s.clear(kBg);
    painter.beginPaint(s.dc(), s.rect(), POINT{0, 0});
    painter.background = kBg;
    painter.fillRect(s.rect(), kBg, 1);
    painter.drawFlag(row, box);
    painter.endPaint();
}

TEST_P(Flags, GermanyIsBlackRedGoldFromTheTop) {
    Surface s(80, 60);
    drawOne(*this, p(), s, kGermany, {8, 6, 72, 54});  // 64 x 48: the cell scaled by two
    s.savePng(picturePath("germany"));
    EXPECT_LE(colourDistance(s.pixel(40, 14), RGB(0, 0, 0)), 24);
    EXPECT_LE(colourDistance(s.pixel(40, 30), RGB(255, 0, 0)), 24);
    EXPECT_LE(colourDistance(s.pixel(40, 46), RGB(255, 204, 0)), 24);
    EXPECT_EQ(s.pixel(4, 30), kBg);  // nothing outside the rect
    EXPECT_EQ(s.pixel(74, 30), kBg);
}

TEST_P(Flags, FranceIsBlueWhiteRedFromTheLeft) {
    Surface s(40, 30);
    drawOne(*this, p(), s, kFrance, {0, 0, 40, 30});
    EXPECT_LE(colourDistance(s.pixel(5, 15), RGB(0, 0, 145)), 30);
    EXPECT_LE(colourDistance(s.pixel(20, 15), RGB(255, 255, 255)), 24);
    EXPECT_LE(colourDistance(s.pixel(35, 15), RGB(225, 0, 15)), 30);
    // Direct2D outlines the flag with a hairline of black at alpha 0.18 just inside the rect; GDI does not.
    const COLORREF edge = direct2D() ? blend(RGB(255, 255, 255), RGB(0, 0, 0), 18) : RGB(255, 255, 255);
    EXPECT_LE(colourDistance(s.pixel(20, 0), edge), 6);
    EXPECT_LE(colourDistance(s.pixel(20, 29), edge), 6);
}

TEST_P(Flags, NoNeighboursColourAtAnyEdge) {
    // Germany's neighbours in the atlas: Georgia (white, red) left, Ghana (red, gold, green)
    // right, Equatorial Guinea above, Honduras (blue, white) below. France's: Finland (white,
    // blue) left, French Guiana (green, gold) right. Enlarged, shrunk and at the UI's sizes.
    const COLORREF black = RGB(0, 0, 0), red = RGB(255, 0, 0), gold = RGB(255, 204, 0);
    const COLORREF blue = RGB(0, 0, 145), white = RGB(255, 255, 255), frRed = RGB(225, 0, 15);
    const RECT boxes[] = {{0, 0, 96, 72}, {0, 0, 64, 48}, {0, 0, 20, 15}, {0, 0, 14, 11}, {0, 0, 30, 30}};
    for (const RECT& box : boxes) {
        Surface s(box.right, box.bottom);
        const int w = box.right, h = box.bottom;
        drawOne(*this, p(), s, kGermany, box);
        for (int y = 0; y < h; ++y) {
            // Inside each band, away from the band boundaries, the edge columns keep the band's colour.
            const double band = 3.0 * (y + 0.5) / h;
            if (band - static_cast<int>(band) < 0.2 || band - static_cast<int>(band) > 0.8) continue;
            const COLORREF expected = band < 1 ? black : band < 2 ? red : gold;
            for (int x : {0, 1, w - 2, w - 1})
                EXPECT_TRUE(isOwnColour(s.pixel(x, y), {expected}, direct2D() && (x == 0 || x == w - 1)))
                    << "Germany " << w << "x" << h << " at " << x << "," << y << ": " << std::hex << s.pixel(x, y);
        }
        for (int x = 0; x < w; ++x) {
            for (int y : {0, 1, h - 2, h - 1})
                EXPECT_TRUE(isOwnColour(s.pixel(x, y), {black, red, gold, blend(black, red, 50), blend(red, gold, 50)},
                                 direct2D(), 120))
                    << "Germany " << w << "x" << h << " at " << x << "," << y << ": " << std::hex << s.pixel(x, y);
            // The top rows stay black and the bottom rows gold: no blue of Honduras, nothing from above.
            EXPECT_TRUE(isOwnColour(s.pixel(x, 0), {black}, direct2D()))
                << "Germany " << w << "x" << h << " top at " << x << ": " << std::hex << s.pixel(x, 0);
            EXPECT_TRUE(isOwnColour(s.pixel(x, h - 1), {gold}, direct2D()) || x == 0 || x == w - 1)
                << "Germany " << w << "x" << h << " bottom at " << x << ": " << std::hex << s.pixel(x, h - 1);
        }
        drawOne(*this, p(), s, kFrance, box);
        for (int y = 1; y < h - 1; ++y) {
            EXPECT_TRUE(isOwnColour(s.pixel(0, y), {blue}, direct2D(), 30))
                << "France " << w << "x" << h << " left at " << y << ": " << std::hex << s.pixel(0, y);
            EXPECT_TRUE(isOwnColour(s.pixel(w - 1, y), {frRed}, direct2D(), 30))
                << "France " << w << "x" << h << " right at " << y << ": " << std::hex << s.pixel(w - 1, y);
        }
        (void)white;
    }
}

TEST_P(Flags, LandsWhereTheOffsetSays) {
    // The window paint: client coordinates on a bitmap that starts at the update rectangle.
    Surface s(64, 48);
    s.clear(kBg);
    ASSERT_EQ(p().beginPaint(s.dc(), {100, 200, 164, 248}, POINT{100, 200}), direct2D());
    p().fillRect({100, 200, 164, 248}, kBg, 1);
    p().drawFlag(kGermany, {116, 212, 148, 236});
    p().endPaint();
    EXPECT_LE(colourDistance(s.pixel(32, 15), RGB(0, 0, 1)), 24);
    EXPECT_LE(colourDistance(s.pixel(32, 32), RGB(255, 204, 0)), 24);
    EXPECT_EQ(s.pixel(10, 24), kBg);
    EXPECT_EQ(s.pixel(50, 24), kBg);
}

TEST_P(Flags, RowsOutsideTheAtlasAndEmptyRectsDrawNothing) {
    Surface s(40, 30);
    for (int row : {-1, -1000, 256, 100000}) {
        drawOne(*this, p(), s, row, {0, 0, 40, 30});
        EXPECT_EQ(s.inkBounds(kBg, 0).right, 0) << "row " << row;
    }
    drawOne(*this, p(), s, kGermany, {30, 0, 10, 30});
    EXPECT_EQ(s.inkBounds(kBg, 0).right, 0);
    // A cell after the last country is transparent.
    if (!direct2D()) {
        drawOne(*this, p(), s, 249, {0, 0, 40, 30});
        EXPECT_EQ(s.inkBounds(kBg, 2).right, 0);
    }
}

TEST_P(Flags, AnAtlasThatCannotLoadIsTriedOnceAndDrawsNothing) {
    for (int resource : {298 /* missing */, 299 /* not a PNG */}) {
        Painter painter;
        if (!direct2D()) painter.ensureRenderer().d2dUnavailable = true;
        painter.ensureRenderer().flagResource = resource;
        Surface s(40, 30);
        for (int attempt = 0; attempt < 3; ++attempt) {
            drawOne(*this, painter, s, kGermany, {0, 0, 40, 30});
            EXPECT_EQ(s.inkBounds(kBg, 0).right, 0) << resource;
        }
        EXPECT_EQ(painter.ensureRenderer().counters.atlasLoads, 1) << resource;
        EXPECT_FALSE(painter.ensureRenderer().flags) << resource;
    }
}

TEST_P(Flags, AtlasSheet) {
    // Every row at the UI's 20 x 15, sixteen to a line.
    Surface s(16 * 24, 16 * 19);
    auto boxOf = [](int row) {
        const int x = (row % 16) * 24 + 2, y = (row / 16) * 19 + 2;
        return RECT{x, y, x + 20, y + 15};
    };
    begin(s, kBg);
    for (int row = 0; row < 256; ++row) p().drawFlag(row, boxOf(row));
    p().endPaint();
    EXPECT_TRUE(s.savePng(picturePath("flags")));

    // Each country's flag fills its cell and stays inside it (GDI+ under Wine may leave the first
    // column or line of a cell at a fractional scale); the cells after the last country stay empty.
    for (int row = 0; row < 256; ++row) {
        const RECT box = boxOf(row);
        const RECT ink = s.inkBounds(kBg, 0, {box.left - 2, box.top - 2, box.right + 2, box.bottom + 2});
        if (row < 249) {
            const RECT inner{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
            auto holds = [](const RECT& outer, const RECT& r) {
                return outer.left <= r.left && outer.top <= r.top && outer.right >= r.right && outer.bottom >= r.bottom;
            };
            EXPECT_TRUE(holds(box, ink) && (row == kNepal ? ink.left < ink.right : holds(ink, inner)))
                << "row " << row << ": ink " << ink.left << "," << ink.top << " to " << ink.right << "," << ink.bottom;
        } else if (!direct2D()) {
            EXPECT_EQ(s.inkBounds(kBg, 2, box).right, 0) << "row " << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Flags, testing::Values(Backend::Direct2D, Backend::Gdi), backendName);

}  // namespace
}  // namespace ombrix::test
