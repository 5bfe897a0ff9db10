// Figures of the window: from creating the UI to its first painted frame, and a full window
// paint, beside a reference measured in the same run (a bare window created and filled once).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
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

// One full paint of the main window alone (its children are not repainted).
double fullPaintMs(ombrix::test::UiWindow& w) {
    InvalidateRect(w.window(), nullptr, FALSE);
    auto start = Clock::now();
    UpdateWindow(w.window());
    GdiFlush();
    return msSince(start);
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
    ombrix::test::UiWindow w(1100, 740);
    w.ui().setState({{"running", true}, {"ready", true}, {"connected", true}, {"bootstrap", 100},
                     {"exit", {{"state", "verified"}}}});
    std::printf("UI window, %s, 96 DPI, 1100 x 740\n", backEnd);
    std::printf("  reference: bare window created and painted once   %8.2f ms (median of 5)\n", median(bare));
    std::printf("  UI created, built, laid out, first frame painted   %8.2f ms (median of 5; target <= 300 on GDI)\n",
                median(firstFrame));
    for (int page = 0; page < 7; ++page) {
        w.impl().setPage(page);
        w.pump();
        std::vector<double> paints;
        for (int i = 0; i < 9; ++i) paints.push_back(fullPaintMs(w));
        std::printf("  full window paint, page %d                          %8.2f ms (median of 9; target <= 16 on GDI)\n",
                    page, median(paints));
    }
    return 0;
}
