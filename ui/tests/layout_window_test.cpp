// The window after layouts, in pictures at 96 and 144 DPI: resizing by any sequence ends as a
// freshly built window draws, list rows scale with the DPI, slider thumbs follow their position,
// and descriptions keep whole lines at the smallest and the default size.
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "ui/tests/ui_snapshots.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::Picture;
using test::UiWindow;

std::string backEnd() { return test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi"; }

// Hover follows the mouse: keep it off every window of these tests.
void parkTheMouse() { SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1); }

// Pixels that differ, leaving out the rectangle `skip`.
int differingPixels(const Picture& a, const Picture& b, const RECT& skip = {}) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const POINT at{x, y};
            n += a.at(x, y) != b.at(x, y) && !PtInRect(&skip, at);
        }
    return n;
}

// The nine views: the seven pages, the Route page once per sub-page.
struct View {
    int page, routeMode;
    std::string name() const {
        return "page" + std::to_string(page) + (routeMode >= 0 ? "-route" + std::to_string(routeMode) : std::string());
    }
};
const View kViews[] = {{0, -1}, {1, 0}, {1, 1}, {1, 2}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}};

// As a user gets there: the navigation item, then the sub-page chip.
void show(UiWindow& w, const View& view) {
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(120 + view.page, BN_CLICKED), 0);
    if (view.routeMode >= 0) SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(230 + view.routeMode, BN_CLICKED), 0);
    w.pump();
}

// A rectangle of a child window in the main window's client coordinates.
RECT inMainWindow(HWND child, HWND main, RECT r) {
    MapWindowPoints(child, main, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The vertical scroll bar of a child window, in the main window's client coordinates.
RECT verticalScrollBar(HWND child, HWND main) {
    RECT outer{}, inner{};
    GetWindowRect(child, &outer);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&outer), 2);
    GetClientRect(child, &inner);
    inner = inMainWindow(child, main, inner);
    return RECT{inner.right, outer.top, outer.right, outer.bottom};
}

RECT listRow(HWND list, int row) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    return r;
}

// Columns from left to right (exclusive) that hold a pixel other than `background` in the band.
std::pair<int, int> inkColumns(const Picture& p, const RECT& band, COLORREF background) {
    int first = -1, last = -1;
    for (int x = band.left; x < band.right; ++x)
        for (int y = band.top; y < band.bottom; ++y)
            if (p.at(x, y) != background) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last + 1};
}

int countColour(const Picture& p, const RECT& r, COLORREF colour) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) n += p.at(x, y) == colour;
    return n;
}

// Frame resizes, maximising and restoring: every visible control shows the new layout at once.
// The picture after the sequence equals the one of a window built at the final size.
TEST(LayoutWindow, ResizingEndsAsAFreshWindowDrawsOnEveryPage) {
    struct Run {
        int dpi;
        SIZE size;                // the window's client size at the start and the end, pixels
        std::vector<SIZE> steps;  // in between: smallest, maximised, restored
    };
    const Run runs[] = {
        {96, {1120, 760}, {{780, 650}, {1590, 960}, {1120, 760}}},
        {144, {1440, 990}, {{1170, 975}, {1590, 990}, {1440, 990}}},
    };
    parkTheMouse();
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.dpi) + " DPI");
        std::vector<Picture> resized;
        {
            UiWindow w(run.size.cx, run.size.cy, run.dpi);
            w.ui().setState(test::connectedSnapshot());
            for (const View& view : kViews) {
                show(w, view);
                w.capture();
                for (SIZE step : run.steps) w.resizeClient(step.cx, step.cy);
                resized.push_back(w.capture());
                resized.back().saveBmp(test::picturesDir() / ("resized-" + view.name() + "-" + std::to_string(run.dpi) +
                                                              "-" + backEnd() + ".bmp"));
            }
        }
        UiWindow fresh(run.size.cx, run.size.cy, run.dpi);
        fresh.ui().setState(test::connectedSnapshot());
        for (size_t i = 0; i < std::size(kViews); ++i) {
            SCOPED_TRACE(kViews[i].name());
            show(fresh, kViews[i]);
            const Picture expected = fresh.capture();
            // Wine's multi-line edit keeps the scroll range of its previous size until it scrolls:
            // the licence box's scroll bar is left out.
            const RECT scrollBar = verticalScrollBar(fresh.impl().controlHwnd(503), fresh.window());
            EXPECT_EQ(differingPixels(resized[i], expected, kViews[i].page == 6 ? scrollBar : RECT{}), 0);
            if (HasFailure())
                expected.saveBmp(test::picturesDir() / ("fresh-" + kViews[i].name() + "-" + std::to_string(run.dpi) + "-" +
                                                        backEnd() + ".bmp"));
        }
    }
}

// At 144 DPI every offset of the three row painters is scaled: the log's time whole before its
// level pill, the circuit's status dot apart from its text, the saved route's badge full size.
TEST(LayoutWindow, ListRowsScaleWithTheDpi) {
    parkTheMouse();
    UiWindow w(1500, 990, 144);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    auto s = [&](int v) { return ui.scale(v); };
    w.ui().setState(test::connectedSnapshot());

    show(w, View{3, -1});
    Picture log = w.capture();
    log.saveBmp(test::picturesDir() / ("rows-log-144-" + backEnd() + ".bmp"));
    HWND logList = ui.controlHwnd(352);
    RECT r = inMainWindow(logList, w.window(), listRow(logList, 0));
    int cy = (r.top + r.bottom) / 2;
    const int aboveDivider = r.bottom - 1;
    // The time starts 18 DIP in and is drawn whole before the pill at 88 DIP.
    const auto [timeFrom, timeTo] = inkColumns(log, RECT{r.left, r.top, r.left + s(88), aboveDivider}, pal.cardBg);
    EXPECT_GE(timeFrom, r.left + s(18));
    EXPECT_LE(timeTo, r.left + s(86));
    EXPECT_GE(timeTo - timeFrom, painter().textWidth(L"10:20:30", 12) - s(2)) << "the time is cut";
    EXPECT_EQ(log.at(r.left + s(88 + 8), cy), ui.tint(pal.cardBg, pal.info)) << "level pill";
    EXPECT_EQ(inkColumns(log, RECT{r.left + s(142) + 1, r.top, r.left + s(154), aboveDivider}, pal.cardBg).first, -1)
        << "the message starts after the pill";

    show(w, View{2, -1});
    Picture circuits = w.capture();
    circuits.saveBmp(test::picturesDir() / ("rows-circuits-144-" + backEnd() + ".bmp"));
    HWND circuitList = ui.controlHwnd(302);
    r = inMainWindow(circuitList, w.window(), listRow(circuitList, 0));
    cy = (r.top + r.bottom) / 2;
    const int c1 = r.left + static_cast<int>(SendMessageW(circuitList, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(circuits.at(r.left + s(18) - s(2), cy), pal.cardBg) << "id chip starts 18 DIP in";
    EXPECT_EQ(circuits.at(r.left + s(18) + s(2), cy), pal.softFill) << "id chip";
    // Between the dot (11 +- 3.5 DIP) and the text (20 DIP) only the pill's tint.
    const int pill = c1 + s(4);
    const COLORREF built = ui.tint(pal.cardBg, pal.success);
    EXPECT_EQ(countColour(circuits, RECT{pill + s(15) + 1, cy - s(6), pill + s(20) - 1, cy + s(6)}, built),
              (s(20) - s(15) - 2) * s(12))
        << "the status dot overlaps its text";
    EXPECT_EQ(circuits.at(pill + s(11), cy), pal.success) << "status dot";

    show(w, View{1, 2});
    Picture saved = w.capture();
    saved.saveBmp(test::picturesDir() / ("rows-saved-144-" + backEnd() + ".bmp"));
    HWND savedList = ui.controlHwnd(218);
    r = inMainWindow(savedList, w.window(), listRow(savedList, 0));
    const RECT badge{r.left + s(18), r.top + s(12), r.left + s(52), r.top + s(46)};
    const COLORREF badgeFill = ui.tint(pal.cardBg, pal.warning);
    EXPECT_EQ(saved.at(badge.left + s(4), badge.top + s(4)), badgeFill);
    EXPECT_EQ(saved.at(badge.right - s(4), badge.bottom - s(4)), badgeFill);
    EXPECT_GT(countColour(saved, badge, pal.warning), s(24)) << "the bookmark icon is drawn at its size";
}

// A profile choice, a drag and the keyboard each leave the slider drawn at its new position: no
// old thumb and no fill at the old value.
TEST(LayoutWindow, SlidersShowTheirCurrentPosition) {
    parkTheMouse();
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(std::to_string(dpi) + " DPI");
        UiWindow w(dpi == 96 ? 1100 : 1500, dpi == 96 ? 740 : 990, dpi);
        NativeUi::Impl& ui = w.impl();
        w.ui().setState(test::connectedSnapshot());
        show(w, View{1, 0});
        w.capture();
        HWND slider = ui.controlHwnd(202);
        ASSERT_TRUE(IsWindowVisible(slider));
        auto expectCurrent = [&](const char* step) {
            w.pump();
            const Picture shown = test::copyClientArea(slider);
            RedrawWindow(slider, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            const Picture redrawn = test::copyClientArea(slider);
            shown.saveBmp(test::picturesDir() / ("slider-" + std::string(step) + "-" + std::to_string(dpi) + "-" +
                                                 backEnd() + ".bmp"));
            EXPECT_EQ(differingPixels(shown, redrawn), 0) << step;
            // The white thumb sits over the position.
            RECT thumb{}, client{};
            SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            GetClientRect(slider, &client);
            EXPECT_EQ(shown.at((thumb.left + thumb.right) / 2, client.bottom / 2), RGB(255, 255, 255)) << step;
        };
        for (int card : {242, 243, 241}) {
            w.click(card);
            expectCurrent(("card" + std::to_string(card)).c_str());
        }
        // Drag the thumb a third of the way along.
        RECT thumb{}, channel{};
        SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        SendMessageW(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
        const int from = ui.sliderPosition(202);
        const int y = (thumb.top + thumb.bottom) / 2;
        SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((thumb.left + thumb.right) / 2, y));
        SendMessageW(slider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(channel.left + (channel.right - channel.left) / 3, y));
        SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(channel.left + (channel.right - channel.left) / 3, y));
        EXPECT_NE(ui.sliderPosition(202), from);
        expectCurrent("drag");
        SendMessageW(slider, WM_KEYDOWN, VK_END, 0);
        SendMessageW(slider, WM_KEYUP, VK_END, 0);
        EXPECT_EQ(ui.sliderPosition(202), 100);
        expectCurrent("key");
    }
}

// Descriptions and card paragraphs wrap within their room or end with an ellipsis after the last
// whole line: at the smallest and the default window size, at both DPIs, on every page.
TEST(LayoutWindow, DescriptionsKeepWholeLinesOnEveryPage) {
    parkTheMouse();
    Json snapshot = test::connectedSnapshot();
    // The longest description the administrator switch shows: a copy that is not installed.
    snapshot["admin"] = {{"available", false}, {"registered", false}, {"elevated", false},
                         {"reason", "Only the copy installed in Program Files can start as administrator. Install Ombrix "
                                    "with its setup."}};
    struct Size {
        int width, height, dpi;  // DIP
    };
    for (Size size : {Size{780, 650, 96}, Size{1120, 760, 96}, Size{780, 650, 144}, Size{1060, 660, 144}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                 std::to_string(size.dpi);
        SCOPED_TRACE(name);
        UiWindow w(MulDiv(size.width, size.dpi, 96), MulDiv(size.height, size.dpi, 96), size.dpi);
        NativeUi::Impl& ui = w.impl();
        w.ui().setState(snapshot);
        for (const View& view : kViews) {
            show(w, view);
            w.capture().saveBmp(test::picturesDir() / ("texts-" + view.name() + "-" + name + "-" + backEnd() + ".bmp"));
        }
        // Every switch description: its ink ends within the lines that fit whole under the title.
        show(w, View{5, -1});
        const Picture settings = w.capture();
        TEXTMETRICW metrics{};
        {
            HDC dc = GetDC(w.window());
            HGDIOBJ old = SelectObject(dc, painter().gdiFont(1));
            GetTextMetricsW(dc, &metrics);
            SelectObject(dc, old);
            ReleaseDC(w.window(), dc);
        }
        for (int id : {464, 506, 456, 457, 458, 505}) {
            SCOPED_TRACE(id);
            HWND row = ui.controlHwnd(id);
            RECT client{};
            GetClientRect(row, &client);
            const RECT r = inMainWindow(row, w.window(), client);
            const int cy = (r.top + r.bottom) / 2;
            // The description's box, as the switch painter places it (badge 34 DIP, track 42 DIP).
            const RECT box{r.left + ui.scale(10) + ui.scale(34) + ui.scale(12), cy + ui.scale(2),
                           r.right - ui.scale(12) - ui.scale(42) - ui.scale(12), r.bottom};
            const int whole = (box.bottom - box.top) / metrics.tmHeight;
            ASSERT_GE(whole, 1);
            int lowestInk = -1;
            const COLORREF back = ui.controlBackground(*ui.findControl(id));
            for (int y = box.top; y < box.bottom; ++y)
                for (int x = box.left; x < box.right; ++x)
                    if (settings.at(x, y) != back) lowestInk = y;
            EXPECT_GT(lowestInk, box.top) << "no description";
            EXPECT_LT(lowestInk, box.top + whole * metrics.tmHeight) << "a line is cut through";
        }
    }
}

}  // namespace
}  // namespace ombrix

