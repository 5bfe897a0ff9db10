// The page and control painters in a real window and on a memory canvas: the status orb's colour
// for each verdict, the tiles' cards, the route diagram's geometry, list rows by level and kind,
// and bad text kept inside its row.
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "ui/countries.h"
#include "ui/page_tables.h"
#include "ui/paint_buffer.h"
#include "ui/route_diagram.h"
#include "ui/status_banner.h"
#include "ui/tests/ui_snapshots.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::Picture;
using test::UiWindow;

// The name goes into the picture file names, so runs with the two back ends do not overwrite each
// other. Any non-empty OMBRIX_NO_D2D selects "gdi".
std::string backEnd() { return test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi"; }

// A 32-bit memory bitmap the UI's Painter draws into, filled with one colour first.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill) : width_(width), height_(height), buffer_(nullptr, width, height) {
        // The bitmap keeps red in the high byte and blue in the low one, the reverse of COLORREF.
        // RGB(0x12, 0x34, 0x56) is 0x563412 as a COLORREF and is stored as 0x123456.
        for (int i = 0; i < width * height; ++i)
            buffer_.bits()[i] = (GetRValue(fill) << 16) | (GetGValue(fill) << 8) | GetBValue(fill);
    }
    // The painter comes from painter(), not from this canvas, so each begin() needs its end()
    // before the pixels are read or another canvas begins.
    Painter& begin() {
        painter().beginPaint(buffer_.dc(), RECT{0, 0, width_, height_}, POINT{0, 0});
        return painter();
    }
    void end() {
        painter().endPaint();
        // GDI may hold drawing calls in a batch. Without the flush, reading the bits directly
        // could miss the last of them.
        GdiFlush();
    }
    // Coordinates are not checked, so the caller must stay inside the bitmap. The channels are
    // swapped back to COLORREF order.
    COLORREF at(int x, int y) const {
        DWORD v = buffer_.bits()[y * width_ + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // Pixels of the rectangle that differ from `colour`.
    int countOther(const RECT& r, COLORREF colour) const {
        int n = 0;
        // The rectangle is clipped to the canvas and its right and bottom edges are left out, as
        // usual for a RECT. One wholly outside counts 0.
        for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(height_, static_cast<int>(r.bottom)); ++y)
            for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(width_, static_cast<int>(r.right)); ++x)
                n += at(x, y) != colour;
        return n;
    }

private:
    int width_, height_;
    PaintBuffer buffer_;
};

TEST(PagePainters, OverviewOrbTakesTheColourOfEachVerdict) {
    // In order: connected with a verified exit, starting at 45 percent, stopped by an error,
    // stopped with only a version, and waiting for the settings file.
    const Json snapshots[] = {
        {{"running", true}, {"ready", true}, {"connected", true}, {"bootstrap", 100}, {"status", "Connected"},
         {"exit", {{"state", "verified"}, {"ip", "203.0.113.9"}, {"isTor", true}, {"country", "DE"}, {"checkedAt", "2026-12-16T10:20:30Z"}}},
         {"transfer", {{"downloadRate", 120000}, {"uploadRate", 9000}, {"read", 5e6}, {"written", 1e6}}},
         {"circuits", {{{"status", "BUILT"}}, {{"status", "EXTENDED"}}, {{"id", 3}}}},
         {"route", {{"preset", "advanced"}, {"hops", 7}, {"path", "DE,NL,CH,SE,FR,AT,US"}}}},
        {{"running", true}, {"bootstrap", 45}, {"status", "Loading relay descriptors"},
         {"exit", {{"state", "stale"}}}, {"route", {{"preset", "privacy"}, {"entry", {"DE", "NL", "SE"}}}}},
        {{"running", false}, {"lastError", "Port 9050 is already in use."},
         {"exit", {{"state", "error"}, {"error", "The check service did not answer."}}}},
        {{"running", false}, {"version", "0.4.8.13 (git-abc)"}},
        {{"running", false}, {"status", "Waiting for settings"}, {"operation", "Waiting for settings.json"},
         {"settingsUnread", true},
         {"lastError", "Tor waits for your saved settings: C:\\Users\\u\\AppData\\Local\\Ombrix\\settings.json is "
                       "held open by another program; Tor starts on them as soon as the file can be read."}},
    };
    // Wine's Direct2D costs milliseconds a primitive: there, the dark theme only.
    const std::vector<bool> themes = backEnd() == "d2d" ? std::vector<bool>{true} : std::vector<bool>{true, false};
    for (bool dark : themes) {
        {
            // Before the engine's first snapshot: no port is named.
            UiWindow fresh(1100, 740);
            if (fresh.impl().dark != dark) fresh.useTheme(dark);
            fresh.impl().setPage(0);
            fresh.capture().saveBmp(test::picturesDir() / (std::string("overview-before-the-first-snapshot") +
                                                           (dark ? "-dark-" : "-light-") + backEnd() + ".bmp"));
        }
        // One window takes all five snapshots in turn, so each state is also painted over the one
        // before it.
        UiWindow w(1100, 740);
        NativeUi::Impl& ui = w.impl();
        if (ui.dark != dark) w.useTheme(dark);
        ui.setPage(0);
        int index = 0;
        // The snapshot is taken by copy because the theme is written into it.
        for (Json snapshot : snapshots) {
            SCOPED_TRACE(index);
            // The snapshot's theme setting decides the window's theme.
            snapshot["settings"]["theme"] = dark ? "dark" : "light";
            w.ui().setState(snapshot);
            ui.setPage(0);
            const Picture picture = w.capture();
            // The index moves on only here, after the trace above has recorded its value.
            picture.saveBmp(test::picturesDir() / ("overview-" + std::to_string(index++) + (dark ? "-dark-" : "-light-") +
                                                   backEnd() + ".bmp"));
            const Palette& pal = ui.palette;
            const StatusBanner banner = ui.statusBanner();
            const RECT& ring = ui.rects.ringRect;
            const int cx = (ring.left + ring.right) / 2, cy = (ring.top + ring.bottom) / 2;
            const int radius = (ring.right - ring.left) / 2 - ui.scale(14);
            // The sample below needs room between icon and edge. With R = 50 it lies 30 pixels
            // left of the centre, past the icon's 22 and short of the edge at 44. Very small orbs
            // would bring these together.
            ASSERT_GT(radius, ui.scale(20));
            // Between the icon (half of 0.9 R) and the orb's edge (R - 6).
            EXPECT_EQ(picture.at(cx - radius * 6 / 10, cy), ui.tint(pal.cardBg, banner.colour));
            // A point near the bottom edge must show the plain card fill, so the card was painted
            // and no text ran down to it.
            for (const RECT& tile : ui.rects.tileRects)
                EXPECT_EQ(picture.at(tile.left + ui.scale(30), tile.bottom - ui.scale(6)), pal.cardBg);
            EXPECT_EQ(picture.at(ui.rects.exitCardRect.right - ui.scale(30), ui.rects.exitCardRect.bottom - ui.scale(6)),
                      pal.cardBg);
        }
    }
}

TEST(PagePainters, RouteDiagramCirclesSitInTheirSlotsAndVanishWhenTooSmall) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    for (int hops : {1, 3, 7}) {
        SCOPED_TRACE(hops);
        // The canvas is 10 pixels larger than the area on each side.
        Canvas canvas(700, 120, pal.cardBg);
        Painter& p = canvas.begin();
        const RECT area{10, 10, 690, 110};
        ui.paintRouteDiagram(p, area, Json::object(), hops, "");
        canvas.end();
        // The same arguments give the nodes the painter should have used, so their count and
        // colours need no second table here.
        const RouteNodes nodes = makeRouteNodes(Json::object(), hops, "", pal);
        // This repeats the expected layout. With 8 nodes in 680 pixels, W is 85, H is 42 and r is
        // min(36, 22) = 22. The first circle is then centred at (52, 34) and sampled 16 pixels
        // lower, still inside its edge.
        const int W = (area.right - area.left) / nodes.count, H = W / 2, r = std::min(H - 6, 22);
        for (int j = 0; j < nodes.count; ++j) {
            const int cx = area.left + H + j * W, cy = area.top + 2 + r;
            EXPECT_EQ(canvas.at(cx, cy + r * 3 / 4), ui.tint(pal.cardBg, nodes.nodes[static_cast<size_t>(j)].colour)) << j;
        }
    }
    // A low area shrinks the circles so the labels stay inside it; too low for 9-pixel circles,
    // too narrow for them with 8 nodes, or too small an area: nothing at all.
    {
        Canvas canvas(700, 120, pal.cardBg);
        Painter& p = canvas.begin();
        const RECT area{10, 10, 690, 80};
        ui.paintRouteDiagram(p, area, Json::object(), 3, "");
        canvas.end();
        // Nothing may cross the bottom of the area. The second check keeps an empty picture from
        // passing as a well-behaved one.
        EXPECT_EQ(canvas.countOther(RECT{0, area.bottom, 700, 120}, pal.cardBg), 0);
        EXPECT_GT(canvas.countOther(area, pal.cardBg), 0);
    }
    // In the first area 8 nodes get 18 pixels each, so H is 9 and the radius would be 3, under the
    // 9 needed. The others are narrower still or too low. The whole canvas is checked, because a
    // partly drawn diagram would also be wrong.
    for (RECT area : {RECT{0, 0, 150, 100}, RECT{0, 0, 119, 100}, RECT{0, 0, 600, 59}, RECT{0, 0, 600, 61}}) {
        Canvas canvas(700, 120, pal.cardBg);
        Painter& p = canvas.begin();
        ui.paintRouteDiagram(p, area, Json::object(), 7, "");
        canvas.end();
        EXPECT_EQ(canvas.countOther(RECT{0, 0, 700, 120}, pal.cardBg), 0);
    }
}

TEST(PagePainters, ListRowsByLevelAndKindAndBadTextStaysInside) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    // With no space to wrap or break at, this text stays in its row only if it is clipped or
    // shortened.
    const std::wstring unbroken(3000, L'W');
    // Hebrew and Arabic words ahead of the long run make the text start from the right, where an
    // overflow could leave by the other side.
    const std::wstring rtl = L"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 " + unbroken;
    // The rows are put straight into the model, so the painter gets these strings without
    // setState() in between.
    ui.logRows = {{L"10:20:30", L"error", unbroken}, {L"10:20:31", L"notice", rtl}, {L"10:20:32", L"warning", L"w"}};
    // The colours stand in the order of the rows above: error, notice, warning.
    const COLORREF pills[] = {pal.danger, pal.info, pal.warning};
    // The row is 100 pixels narrower than the canvas, and that strip shows any overflow.
    const RECT row{0, 0, 600, 32};
    for (int i = 0; i < 3; ++i) {
        Canvas canvas(700, 32, pal.cardBg);
        Painter& p = canvas.begin();
        ui.paintLogRow(p, i, row);
        canvas.end();
        // The pill starts at x = 88. Three pixels in, at half the row's height, the point is on
        // its fill and left of its text.
        EXPECT_EQ(canvas.at(88 + 3, 16), ui.tint(pal.cardBg, pills[i])) << i;
        // The check starts 16 pixels before the row's end, so the right margin must stay empty
        // too.
        EXPECT_EQ(canvas.countOther(RECT{row.right - 16, 0, 700, 32}, pal.cardBg), 0) << i;
    }
    // Rows outside the model draw nothing.
    for (int bad : {-1, 3, 1 << 30}) {
        // The indexes are one before the first row, one past the three log rows, and one far
        // beyond. All three row painters share the canvas, so a mark from any of them fails the
        // check.
        Canvas canvas(700, 32, pal.cardBg);
        Painter& p = canvas.begin();
        ui.paintLogRow(p, bad, row);
        ui.paintSavedRouteRow(p, bad, row);
        ui.paintCircuitRow(p, ui.controlHwnd(302), bad, row);
        canvas.end();
        EXPECT_EQ(canvas.countOther(RECT{0, 0, 700, 32}, pal.cardBg), 0) << bad;
    }
    // Saved routes: the badge in the kind's tint; names and long country lists stay inside the row.
    ui.savedRouteRows = Json::array({{{"name", std::string(2000, 'N')}, {"time", "2026-12-16T10:20:30Z"},
                                      {"entry", {"DE"}}, {"middle", Json::array()}, {"exit", std::vector<std::string>(200, "US")}}});
    for (int kind : {0, 1}) {
        // The row stays the same for both kinds; only the selection in combo 217 changes, and the
        // badge colour must follow it.
        ui.selectComboItem(217, kind);
        Canvas canvas(700, 60, pal.cardBg);
        Painter& p = canvas.begin();
        ui.paintSavedRouteRow(p, 0, RECT{0, 0, 600, 60});
        canvas.end();
        // The point (20, 29) lies just inside the badge's left edge, clear of its text.
        EXPECT_EQ(canvas.at(18 + 2, 12 + 17), ui.tint(pal.cardBg, kind == 0 ? pal.warning : pal.accent2)) << kind;
        EXPECT_EQ(canvas.countOther(RECT{600 - 10, 0, 700, 60}, pal.cardBg), 0) << kind;
    }
}

TEST(PagePainters, CardPagesInBothThemesAndTheLicencesWhole) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    // The program's four licences are in the box from the start, line by line as in their files.
    const std::wstring about = ui.controlText(503);
    // This is the opening of a placeholder text, which must not stand where a licence belongs.
    EXPECT_EQ(about.find(L"(The licence text is embedded"), std::wstring::npos);
    for (const wchar_t* words : {L"Cole Bemis", L"Panayiotis Lipiridis", L"nlohmann", L"Tor ("})
        EXPECT_NE(about.find(words), std::wstring::npos) << words;
    // Finding two neighbouring lines with their \r\n proves that the line breaks survived, which
    // single words could not. A Windows edit box needs that pair to start a new line.
    EXPECT_NE(about.find(L"Copyright (c) 2001 Matej Pfajfar\r\nCopyright (c) 2001-2004, Roger Dingledine\r\n"),
              std::wstring::npos);
    EXPECT_NE(about.find(L"Files: *\r\nCopyright: 2013-2022 Niels Lohmann\r\nLicense: Expat\r\n\r\n"), std::wstring::npos);
    ui.setPage(6);
    // The percent is above 100 on purpose, so the updates card is painted with a value outside its
    // range.
    w.ui().setState(Json{{"running", true}, {"update", {{"state", "downloading"}, {"percent", 250}, {"latest", "2.2.0"}}}});
    for (bool dark : {true, false}) {
        w.useTheme(dark);
        for (int page : {4, 5, 6}) {
            ui.setPage(page);
            const Picture picture = w.capture();
            picture.saveBmp(test::picturesDir() /
                            ("cards-page" + std::to_string(page) + (dark ? "-dark-" : "-light-") + backEnd() + ".bmp"));
            // One card stands for each page: transport on 4, connection on 5, updates on 6.
            const RECT& card = page == 4 ? ui.rects.transportCardRect
                               : page == 5 ? ui.rects.connectionCardRect
                                           : ui.rects.updatesCardRect;
            // A card that was never laid out would have an empty rectangle, and the sample below
            // would then read some unrelated pixel.
            ASSERT_GT(card.right, card.left);
            EXPECT_EQ(picture.at(card.left + ui.scale(6), (card.top + card.bottom) / 2), ui.palette.cardBg) << page;
        }
    }
}

// Pixels of a rectangle of the client area that differ between two pictures.
int differences(const Picture& a, const Picture& b, const RECT& r) {
    int count = 0;
    // Only the first picture's size limits the loops, so the second must be at least as large.
    // Both callers' pictures come from the same window.
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, a.height); ++y)
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, a.width); ++x) count += a.at(x, y) != b.at(x, y);
    return count;
}

RECT clientFrame(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    // GetWindowRect() answers in screen coordinates, and a null source window means the screen.
    // The RECT is passed as its two corner points, hence the 2.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST(PagePainters, EveryPagePaintsItsControlsOnItsFirstShowing) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    w.ui().setState(test::connectedSnapshot());
    w.pump();
    // Each page once, from a fresh window: what shows after the visit is what a full repaint of
    // the window and every child gives, control by control.
    for (int page : {1, 2, 3, 4, 5, 6, 0}) {
        SCOPED_TRACE("page " + std::to_string(page));
        // The page is changed by a click on its navigation button, so the test goes the way a user
        // does instead of calling setPage().
        w.click(ids::kNavFirst + page);
        w.pump();
        // This copy must come before the forced redraw, which would paint over whatever the first
        // showing had missed.
        const Picture first = test::copyClientArea(w.window());
        // Everything is invalidated, children included, and painted before the call returns. The
        // result is the reference for the first copy.
        RedrawWindow(w.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        w.pump();
        const Picture again = test::copyClientArea(w.window());
        first.saveBmp(test::picturesDir() / ("first-visit-page" + std::to_string(page) + "-" + backEnd() + ".bmp"));
        int checked = 0;
        for (const auto& [id, c] : ui.controls) {
            // Controls of other pages and hidden ones are passed over, since their frames show
            // something else.
            if (!c.hwnd || !IsWindowVisible(c.hwnd) || c.page != page) continue;
            if (c.kind() != ControlType::Button && c.kind() != ControlType::Switch && c.kind() != ControlType::Label) continue;
            ++checked;
            const RECT r = clientFrame(w.window(), c.hwnd);
            EXPECT_EQ(differences(first, again, r), 0) << "control " << id << " was not painted when first shown";
        }
        // Without this, a page on which no control was found would pass with nothing compared.
        EXPECT_GT(checked, 0);
    }
}

TEST(PagePainters, LicenceBoxShowsWhenTheWindowReopensOnAbout) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    w.ui().setState(test::connectedSnapshot());
    // Tab 6 is opened from a saved view here, not by a click, so the box first shows along another
    // path than in the test above.
    w.ui().restoreViewState({{"uiVersion", 3}, {"tab", 6}});
    w.pump();
    // If the restore had left another page open, the pixel count below would say nothing about the
    // licence box.
    ASSERT_EQ(ui.page, 6);
    const Picture picture = w.capture();
    picture.saveBmp(test::picturesDir() / ("about-restored-" + backEnd() + ".bmp"));
    // The box's inner area, away from its scroll bar, holds lines of text on the read-only fill.
    RECT box = clientFrame(w.window(), ui.controlHwnd(503));
    // The scroll bar is cut off because its pixels also differ from the fill and would count as
    // text.
    box.right -= ui.scale(24);
    int text = 0;
    for (int y = box.top + 2; y < box.bottom - 2; ++y)
        for (int x = box.left + 2; x < box.right; ++x) text += picture.at(x, y) != ui.palette.softFill;
    // An empty box would count close to zero, while a box full of lines goes far past this limit.
    // The exact number depends on the font, so only a floor is set.
    EXPECT_GT(text, 2000);
}

}  // namespace
}  // namespace ombrix
