/*
 * Computes where each control and painted rectangle goes, for the seven pages at once and not just
 * the one on show. computeLayout turns the client size into DIP, fixes the sidebar, header and
 * content frame, then passes that frame to one function per page. These add to a single Layout
 * through a Builder, which keeps control positions in DIP but scales rectangles to device pixels
 * at once. Alternatives that share a place, such as the Route sub-pages, therefore overlap in the
 * result, and visibility has to be settled by whoever applies it.
 */
#include "ui/layout.h"

#include <algorithm>

namespace ombrix {

// MulDiv rounds to the nearest pixel instead of cutting off, so 15 DIP at 120 dpi is 18.75 and
// becomes 19.
int scaleDip(int value, int dpi) { return MulDiv(value, dpi < 96 ? 96 : dpi, 96); }

// Scales the far corner, not the width, so two rectangles that share a DIP edge also share the
// pixel edge, with no gap or overlap from rounding.
RECT scaledRect(int x, int y, int w, int h, int dpi) {
    return RECT{scaleDip(x, dpi), scaleDip(y, dpi), scaleDip(x + w, dpi), scaleDip(y + h, dpi)};
}

namespace {

// Collects one layout run; every method takes DIP and keeps what the UI object applies.
class Builder {
public:
    // Holds a reference and reads out_.dpi on each rect and card, so the dpi must be final before
    // the first of these calls.
    explicit Builder(Layout& out) : out_(out) {}

    RECT rect(int left, int top, int right, int bottom) const {
        return scaledRect(left, top, right - left, bottom - top, out_.dpi);
    }
    void control(int id, int x, int y, int w, int h) { out_.placements.push_back({id, nullptr, x, y, w, h, -1}); }
    // Only the pointer is stored, so the key has to outlive the Layout; the callers here pass
    // string literals.
    void label(const char* key, int x, int y, int w, int h) { out_.placements.push_back({0, key, x, y, w, h, -1}); }
    void edit(int id, int x, int y, int w, int h, int inset) { out_.placements.push_back({id, nullptr, x, y, w, h, inset}); }
    void card(int x, int y, int w, int h, int page, int subPage, bool onCard) {
        out_.cards.push_back({scaledRect(x, y, w, h, out_.dpi), page, subPage, onCard});
    }
    void columns(int listId, std::vector<int> widths) { out_.columns.push_back({listId, std::move(widths)}); }

    // A row of chips inside a rounded track; returns the row's width.
    int fieldRow(const std::vector<int>& ids, const std::vector<int>& widths, int x, int y, int h, int page,
                 int subPage, bool onCard) {
        // The track has 3 DIP of padding on each side. Widths 116, 128 and 104 put the chips at x
        // + 3, x + 119 and x + 247 and return 348 + 6 = 354. A chip without a width of its own
        // gets 80.
        int cx = x + 3, total = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            int w = i < widths.size() ? widths[i] : 80;
            control(ids[i], cx, y + 3, w, std::max(h - 6, 1));
            cx += w;
            total += w;
        }
        int rowWidth = total + 6;
        card(x, y, rowWidth, h, page, subPage, onCard);
        return rowWidth;
    }

private:
    Layout& out_;
};

// The content area in DIP: left, right, width, top and bottom, and By, the top of the 38 high
// button row that ends at B. W must stay R - L, since the pages mix both ways of measuring.
struct Frame {
    int L, R, W, T, B, By;
};

void layoutOverview(Builder& b, LayoutRects& r, const Frame& f) {
    const int L = f.L, R = f.R, W = f.W, T = f.T, B = f.B;
    // 386 is 136 for the tile band with its gaps plus 250 for the cards below. With B - T = 566
    // the hero gets 180 and the cards 250; once the hero is held at 176 or 236, the cards take the
    // difference.
    int hh = std::clamp(B - T - 386, 176, 236);
    int Hb = T + hh;
    r.heroRect = b.rect(L, T, R, Hb);
    int s = hh >= 190 ? 62 : 56;
    int cy = T + hh / 2;
    // Both sides come to 2 * s + 28, which keeps the rectangle square: 152 for s = 62, and 140 for
    // s = 56, which still fits the lowest hero of 176.
    r.ringRect = b.rect(L + 30, cy - s - 14, L + 2 * s + 58, cy + s + 14);
    int x0 = L + 2 * s + 74;
    // The text beside the ring keeps at least 240 DIP before the chart starts. If that leaves the
    // chart less than 180, it is dropped and the text runs to the right edge instead.
    int cl = std::max(x0 + 240, L + W * 56 / 100);
    bool chart = R - cl - 24 >= 180;
    r.chartRect = chart ? b.rect(cl, T + 22, R - 24, Hb - 22) : RECT{};
    int tw = (chart ? cl : R) - x0 - 24;
    int socksRight = x0 + std::min(tw, 214);
    r.socksChipRect = b.rect(x0, Hb - 58, socksRight, Hb - 26);
    b.control(133, socksRight - 34, Hb - 56, 28, 28);
    // The second chip starts 8 DIP after the first one's full 214 and needs 120 for itself, hence
    // 222 + 120 = 342. Below that its rectangle stays all zeros and is not drawn.
    r.torChipRect = tw >= 342 ? b.rect(x0 + 222, Hb - 58, x0 + 222 + std::min(tw - 222, 170), Hb - 26) : RECT{};
    int t = (W - 48) / 4;
    for (int i = 0; i < 4; ++i) {
        int left = L + i * (t + 16);
        // The last tile ends at R, not at left + t, to take up what the division by four left
        // over.
        r.tileRects[i] = b.rect(left, Hb + 16, i == 3 ? R : left + t, Hb + 120);
    }
    b.control(132, R - 44, Hb + 76, 30, 30);
    // The floor of 200 wins over the frame: in a short window the two cards run past B instead of
    // shrinking further.
    int hw = (W - 16) / 2, ct = Hb + 136, chh = std::max(B - ct, 200);
    r.exitCardRect = b.rect(L, ct, L + hw, ct + chh);
    r.routeCardRect = b.rect(L + hw + 16, ct, R, ct + chh);
    b.control(104, L + hw - 80, Hb + 150, 30, 30);
    b.control(105, L + hw - 46, Hb + 150, 30, 30);
    r.exitFlagRect = b.rect(L + 20, Hb + 202, L + 68, Hb + 238);
    b.control(106, L + 82, Hb + 194, hw - 100, 30);
    b.control(107, L + 82, Hb + 224, hw - 100, 20);
    r.exitStatusRect = b.rect(L + 20, Hb + 260, L + hw - 20, Hb + 288);
    r.exitTextRect = b.rect(L + 20, Hb + 296, L + hw - 20, ct + chh - 16);
    b.control(134, R - 112, Hb + 150, 96, 30);
    r.routeDiagramRect = b.rect(L + hw + 36, Hb + 200, R - 20, Hb + 292);
    r.routeTextRect = b.rect(L + hw + 36, Hb + 300, R - 20, ct + chh - 16);
}

void layoutRoute(Builder& b, LayoutRects& r, const Frame& f) {
    const int L = f.L, R = f.R, W = f.W, T = f.T, By = f.By;
    const int y0 = T + 54;
    int rw = b.fieldRow({230, 231, 232}, {116, 128, 104}, L, T, 38, 1, -1, false);
    b.label("activeRoute", L + rw + 16, T, W - rw - 16, 38);

    // Sub-page 0: profiles, criteria or countries, preview.
    int k = (W - 36) / 4;
    for (int i = 0; i < 8; ++i) {
        int column = i % 4;
        // Eight controls in two rows of four, 78 DIP apart. The last column takes the remainder of
        // the division so that its right edge meets the card's below.
        b.control(240 + i, L + column * (k + 12), y0 + 78 * (i / 4), column == 3 ? W - 3 * (k + 12) : k, 66);
    }
    r.criteriaCardRect = b.rect(L, y0 + 160, R, y0 + 272);
    b.control(465, R - 46, y0 + 170, 30, 30);
    int s = (W - 72) / 2;
    // These two pairs and the three country columns below occupy the same band of the card, so
    // only one set can be shown at a time. The lower control of each pair reaches 8 DIP further
    // out on both sides than the one above it.
    b.control(211, L + 20, y0 + 214, s, 18);
    b.control(202, L + 12, y0 + 234, s + 16, 28);
    b.control(212, L + s + 52, y0 + 214, s, 18);
    b.control(203, L + s + 44, y0 + 234, s + 16, 28);
    // 68 is the two 20 DIP margins plus two gaps of 14; control 206 takes the remainder.
    int p = (W - 68) / 3;
    b.label("entry", L + 20, y0 + 212, p, 18);
    b.label("middle", L + p + 34, y0 + 212, p, 18);
    b.label("exitCountry", L + 2 * p + 48, y0 + 212, p, 18);
    b.control(204, L + 20, y0 + 232, p, 30);
    b.control(205, L + p + 34, y0 + 232, p, 30);
    b.control(206, L + 2 * p + 48, y0 + 232, W - 2 * p - 68, 30);
    // Ends 16 DIP above the button row at By, unless the floor of 60 pushes it lower.
    r.previewCardRect = b.rect(L, y0 + 288, R, y0 + 288 + std::max(By - y0 - 304, 60));
    b.control(207, L, By, 116, 38);
    b.control(209, L + 124, By, 124, 38);
    b.control(224, L + 260, By, std::max(W - 432, 40), 38);
    b.control(208, R - 156, By, 156, 38);

    // Sub-page 1: the exact path.
    r.pathCardRect = b.rect(L, y0, R, y0 + std::max(By - y0 - 16, 120));
    const int X = L + 20, iw = W - 40;
    b.label("advancedIntro", X, y0 + 50, iw, 40);
    b.label("hops", X, y0 + 98, iw, 16);
    // 46 is the card's two 20 DIP margins plus the track's own 6, so six chips never outgrow the
    // card. At W = 540 a chip is 82 wide; from W = 550 it stays at 84.
    int hop = std::min((W - 46) / 6, 84);
    b.fieldRow({250, 251, 252, 253, 254, 255}, std::vector<int>(6, hop), X, y0 + 118, 38, 1, 1, true);
    b.label("path", X, y0 + 172, iw, 16);
    b.edit(214, X, y0 + 192, iw, 40, 12);
    b.label("pathHint", X, y0 + 242, iw, 36);
    r.pathDiagramRect = b.rect(X, y0 + 290, R - 20, y0 + 290 + std::max(By - y0 - 322, 0));
    b.control(216, L, By, 190, 38);
    b.control(215, R - 150, By, 150, 38);

    // Sub-page 2: saved and recent routes.
    b.fieldRow({258, 259}, {150, 128}, L, y0, 38, 1, 2, false);
    b.control(219, R - 228, y0, 108, 38);
    b.control(220, R - 112, y0, 112, 38);
    int lh = By - y0 - 76;
    r.savedRoutesCardRect = b.rect(L, y0 + 52, R, y0 + 52 + std::max(lh - 12, 80));
    // Inset by 1 DIP on each side so the list does not cover the card's edge; the floors 80 and 78
    // differ by the same 2.
    b.control(218, L + 1, y0 + 53, W - 2, std::max(lh - 14, 78));
    b.columns(218, {W - 24});
    b.label("bookmarkName", L, By - 24, W, 18);
    b.edit(221, L, By, W - 160, 38, 12);
    b.control(222, R - 148, By, 148, 38);
}

void layoutCircuits(Builder& b, LayoutRects& r, const Frame& f) {
    const int L = f.L, R = f.R, W = f.W, T = f.T, By = f.By;
    // 316 is the row's own width, 92 + 100 + 118 + 6, which aligns it to the right edge. Changing
    // a chip width means changing this number and the 332 below, which adds a gap of 16.
    b.fieldRow({310, 311, 312}, {92, 100, 118}, R - 316, T, 38, 2, -1, false);
    // The inset of 38 starts the text to the right of the search icon, which ends 30 DIP into the
    // frame.
    b.edit(300, L, T, std::min(W - 332, 340), 38, 38);
    r.circuitSearchIconRect = b.rect(L + 12, T + 10, L + 30, T + 28);
    r.circuitsCardRect = b.rect(L, T + 54, R, By - 16);
    b.control(302, L + 1, T + 55, W - 2, std::max(By - T - 72, 80));
    // The fixed columns take 318, so the four add up to W - 24 until the third one reaches its
    // floor of 180, below W = 522.
    b.columns(302, {96, 112, std::max(W - 342, 180), 110});
    b.control(305, L, By, std::max(W - 300, 40), 38);
    b.control(304, R - 292, By, 136, 38);
    b.control(303, R - 148, By, 148, 38);
}

void layoutLog(Builder& b, LayoutRects& r, const Frame& f) {
    const int L = f.L, R = f.R, W = f.W, T = f.T, B = f.B;
    b.fieldRow({360, 361, 362}, {76, 116, 96}, L, T, 38, 3, -1, false);
    b.control(354, R - 100, T, 100, 38);
    b.control(353, R - 208, T, 100, 38);
    b.control(351, R - 328, T, 108, 38);
    r.logCardRect = b.rect(L, T + 54, R, B);
    b.control(352, L + 1, T + 55, W - 2, std::max(B - T - 56, 80));
    b.columns(352, {W - 24});
}

void layoutBridges(Builder& b, LayoutRects& r, const Frame& f) {
    const int L = f.L, R = f.R, W = f.W, T = f.T, B = f.B, By = f.By;
    r.bridgesCardRect = b.rect(L, T, R, T + 88);
    b.control(400, L + 16, T + 12, W - 32, 64);
    r.transportCardRect = b.rect(L, T + 104, R, T + 228);
    int k = (W - 76) / 4;
    for (int i = 0; i < 4; ++i) b.control(410 + i, L + 20 + i * (k + 12), T + 148, i == 3 ? W - 3 * k - 76 : k, 64);
    // Unless the floor applies, the card ends at B - 54, which is 16 above the button at By. The
    // edit and the hint are both measured from lh, so they move with the card's bottom.
    int lh = std::max(B - T - 298, 150);
    r.bridgeLinesCardRect = b.rect(L, T + 244, R, T + 244 + lh);
    b.edit(402, L + 20, T + 290, W - 40, std::max(lh - 106, 50), 12);
    b.label("bridgeHint", L + 20, T + 244 + lh - 50, W - 40, 36);
    b.control(403, R - 164, By, 164, 38);
}

void layoutSettings(Builder& b, LayoutRects& r, const Frame& f, int intervalItems) {
    const int L = f.L, R = f.R, W = f.W, T = f.T, B = f.B;
    // Two card columns with a gap of 16; inside the left one, two fields start at X and o with 12
    // between them. The second field is c - m - 52 wide, so an odd DIP goes to it and it ends at
    // the card's margin.
    const int c = (W - 16) / 2, X = L + 20, m = (c - 52) / 2, o = L + m + 32;
    b.label("settingsState", L, T, W - 180, 38);
    b.control(460, R - 164, T, 164, 38);

    r.connectionCardRect = b.rect(L, T + 54, L + c, T + 300);
    b.label("torPath", X, T + 102, c - 40, 16);
    b.edit(451, X, T + 120, c - 144, 36, 12);
    b.control(452, L + c - 116, T + 120, 96, 36);
    b.label("socks", X, T + 166, m, 16);
    b.label("control", o, T + 166, m, 16);
    b.edit(453, X, T + 184, m, 36, 12);
    b.edit(454, o, T + 184, c - m - 52, 36, 12);
    b.label("checkInterval", X, T + 230, c - 40, 16);
    // The clamp keeps the division below from a zero count and the ids within 485 to 490.
    int n = std::clamp(intervalItems, 1, 6);
    int chip = (c - 46) / n, x = L + 23;
    for (int i = 0; i < 6; ++i) {
        if (i < n) {
            // The last chip fills the track exactly: with c = 496 and four items the widths are
            // 112, 112, 112 and 114.
            int w = i == n - 1 ? c - 46 - chip * (n - 1) : chip;
            b.control(485 + i, x, T + 251, w, 32);
            x += w;
        } else {
            // Chips beyond the item count still get a placement, shrunk to 1 by 1 in the track's
            // left padding, clear of the chips in use.
            b.control(485 + i, X, T + 251, 1, 1);
        }
    }
    b.card(X, T + 248, c - 40, 38, 5, -1, true);

    r.recoveryCardRect = b.rect(L, T + 316, L + c, T + 316 + std::max(B - T - 316, 170));
    b.label("data", X, T + 364, c - 40, 16);
    b.edit(463, X, T + 382, c - 40, 34, 12);
    b.control(461, X, T + 426, m, 36);
    b.control(462, o, T + 426, c - m - 52, 36);
    b.label("guardHint", X, T + 470, c - 40, std::max(B - T - 482, 18));

    // 230 is the desktop card's fixed 110, a gap of 16 and the appearance card's least height of
    // 104. With B - T = 520 a row is 48 high, which leaves that card 106.
    int rowHeight = std::clamp((B - T - 230) / 6, 44, 52);
    r.desktopCardRect = b.rect(L + c + 16, T + 54, R, T + 110 + 6 * rowHeight);
    // The order here is the order on screen, top to bottom; the ids do not follow it.
    const int switches[] = {464, 506, 456, 457, 458, 505};
    for (int k = 0; k < 6; ++k) b.control(switches[k], L + c + 26, T + 100 + k * rowHeight, W - c - 36, rowHeight - 2);

    int M = T + 110 + 6 * rowHeight;
    r.appearanceCardRect = b.rect(L + c + 16, M + 16, R, M + 16 + std::max(B - M - 16, 104));
    int w2 = W - c, t3 = (w2 - 62) / 3;
    b.fieldRow({480, 481, 482}, {t3, t3, w2 - 2 * t3 - 62}, L + c + 36, M + 66, 40, 5, -1, true);
}

void layoutAbout(Builder& b, LayoutRects& r, const Frame& f, const LayoutInput& in) {
    const int L = f.L, R = f.R, T = f.T, B = f.B;
    r.aboutCardRect = b.rect(L, T, R, T + 136);
    r.aboutLogoRect = b.rect(L + 20, T + 22, L + 72, T + 74);
    int x = L + 88;
    for (int i = 0; i < 2; ++i) {
        int tw = in.linkTextWidth[i];
        // Each link is 24 wider than its measured text and 20 away from the next, so the rights
        // line starts wherever the second link ends.
        b.control(501 + i, x, T + 94, tw + 24, 22);
        x += tw + 44;
    }
    r.rightsLineRect = b.rect(x, T + 94, x + std::max(R - x - 20, 10), T + 116);
    int U = T + 152;
    int sh = std::clamp(in.updateStatusHeight + 4, 20, 56);
    r.updateLineRect = b.rect(L + 20, U + 62, R - 20, U + 62 + sh);
    // K is the button's top, and both cards' edges below hang on it. The progress bar moves it
    // down by 12, so a download starting or ending needs a new layout of this page.
    int K = U + sh + 74;
    if (in.updateDownloading) {
        r.updateProgressRect = b.rect(L + 44, U + sh + 68, R - 20, U + sh + 74);
        K = U + sh + 86;
    } else {
        r.updateProgressRect = RECT{};
    }
    b.control(500, L + 20, K, std::max(in.updateButtonLabelWidth + 72, 180), 36);
    r.updatesCardRect = b.rect(L, U, R, K + 56);
    r.licenceCardRect = b.rect(L, K + 72, R, K + 72 + std::max(B - K - 72, 160));
    b.edit(503, L + 16, K + 130, R - L - 32, std::max(B - K - 146, 80), 12);
}

}  // namespace

Layout computeLayout(const LayoutInput& in) {
    Layout out;
    out.dpi = in.dpi < 96 ? 96 : in.dpi;
    // From here on sizes are DIP, so the breakpoints follow the apparent size: 1590 pixels at 144
    // dpi are 1060 and just get the wide sidebar.
    const int cw = MulDiv(in.clientWidthPx, 96, out.dpi), ch = MulDiv(in.clientHeightPx, 96, out.dpi);
    out.clientWidth = cw;
    out.clientHeight = ch;
    out.sidebarWide = cw >= 1060;
    // Crossing the breakpoint narrows the content, since the sidebar grows by 148: W is 935 at a
    // width of 1059 but 788 at 1060. Checks on W must not assume it rises with the window.
    const int sb = out.sidebarWidth = out.sidebarWide ? 224 : 76;
    Builder b(out);
    LayoutRects& r = out.rects;

    r.logoRect = b.rect(20, 18, 56, 54);
    for (int i = 0; i < 6; ++i) {
        if (out.sidebarWide) b.control(120 + i, 14, 84 + 48 * i, std::max(sb - 28, 1), 42);
        else b.control(120 + i, 14, 84 + 50 * i, 48, 44);
    }
    if (out.sidebarWide) b.control(126, 14, ch - 58, sb - 28, 42);
    else b.control(126, 14, ch - 58, 48, 44);

    Frame f;
    f.L = sb + 24;
    f.R = cw - 24;
    f.W = cw - sb - 48;
    f.T = 84;
    // Leaves 16 DIP above the status bar, which starts at ch - 34.
    f.B = ch - 50;
    f.By = f.B - 38;
    r.statusBarRect = b.rect(sb, ch - 34, cw, ch);
    r.headerRuleRect = b.rect(sb, 74, cw, 76);

    // Controls 100 and 101 share one place, so they are alternatives. The rest of the header is
    // measured leftwards from here, and the title gets what remains, at least 80.
    b.control(100, f.R - 132, 20, 132, 38);
    b.control(101, f.R - 132, 20, 132, 38);
    b.control(103, f.R - 178, 20, 38, 38);
    int nw = f.W >= 760 ? 142 : 42;
    b.control(102, f.R - nw - 186, 20, nw, 38);
    int chipRight = f.R - nw - 198;
    int chipLeft = chipRight - (f.W >= 700 ? 176 : 150);
    r.headerChipRect = b.rect(chipLeft, 23, chipRight, 55);
    int tw = std::max(chipLeft - f.L - 12, 80);
    b.label("pageTitle", f.L, 16, tw, 28);
    b.label("pageSubtitle", f.L, 45, tw, 18);

    layoutOverview(b, r, f);
    layoutRoute(b, r, f);
    layoutCircuits(b, r, f);
    layoutLog(b, r, f);
    layoutBridges(b, r, f);
    layoutSettings(b, r, f, in.intervalItems);
    layoutAbout(b, r, f, in);

    // Uses the same function as a later move of the badge alone, so both give the same place. Such
    // a move must also renew updateBadgeRect, which is derived here.
    const ControlPlacement badge = updateBadgePlacement(cw, ch, in.badgeTextWidth, in.badgeHasIcon);
    b.control(badge.id, badge.x, badge.y, badge.w, badge.h);
    r.updateBadgeRect = b.rect(badge.x, badge.y, badge.x + badge.w, badge.y + badge.h);
    return out;
}

ControlPlacement updateBadgePlacement(int clientWidth, int clientHeight, int textWidth, bool hasIcon) {
    const int bw = textWidth + 18 + (hasIcon ? 28 : 0);
    ControlPlacement at;
    at.id = 504;
    // The right edge stays 24 DIP from the window's edge and the badge grows to the left: at a
    // width of 1280, a text of 60 with an icon is 106 wide and starts at 1150.
    at.x = clientWidth - bw - 24;
    at.y = clientHeight - 29;
    at.w = bw;
    at.h = 24;
    return at;
}

RECT editInnerRect(const ControlPlacement& e, bool multiLine, int lineHeightPx, int dpi) {
    RECT frame = scaledRect(e.x, e.y, e.w, e.h, dpi);
    int inset = e.editInset < 0 ? 0 : e.editInset;
    int left = scaleDip(e.x + inset, dpi);
    int width, height, top;
    if (multiLine) {
        height = scaleDip(std::max(e.h - 20, 4), dpi);
        width = scaleDip(std::max(e.w - inset - 8, 4), dpi);
        top = scaleDip(e.y + 10, dpi);
    } else {
        // The font's line height is already in pixels and must not be scaled again; only the 2 DIP
        // of slack are.
        height = scaleDip(2, dpi) + lineHeightPx;
        width = scaleDip(std::max(e.w - inset - 10, 4), dpi);
        // Centred in pixels within the scaled frame: a 38 high frame and a 17 high line at 96 dpi
        // give a height of 19, placed 9 below the frame's top.
        top = frame.top + (frame.bottom - frame.top - height) / 2;
    }
    return RECT{left, top, left + width, top + height};
}

}  // namespace ombrix
