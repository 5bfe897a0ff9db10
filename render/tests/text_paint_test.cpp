// Text on both back ends: the 13 roles at two DPIs, the fallbacks, every flag, the measurers,
// and the fonts and ellipsis signs across DPI changes.
#include "render/fonts.h"
#include "render/tests/paint_fixture.h"

namespace ombrix::test {
namespace {

constexpr COLORREF kBg = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(0, 0, 0);

using Text = PaintTest;

// Draws one text and answers where its ink went.
RECT inkOf(PaintTest& test, Painter& painter, const std::wstring& text, const RECT& box, int role, unsigned flags,
           Surface& s) {
    s.clear(kBg);
    painter.beginPaint(s.dc(), s.rect(), POINT{0, 0});
    painter.background = kBg;
    painter.fillRect(s.rect(), kBg, 1);
    painter.drawText(text, box, role, kInk, flags);
    painter.endPaint();
    (void)test;
    return s.inkBounds(kBg);
}

TEST_P(Text, RolesMeasureByTheirSizeAt96And144Dpi) {
    const std::wstring sample = L"Ombrix relay";
    int previous96[13] = {};
    for (int role = 0; role < kFontRoleCount; ++role) {
        p().setDpi(96);
        const int w96 = p().textWidth(sample, role);
        const int h96 = p().textHeight(sample, role, 1000);
        p().setDpi(144);
        const int w144 = p().textWidth(sample, role);
        const int h144 = p().textHeight(sample, role, 1000);
        previous96[role] = w96;
        EXPECT_GT(w96, 30) << "role " << role;
        EXPECT_NEAR(static_cast<double>(w144) / w96, 1.5, 0.15) << "role " << role;
        EXPECT_NEAR(static_cast<double>(h144) / h96, 1.5, 0.2) << "role " << role;
        EXPECT_GE(h96, -gdiFontHeight(role, 96)) << "role " << role;
    }
    // Larger sizes measure wider: 8 pt < 9.5 pt < 12 pt < 15 pt < 21 pt; bold 16 pt over 15 pt.
    for (auto [small, large] : {std::pair{0, 3}, {3, 6}, {6, 7}, {7, 8}, {10, 9}, {1, 5}})
        EXPECT_LT(previous96[small], previous96[large]) << small << " < " << large;
    // Any other role is role 3.
    p().setDpi(96);
    EXPECT_EQ(p().textWidth(sample, 13), p().textWidth(sample, 3));
    EXPECT_EQ(p().textWidth(sample, -1), p().textWidth(sample, 3));
}

TEST_P(Text, MeasurersEdgeCases) {
    EXPECT_EQ(p().textWidth(L"", 3), 0);
    EXPECT_EQ(p().textHeight(L"", 3, 100), 0);
    EXPECT_EQ(p().textHeight(L"word", 3, 0), 0);
    EXPECT_EQ(p().textHeight(L"word", 3, -5), 0);
    const std::wstring longText = L"the quick brown fox jumps over the lazy dog again and again";
    const int oneLine = p().textHeight(longText, 3, 10000);
    EXPECT_GE(p().textHeight(longText, 3, 80), 3 * oneLine);  // wrapped at words
    // Trailing blanks count.
    if (direct2D()) {
        EXPECT_GT(p().textWidth(L"relay ", 3), p().textWidth(L"relay", 3));
    }
    // An ampersand is a character, never a prefix.
    EXPECT_GT(p().textWidth(L"A&B", 3), p().textWidth(L"AB", 3));
}

TEST_P(Text, FlagsPlaceTheText) {
    Surface s(300, 120);
    const RECT box{10, 10, 290, 110};
    const RECT left = inkOf(*this, p(), L"Relay", box, 5, 0, s);
    const RECT centre = inkOf(*this, p(), L"Relay", box, 5, TextFlag::Center, s);
    const RECT right = inkOf(*this, p(), L"Relay", box, 5, TextFlag::Right, s);
    const RECT both = inkOf(*this, p(), L"Relay", box, 5, TextFlag::Right | TextFlag::Center, s);
    const RECT vcentre = inkOf(*this, p(), L"Relay", box, 5, TextFlag::VCenter, s);
    const RECT bottom = inkOf(*this, p(), L"Relay", box, 5, TextFlag::Bottom, s);
    EXPECT_LE(left.left, 14);
    EXPECT_LE(left.top, 20);
    EXPECT_NEAR((centre.left + centre.right) / 2.0, 150, 4);
    EXPECT_GE(right.right, 284);
    EXPECT_LE(right.right, 290);
    EXPECT_EQ(both.left, centre.left);  // Right is ignored with Center
    EXPECT_NEAR((vcentre.top + vcentre.bottom) / 2.0, 60, 6);
    EXPECT_GE(bottom.bottom, 100);
    EXPECT_LE(bottom.bottom, 110);
    // Wrap with VCenter: centred on Direct2D, from the top on GDI.
    const std::wstring words = L"one two three four five six seven eight nine ten";
    const RECT wrapped = inkOf(*this, p(), words, {10, 10, 110, 110}, 3, TextFlag::Wrap | TextFlag::VCenter, s);
    EXPECT_GT(wrapped.bottom - wrapped.top, 2 * p().textHeight(L"one", 3, 100));
    if (direct2D()) EXPECT_GT(wrapped.top, 14);
    else EXPECT_LE(wrapped.top, 14);
    // Without Wrap the text stays on one line, clipped to the rectangle.
    const RECT single = inkOf(*this, p(), words, {10, 10, 110, 110}, 3, 0, s);
    EXPECT_LT(single.bottom - single.top, p().textHeight(L"one", 3, 100) + 2);
    EXPECT_LE(single.right, 110);
    s.savePng(picturePath("text-flags"));
}

TEST_P(Text, EllipsisEndsATextThatDoesNotFit) {
    Surface s(200, 60);
    const std::wstring words = L"Connecting through a very long list of relays";
    const RECT box{10, 10, 110, 40};
    const RECT cut = inkOf(*this, p(), words, box, 3, TextFlag::Ellipsis | TextFlag::VCenter, s);
    const auto withEllipsis = s.snapshot();
    const RECT clipped = inkOf(*this, p(), words, box, 3, TextFlag::VCenter, s);
    EXPECT_NE(s.snapshot(), withEllipsis);  // the end differs: an ellipsis sign instead of a cut glyph
    EXPECT_LE(cut.right, 110);
    EXPECT_LE(clipped.right, 110);
    // Wrapped and too tall: cut at a word, still inside the rectangle.
    const RECT tall = inkOf(*this, p(), words + L" " + words, {10, 10, 110, 40}, 3, TextFlag::Wrap | TextFlag::Ellipsis, s);
    EXPECT_LE(tall.bottom, 40);
    EXPECT_LE(tall.right, 110);
    s.savePng(picturePath("text-wrapped-ellipsis"));
    inkOf(*this, p(), words, box, 3, TextFlag::Ellipsis | TextFlag::VCenter, s);
    s.savePng(picturePath("text-ellipsis"));
}

TEST_P(Text, WrappedTextThatDoesNotFitKeepsWholeLinesAndEndsInAnEllipsis) {
    Surface s(200, 200);
    const std::wstring words = L"Only the copy installed in Program Files can start as administrator. Install Ombrix with "
                               L"its setup.";
    // The height of one line: four words wrapped one per line.
    const int line = (p().textHeight(L"Ag Ag Ag Ag", 1, 1) + 3) / 4;
    ASSERT_GT(line, 8);
    const unsigned flags = TextFlag::Wrap | TextFlag::Ellipsis;
    auto band = [&](int top, int bottom) {  // the pixels of whole rows of the surface
        std::vector<COLORREF> rows;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < s.width(); ++x) rows.push_back(s.pixel(x, y));
        return rows;
    };
    const RECT all = inkOf(*this, p(), words, {10, 10, 150, 190}, 1, flags, s);
    ASSERT_GT(all.bottom, 10 + 3 * line);  // four lines or more
    const auto whole1 = band(10, 10 + line), whole2 = band(10 + line, 10 + 2 * line);
    struct Case {
        int height;  // of the box, in tenths of a line
        int lines;   // that fit whole
    };
    for (Case c : {Case{11, 1}, Case{16, 1}, Case{25, 2}, Case{28, 2}}) {
        SCOPED_TRACE(c.height);
        const RECT ink = inkOf(*this, p(), words, {10, 10, 150, 10 + line * c.height / 10}, 1, flags, s);
        // Nothing of a line that does not fit whole; the last line that fits ends otherwise.
        EXPECT_LE(ink.bottom, 10 + c.lines * line + 1);
        EXPECT_GT(ink.bottom, 10 + (c.lines - 1) * line);
        if (c.lines == 2) {
            EXPECT_EQ(band(10, 10 + line), whole1);
        }
        EXPECT_NE(band(10 + (c.lines - 1) * line, 10 + c.lines * line), c.lines == 1 ? whole1 : whole2);
    }
    s.savePng(picturePath("text-wrapped-whole-lines"));
    // A text that fits is drawn as it is, with or without the ellipsis bit.
    inkOf(*this, p(), words, {10, 10, 150, 190}, 1, TextFlag::Wrap, s);
    EXPECT_EQ(band(10, 10 + line), whole1);
    EXPECT_EQ(band(10 + line, 10 + 2 * line), whole2);
}

TEST_P(Text, AmpersandIsDrawnAsItself) {
    Surface s(200, 40);
    const RECT withAmp = inkOf(*this, p(), L"Tor & relays", {0, 0, 200, 40}, 3, 0, s);
    const RECT without = inkOf(*this, p(), L"Tor  relays", {0, 0, 200, 40}, 3, 0, s);
    EXPECT_GT(withAmp.right, without.right);
    const RECT single = inkOf(*this, p(), L"&", {0, 0, 200, 40}, 3, 0, s);
    EXPECT_GT(single.right, single.left);
}

TEST_P(Text, SheetOfRolesAt96And144Dpi) {
    // One line per role, at 96 DPI on the left and 144 DPI on the right, to look at.
    Surface s(820, 13 * 40 + 10);
    begin(s, kBg);
    for (int half = 0; half < 2; ++half) {
        p().setDpi(half ? 144 : 96);
        for (int role = 0; role < kFontRoleCount; ++role) {
            const RECT box{10 + half * 330, 6 + role * 40, 10 + half * 330 + (half ? 480 : 320), 6 + role * 40 + 38};
            p().drawText(L"Role " + std::to_wstring(role) + L": Tor & relays \u00e9\u00e8 0123", box, role, kInk,
                         TextFlag::VCenter | TextFlag::Ellipsis);
        }
    }
    p().endPaint();
    EXPECT_TRUE(s.savePng(picturePath("text-roles")));
}

INSTANTIATE_TEST_SUITE_P(Backends, Text, testing::Values(Backend::Direct2D, Backend::Gdi), backendName);

using Fonts = PaintTest;

TEST_P(Fonts, GdiFontsKeepTheirRoleAndOutliveOneDpiChange) {
    p().setDpi(96);
    HFONT at96 = p().gdiFont(3);
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(at96, sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, -13);
    EXPECT_EQ(font.lfWeight, 400);
    EXPECT_STREQ(font.lfFaceName, L"Segoe UI");
    EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(p().gdiFont(3), at96);  // cached
    ASSERT_NE(GetObjectW(p().gdiFont(11), sizeof font, &font), 0);
    EXPECT_STREQ(font.lfFaceName, L"Consolas");
    ASSERT_NE(GetObjectW(p().gdiFont(8), sizeof font, &font), 0);
    EXPECT_EQ(font.lfWeight, 700);
    ASSERT_NE(GetObjectW(p().gdiFont(5), sizeof font, &font), 0);
    EXPECT_EQ(font.lfWeight, 600);

    // The same DPI again keeps everything.
    p().setDpi(96);
    EXPECT_EQ(p().gdiFont(3), at96);
    // A new DPI: new fonts, while controls may still hold the old ones until they get the new.
    p().setDpi(144);
    HFONT at144 = p().gdiFont(3);
    EXPECT_NE(at144, at96);
    ASSERT_NE(GetObjectW(at144, sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, -19);
    EXPECT_NE(GetObjectW(at96, sizeof font, &font), 0) << "a font a control may hold was deleted";
    // One change later the first generation goes; the fonts handed out since stay valid.
    p().setDpi(96);
    EXPECT_EQ(GetObjectW(at96, sizeof font, &font), 0);
    EXPECT_NE(GetObjectW(at144, sizeof font, &font), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, Fonts, testing::Values(Backend::Direct2D, Backend::Gdi), backendName);

using DirectWriteFonts = PaintTest;

TEST_P(DirectWriteFonts, FamiliesFallBackWhereThePreferredAreMissing) {
    Renderer& r = renderer();
    ASSERT_TRUE(r.ensureD2D());
    ASSERT_TRUE(r.textFormat(0, 96));
    ASSERT_TRUE(r.textFormat(6, 96));
    ASSERT_TRUE(r.textFormat(11, 96));
    // Wine's prefix has none of the preferred families.
    EXPECT_EQ(r.familyNames[kTextFamily], L"Segoe UI");
    EXPECT_EQ(r.familyNames[kDisplayFamily], L"Segoe UI");
    EXPECT_EQ(r.familyNames[kMonoFamily], L"Consolas");
    EXPECT_FLOAT_EQ(r.textFormat(3, 96)->GetFontSize(), 9.5f * 96 / 72);
    EXPECT_EQ(r.textFormat(9, 96)->GetFontWeight(), DWRITE_FONT_WEIGHT_BOLD);
}

TEST_P(DirectWriteFonts, EveryRoleHasItsOwnEllipsisSignMadeAgainAfterADpiChange) {
    Renderer& r = renderer();
    ASSERT_TRUE(r.ensureD2D());
    auto signWidth = [&](int role) {
        r.textFormat(role, p().currentDpi());
        IDWriteInlineObject* sign = r.ellipsisSign(role);
        DWRITE_INLINE_OBJECT_METRICS metrics{};
        return sign && SUCCEEDED(sign->GetMetrics(&metrics)) ? metrics.width : -1.0f;
    };
    p().setDpi(96);
    const float small = signWidth(1), large = signWidth(9);
    EXPECT_GT(small, 0);
    EXPECT_GT(large, small * 1.8f);  // 21 pt against 8.5 pt
    EXPECT_NE(r.ellipsisSign(1), r.ellipsisSign(9));
    p().setDpi(144);
    EXPECT_EQ(r.ellipsisSign(1), nullptr);  // released with the formats
    EXPECT_NEAR(signWidth(1), small * 1.5f, small * 0.2f);
}

INSTANTIATE_TEST_SUITE_P(Backends, DirectWriteFonts, testing::Values(Backend::Direct2D), backendName);

}  // namespace
}  // namespace ombrix::test
