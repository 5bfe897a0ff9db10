// Figures of the window: from creating the UI to its first painted frame, a full window paint of
// every page and Route sub-page at 96 and 144 DPI, a spinner tick, a status-bar repaint and what
// a repaint creates in the drawing layer's caches, beside a reference measured in the same run (a
// bare window created and filled once).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "tests/support/bench_timing.h"
#include "tests/support/test_env.h"
#include "ui/tests/ui_snapshots.h"
#include "ui/tests/ui_window_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

LRESULT CALLBACK bareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The reference: a bare top-level window of the main window's size, created, shown and painted once.
double bareWindowMs() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = bareProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Ombrix.BenchBare";
    RegisterClassExW(&wc);
    auto start = Clock::now();
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"bare", WS_POPUP, 0, 0, 1100, 740, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    GdiFlush();
    double ms = msSince(start);
    DestroyWindow(window);
    return ms;
}

// One paint of the main window alone (its children are not repainted), of the whole client area
// or of one rectangle.
double paintMs(ombrix::test::UiWindow& w, const RECT* area = nullptr) {
    InvalidateRect(w.window(), area, FALSE);
    auto start = Clock::now();
    UpdateWindow(w.window());
    GdiFlush();
    return msSince(start);
}

int creations(const ombrix::RenderCounters& c) { return c.brushes + c.textFormats + c.gdiFonts + c.geometries; }

// Every page and Route sub-page: the median full paint, and how many cached resources the
// repaints after the first frame made.
void pagePaints(int width, int height, int dpi, bool gdi, double limit) {
    ombrix::test::UiWindow w(width, height, dpi);
    w.ui().setState(ombrix::test::connectedSnapshot());
    w.ui().actionResult("route.preview", ombrix::test::previewPlan());
    std::printf("  full window paint at %d DPI, %d x %d (median of 9):\n", dpi, width, height);
    const int runs = gdi ? 9 : 1;  // Wine's Direct2D takes milliseconds a primitive
    for (int shot = 0; shot < 9; ++shot) {
        const int page = shot <= 1 ? shot : shot >= 4 ? shot - 2 : 1;
        SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(120 + page, BN_CLICKED), 0);
        if (page == 1) SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(230 + shot - 1, BN_CLICKED), 0);
        w.pump();
        for (int i = 0; i < 3; ++i) paintMs(w);  // the first frames of a page make what it needs and warm Wine's glyph cache
        const ombrix::RenderCounters before = ombrix::painter().ensureRenderer().counters;
        std::vector<double> paints;
        for (int i = 0; i < runs; ++i) paints.push_back(paintMs(w));
        const int made = creations(ombrix::painter().ensureRenderer().counters) - creations(before);
        const double ms = median(paints);
        const std::string name = page == 1 ? "route " + std::to_string(shot - 1) : "page " + std::to_string(page);
        std::printf("    %-8s %8.2f ms%s  repaints created %d brushes, fonts or geometries%s\n", name.c_str(), ms,
                    gdi ? (ms <= limit ? " (ok)" : " (OVER)") : "", made, made == 0 ? "" : " (SHOULD BE 0)");
    }
}

}  // namespace

int main() {
    const bool gdi = !ombrix::test::readEnv("OMBRIX_NO_D2D").empty();
    const char* backEnd = gdi ? "GDI" : "Direct2D";
    bareWindowMs();  // warm the window manager
    std::vector<double> bare, firstFrame;
    for (int run = 0; run < 5; ++run) {
        bare.push_back(bareWindowMs());
        ombrix::test::UiWindow w(1100, 740, 0, false);  // the main window and the UI object, not built
        auto start = Clock::now();
        w.ui().buildUi();
        w.ui().layoutUi();
        UpdateWindow(w.window());
        GdiFlush();
        firstFrame.push_back(msSince(start));
    }
    std::printf("UI window, %s%s\n", backEnd, gdi ? "" : " (Wine's costs milliseconds a primitive; targets are for GDI)");
    std::printf("  reference: bare window created and painted once   %8.2f ms (median of 5)\n", median(bare));
    std::printf("  UI created, built, laid out, first frame painted   %8.2f ms (median of 5; target <= 300 on GDI)\n",
                median(firstFrame));
    pagePaints(1100, 740, 96, gdi, 16);
    pagePaints(1590, 960, 144, gdi, 30);

    // The 33 ms spinner tick repaints the orb; an action's feedback repaints the status bar.
    ombrix::test::UiWindow w(1100, 740);
    auto& ui = w.impl();
    w.ui().setState({{"running", true}, {"bootstrap", 45}, {"status", "Loading relay descriptors"}});
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(120, BN_CLICKED), 0);
    w.pump();
    const int runs = gdi ? 31 : 3;
    const auto tick = ombrix::test::measure(runs, [&] {
        SendMessageW(w.window(), WM_TIMER, ombrix::kSpinnerTimerId, 0);
        UpdateWindow(w.window());
        GdiFlush();
    });
    std::printf("  spinner tick (angle advanced, orb repainted)       %8.2f ms (median of %d; target <= 4 on GDI)%s\n",
                tick.median, runs, gdi ? (tick.median <= 4 ? " ok" : " OVER") : "");
    const auto bar = ombrix::test::measure(runs, [&] { paintMs(w, &ui.rects.statusBarRect); });
    std::printf("  status-bar repaint                                 %8.2f ms (median of %d; target <= 2 on GDI)%s\n",
                bar.median, runs, gdi ? (bar.median <= 2 ? " ok" : " OVER") : "");
    return 0;
}
