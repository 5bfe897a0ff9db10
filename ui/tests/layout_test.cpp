// The layout as a pure function of the client size, the DPI and a few measured texts.
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

// Lays out windows of chosen sizes and compares the result with numbers worked out by hand. The
// layoutAt helper scales a DIP size to pixels and calls computeLayout, and the lookups then find a
// control by id or label. Two units meet here: placements are in DIP, while the rectangles in
// `rects` are device pixels, so expectations for the latter go through MulDiv unless the test runs
// at 96 DPI. The last test turns single placements into the pixel rectangles of edit controls.
const ControlPlacement& placed(const Layout& layout, int id) {
    for (const ControlPlacement& p : layout.placements)
        if (p.id == id) return p;
    // Static, because a reference to it is returned. ADD_FAILURE does not stop the test, so the
    // caller goes on with this placeholder.
    static const ControlPlacement none{-1};
    ADD_FAILURE() << "control " << id << " was not placed";
    return none;
}

// Labels can be null, and comparing a std::string with a null pointer is undefined, so the pointer
// is tested first.
const ControlPlacement& placedLabel(const Layout& layout, const std::string& key) {
    for (const ControlPlacement& p : layout.placements)
        if (p.label && key == p.label) return p;
    static const ControlPlacement none{-1};
    ADD_FAILURE() << "label " << key << " was not placed";
    return none;
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// MulDiv rounds to nearest, so odd sizes survive the round trip: 1059 DIP at 144 DPI is 1588.5,
// becomes 1589 pixels, and converts back to 1059. Text measurements not set here keep the defaults
// of LayoutInput.
Layout layoutAt(int dipWidth, int dipHeight, int dpi, int intervalItems = 5) {
    LayoutInput in;
    in.dpi = dpi;
    in.clientWidthPx = MulDiv(dipWidth, dpi, 96);
    in.clientHeightPx = MulDiv(dipHeight, dpi, 96);
    in.intervalItems = intervalItems;
    return computeLayout(in);
}

TEST(Layout, SidebarHeaderAndContentWidthsAtBothDpis) {
    // Content width W = cw - sidebar - 48: the narrow sidebar is 76, the wide one 224.
    struct Case {
        int clientWidth;
        bool wide;
        int contentWidth;
        int chipWidth;      // header status chip
        int identityWidth;  // New identity button
    };
    // The rows sit in pairs on either side of a threshold. At 1060 the sidebar widens, and the
    // content shrinks from 935 to 788. The chip needs a content width of 700 for its full 176, and
    // the identity button needs 760 for its 142.
    const Case cases[] = {
        {1059, false, 935, 176, 142},
        {1060, true, 788, 176, 142},
        {823, false, 699, 150, 42},
        {824, false, 700, 176, 42},
        {884, false, 760, 176, 142},
        {883, false, 759, 176, 42},
    };
    for (int dpi : {96, 144}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("client width " + std::to_string(c.clientWidth) + " at " + std::to_string(dpi) + " DPI");
            Layout l = layoutAt(c.clientWidth, 740, dpi);
            EXPECT_EQ(l.clientWidth, c.clientWidth);
            EXPECT_EQ(l.sidebarWide, c.wide);
            EXPECT_EQ(l.sidebarWidth, c.wide ? 224 : 76);
            EXPECT_EQ(c.clientWidth - l.sidebarWidth - 48, c.contentWidth);
            EXPECT_EQ(width(l.rects.headerChipRect), MulDiv(c.chipWidth, dpi, 96));
            EXPECT_EQ(placed(l, 102).w, c.identityWidth);
            // Connect and Disconnect share the place at the content's right edge.
            EXPECT_EQ(placed(l, 100).x + placed(l, 100).w, c.clientWidth - 24);
            EXPECT_EQ(placed(l, 101).x, placed(l, 100).x);
            // Navigation: icon-only items 48 wide when narrow, full-width ones when wide.
            EXPECT_EQ(placed(l, 121).w, c.wide ? 196 : 48);
            EXPECT_EQ(placed(l, 121).y, c.wide ? 132 : 134);
            // This item hangs from the bottom edge, unlike item 121, which is placed from the top.
            EXPECT_EQ(placed(l, 126).y, 740 - 58);
            EXPECT_EQ(l.rects.statusBarRect.left, MulDiv(l.sidebarWidth, dpi, 96));
            EXPECT_EQ(l.rects.statusBarRect.bottom, MulDiv(740, dpi, 96));
        }
    }
}

TEST(Layout, SameClientPixelsAt144DpiIsTwoThirdsOfTheDipSize) {
    LayoutInput in;
    in.clientWidthPx = 1650;
    in.clientHeightPx = 1110;
    in.dpi = 144;
    Layout l = computeLayout(in);
    EXPECT_EQ(l.clientWidth, 1100);
    EXPECT_EQ(l.clientHeight, 740);
    EXPECT_TRUE(l.sidebarWide);
    // Rectangles are device pixels: the status bar spans the client width in pixels.
    EXPECT_EQ(l.rects.statusBarRect.right, 1650);
    // 34 DIP at 144 DPI.
    EXPECT_EQ(height(l.rects.statusBarRect), 51);
}

TEST(Layout, TitleNeverNarrowerThan80) {
    // The content is only 376 wide here and is shared with the header's chip and buttons, so both
    // texts end at the floor.
    Layout l = layoutAt(500, 600, 96);
    EXPECT_EQ(placedLabel(l, "pageTitle").w, 80);
    EXPECT_EQ(placedLabel(l, "pageSubtitle").w, 80);
}

TEST(Layout, OverviewHeroRingChartAndChips) {
    // Content height B - T = ch - 134.
    struct Case {
        int contentHeight;
        int hero;
        int ring;
    };
    // The hero is the content height less 386, at most 236: 575 gives 189, while 900 would give
    // 514 and is capped. The ring grows from 140 to 152 once the hero reaches 190.
    const Case cases[] = {{562, 176, 140}, {575, 189, 140}, {576, 190, 152}, {621, 235, 152}, {622, 236, 152}, {900, 236, 152}};
    for (const Case& c : cases) {
        SCOPED_TRACE("content height " + std::to_string(c.contentHeight));
        Layout l = layoutAt(1100, c.contentHeight + 134, 96);
        EXPECT_EQ(height(l.rects.heroRect), c.hero);
        EXPECT_EQ(width(l.rects.ringRect), c.ring);
        EXPECT_EQ(height(l.rects.ringRect), c.ring);
    }
    // Beside the chart the text column is 241 wide at 1100: SOCKS chip only; from 1279 the Tor chip too.
    Layout standard = layoutAt(1100, 740, 96);
    EXPECT_EQ(width(standard.rects.chartRect), 1076 - 24 - 711);
    EXPECT_EQ(width(standard.rects.socksChipRect), 214);
    EXPECT_EQ(width(standard.rects.torChipRect), 0);
    Layout wide = layoutAt(1400, 740, 96);
    EXPECT_GT(width(wide.rects.chartRect), 0);
    EXPECT_EQ(width(wide.rects.torChipRect), 170);
    // Too narrow for a 180-DIP chart: no chart, and the text column runs to the hero's edge.
    Layout narrow = layoutAt(700, 740, 96);
    EXPECT_EQ(width(narrow.rects.chartRect), 0);
    EXPECT_EQ(height(narrow.rects.chartRect), 0);
    EXPECT_EQ(width(narrow.rects.socksChipRect), 214);
    // The SOCKS chip and a gap of 8 use 222 of the 354-wide text column, and the Tor chip takes
    // the remaining 132 instead of its full 170. The limit of 342 leaves it 120.
    EXPECT_EQ(width(narrow.rects.torChipRect), 354 - 222);
    // A text column under 342 leaves no Tor chip.
    Layout tiny = layoutAt(600, 740, 96);
    EXPECT_EQ(width(tiny.rects.torChipRect), 0);
    // The copy-proxy button sits at the SOCKS chip's right end.
    EXPECT_EQ(placed(wide, 133).x + 34, wide.rects.socksChipRect.right);
}

TEST(Layout, RowsEndExactlyAtTheContentRightEdge) {
    // Odd widths expose lost remainders: at 1101 the content is 829, and two columns with a gap of
    // 16 would each be 406.5. The last column has to end at the edge all the same.
    for (int cw : {700, 823, 1059, 1060, 1101, 1733}) {
        for (int dpi : {96, 144}) {
            SCOPED_TRACE(std::to_string(cw) + " at " + std::to_string(dpi));
            Layout l = layoutAt(cw, 740, dpi);
            const int R = cw - 24;
            // The edge itself is scaled. Scaling position and width separately could round twice
            // and miss it by a pixel.
            EXPECT_EQ(l.rects.tileRects[3].right, MulDiv(R, dpi, 96));
            for (int id : {243, 247}) EXPECT_EQ(placed(l, id).x + placed(l, id).w, R);
            EXPECT_EQ(placed(l, 413).x + placed(l, 413).w, R - 20);
            EXPECT_EQ(placed(l, 206).x + placed(l, 206).w, R - 20);
            for (int id : {464, 506, 456, 457, 458, 505}) EXPECT_EQ(placed(l, id).x + placed(l, id).w, R - 10);
            EXPECT_EQ(placed(l, 482).x + placed(l, 482).w, R - 20 - 3);
        }
    }
}

TEST(Layout, IntervalChipsShareTheirTrack) {
    Layout five = layoutAt(1100, 740, 96, 5);
    // With five items the sixth chip is still placed, but shrunk to a single DIP.
    EXPECT_EQ(placed(five, 490).w, 1);
    EXPECT_EQ(placed(five, 490).h, 1);
    Layout six = layoutAt(1100, 740, 96, 6);
    for (const Layout* l : {&five, &six}) {
        int items = l == &five ? 5 : 6;
        const ControlPlacement& first = placed(*l, 485);
        const ControlPlacement& last = placed(*l, 485 + items - 1);
        // The chips fill c - 46 from L + 23: the track is c - 40 wide from L + 20.
        const int L = 224 + 24, W = 1100 - 224 - 48, c = (W - 16) / 2;
        EXPECT_EQ(first.x, L + 23);
        EXPECT_EQ(last.x + last.w, L + 23 + c - 46);
        EXPECT_EQ(first.h, 32);
    }
    // The track is the only card frame of the Settings page that is not a chip row.
    int settingsCards = 0;
    for (const CardFrame& card : five.cards) settingsCards += card.page == 5;
    EXPECT_EQ(settingsCards, 2);  // the interval track and the theme chips
}

TEST(Layout, MinimumHeightsInATinyWindow) {
    // Only 66 DIP of content height remain, so these sizes are the minimums. They hold even where
    // a card no longer fits: the exit card alone is as tall as the window.
    Layout l = layoutAt(400, 200, 96);
    EXPECT_EQ(placed(l, 302).h, 80);
    EXPECT_EQ(placed(l, 352).h, 80);
    EXPECT_EQ(placed(l, 218).h, 78);
    EXPECT_EQ(height(l.rects.exitCardRect), 200);
    EXPECT_EQ(height(l.rects.previewCardRect), 60);
    EXPECT_EQ(height(l.rects.pathCardRect), 120);
    EXPECT_EQ(height(l.rects.bridgeLinesCardRect), 150);
    EXPECT_EQ(height(l.rects.recoveryCardRect), 170);
    EXPECT_EQ(height(l.rects.appearanceCardRect), 104);
    EXPECT_EQ(height(l.rects.licenceCardRect), 160);
}

TEST(Layout, CardFramesByPageAndSubPage) {
    Layout l = layoutAt(1100, 740, 96);
    struct Expected {
        int page, subPage;
        bool onCard;
    };
    const Expected expected[] = {{1, -1, false}, {1, 1, true}, {1, 2, false}, {2, -1, false},
                                 {3, -1, false}, {5, -1, true}, {5, -1, true}};
    // Fatal, so that the loop cannot index past the end of `expected`. The order of the frames
    // counts too: they are compared by index, and cards[0] is taken as the route-mode row below.
    ASSERT_EQ(l.cards.size(), std::size(expected));
    for (size_t i = 0; i < l.cards.size(); ++i) {
        EXPECT_EQ(l.cards[i].page, expected[i].page) << i;
        EXPECT_EQ(l.cards[i].subPage, expected[i].subPage) << i;
        EXPECT_EQ(l.cards[i].onCard, expected[i].onCard) << i;
    }
    // The route-mode row: 116 + 128 + 104 + 6.
    EXPECT_EQ(width(l.cards[0].rect), 354);
    EXPECT_EQ(placedLabel(l, "activeRoute").x, 224 + 24 + 354 + 16);
}

TEST(Layout, AboutAndBadgeFollowTheirMeasuredTexts) {
    LayoutInput in;
    in.clientWidthPx = 1100;
    in.clientHeightPx = 740;
    // A link is its text plus 24 wide and the next begins 20 further on: 70 gives 94 and a step of
    // 114, 110 gives 134 and a step of 154.
    in.linkTextWidth[0] = 70;
    in.linkTextWidth[1] = 110;
    in.updateStatusHeight = 80;  // clamped to 56
    in.updateButtonLabelWidth = 150;
    in.badgeTextWidth = 40;
    Layout idle = computeLayout(in);
    const int L = 248, T = 84;
    EXPECT_EQ(placed(idle, 501).x, L + 88);
    EXPECT_EQ(placed(idle, 501).w, 94);
    EXPECT_EQ(placed(idle, 502).x, L + 88 + 114);
    EXPECT_EQ(idle.rects.rightsLineRect.left, L + 88 + 114 + 154);
    EXPECT_EQ(height(idle.rects.updateLineRect), 56);
    EXPECT_EQ(width(idle.rects.updateProgressRect), 0);
    EXPECT_EQ(placed(idle, 500).y, T + 152 + 56 + 74);
    // The label's 150 plus 72. In the second layout 10 plus 72 would be 82, so the minimum of 180
    // applies.
    EXPECT_EQ(placed(idle, 500).w, 222);
    EXPECT_EQ(placed(idle, 504).w, 58);
    EXPECT_EQ(idle.rects.updateBadgeRect.right, 1100 - 24);

    // The same input is reused, so the link and badge texts keep their widths. The progress bar
    // moves the button down by 12 more (86 against 74), and the icon widens the badge by 28.
    in.updateDownloading = true;
    in.badgeHasIcon = true;
    in.updateStatusHeight = 0;  // clamped to 20
    in.updateButtonLabelWidth = 10;
    Layout downloading = computeLayout(in);
    EXPECT_EQ(height(downloading.rects.updateLineRect), 20);
    EXPECT_EQ(height(downloading.rects.updateProgressRect), 6);
    EXPECT_EQ(placed(downloading, 500).y, T + 152 + 20 + 86);
    EXPECT_EQ(placed(downloading, 500).w, 180);
    EXPECT_EQ(placed(downloading, 504).w, 86);
}

TEST(Layout, EditInsideItsFrame) {
    // A multi-line edit fills its frame less 10 above and below, whatever the text height: 30
    // leaves 10.
    ControlPlacement multi{402, nullptr, 100, 50, 300, 30, 12};
    RECT inner = editInnerRect(multi, true, 16, 96);
    EXPECT_EQ(inner.top, 60);
    EXPECT_EQ(height(inner), 10);
    EXPECT_EQ(inner.left, 112);
    EXPECT_EQ(width(inner), 280);

    // A single-line edit is the text height plus 2 DIP, centred in the frame: 16 gives 18, and at
    // 144 DPI 24 gives 27. There the spare 27 pixels halve to 13, so the top is 88.
    ControlPlacement single{453, nullptr, 100, 50, 120, 36, 12};
    inner = editInnerRect(single, false, 16, 96);
    EXPECT_EQ(height(inner), 18);
    EXPECT_EQ(inner.top, 50 + (36 - 18) / 2);
    EXPECT_EQ(width(inner), 98);

    inner = editInnerRect(single, false, 24, 144);
    EXPECT_EQ(height(inner), 27);
    EXPECT_EQ(inner.top, 75 + (54 - 27) / 2);
    EXPECT_EQ(inner.left, 168);

    // An inset of 38 in a frame 10 wide would make the width negative; both dimensions stop at 4.
    ControlPlacement cramped{300, nullptr, 0, 0, 10, 10, 38};
    EXPECT_EQ(width(editInnerRect(cramped, false, 16, 96)), 4);
    EXPECT_EQ(height(editInnerRect(cramped, true, 16, 96)), 4);
}

}  // namespace
}  // namespace ombrix
