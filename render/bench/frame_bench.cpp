// Prints what a full window frame costs on each back end (1100 x 760, 60 cards with text, icons
// and shadows), what a repaint creates, and the one-time costs of the atlas and the icon table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "render/flag_atlas.h"
#include "render/icons.h"
#include "render/painter.h"
#include "render/renderer.h"
#include "render/tests/surface.h"
#include "../../resources/resource_ids.h"

namespace ombrix {
namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time cannot distort a measurement; the result
// keeps fractions of a millisecond.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kWidth = 1100, kHeight = 760;

// The plain reference: the same 60 card rectangles filled with GDI and nothing else.
void referenceFrame(HDC dc) {
    for (int i = 0; i < 60; ++i) {
        // Six columns by ten rows. Card 7 is at column 1, row 1, so x = 192 and y = 86; card 59
        // ends at 1080 x 742, inside the window. cardFrame uses the same grid, which keeps the two
        // comparable.
        const int x = 12 + (i % 6) * 180, y = 12 + (i / 6) * 74;
        RECT card{x, y, x + 168, y + 64};
        HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &card, brush);
        DeleteObject(brush);
    }
}

// One whole frame from beginPaint to endPaint: a background fill, then eight drawing calls for
// each card, 481 in all. Objects the painter keeps between frames show up as cheaper repaints.
void cardFrame(Painter& p, test::Surface& s, const Palette& palette) {
    p.beginPaint(s.dc(), s.rect(), POINT{0, 0});
    p.background = palette.windowBg;
    p.fillRect(s.rect(), palette.windowBg, 1);
    for (int i = 0; i < 60; ++i) {
        const int x = 12 + (i % 6) * 180, y = 12 + (i / 6) * 74;
        const RECT card{x, y, x + 168, y + 64};
        p.dropShadow(card, 10, 3);
        p.fillRoundRectBordered(card, 10, palette.cardBg, palette.border);
        p.fillRoundRect({x + 10, y + 10, x + 38, y + 38}, 8, palette.accent, 0.15f);
        // Gives ids 1 to 60, none repeated within a frame, so the first frame meets every icon it
        // draws for the first time.
        p.drawIcon(1 + i % 68, {x + 14, y + 14, x + 34, y + 34}, palette.accent, 2);
        p.drawText(L"Relay " + std::to_wstring(i), {x + 46, y + 8, x + 160, y + 26}, 4, palette.text, 0x24);
        p.drawText(L"1.5 MB/s", {x + 46, y + 26, x + 160, y + 46}, 6, palette.text, 0x24);
        p.drawText(L"Guard, middle & exit relays in 12 countries", {x + 10, y + 44, x + 160, y + 60}, 1,
                   palette.mutedText, 0x24);
        p.drawLine(static_cast<float>(x + 10), static_cast<float>(y + 62), static_cast<float>(x + 158),
                   static_cast<float>(y + 62), palette.border, 1, 1);
    }
    p.endPaint();
}

// Times are in milliseconds. The counters are running totals copied at two moments, so what the
// repaints created is the difference between them.
struct FrameFigures {
    double first = 0;
    double best = 0;
    double median = 0;
    RenderCounters afterFirst, afterAll;
};

// The surface and the palette are made before the clock starts. Needs runs of at least 1, since
// front() and the median read from the list; with 1, best and median are the same frame.
FrameFigures measureFrames(Painter& p, int runs) {
    test::Surface s(kWidth, kHeight);
    const Palette palette = makePalette(false);
    FrameFigures f;
    auto start = Clock::now();
    cardFrame(p, s, palette);
    f.first = millisecondsSince(start);
    f.afterFirst = p.ensureRenderer().counters;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        cardFrame(p, s, palette);
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    f.best = times.front();
    // For an even count this is the upper of the two middle values: index 15 of 30 sorted times.
    f.median = times[times.size() / 2];
    f.afterAll = p.ensureRenderer().counters;
    return f;
}

// Repaint figures are afterAll minus afterFirst: 5 brushes in both prints 0, meaning that every
// repaint reused what the first frame made.
void printCreations(const char* name, const FrameFigures& f) {
    std::printf("  %s repaints created: %d brushes, %d text formats, %d icon geometries, %d GDI fonts, %d render targets "
                "(first frame: %d, %d, %d, %d, %d)\n",
                name, f.afterAll.brushes - f.afterFirst.brushes, f.afterAll.textFormats - f.afterFirst.textFormats,
                f.afterAll.geometries - f.afterFirst.geometries, f.afterAll.gdiFonts - f.afterFirst.gdiFonts,
                f.afterAll.renderTargets - f.afterFirst.renderTargets, f.afterFirst.brushes, f.afterFirst.textFormats,
                f.afterFirst.geometries, f.afterFirst.gdiFonts, f.afterFirst.renderTargets);
}

// The exit code depends on the flag atlas alone: a time above its limit prints OVER but does not
// fail the run.
int run() {
    std::printf("drawing layer, one 1100 x 760 frame of 60 cards with text at 96 DPI\n");
    {
        test::Surface s(kWidth, kHeight);
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            referenceFrame(s.dc());
            // GDI collects calls in a batch; without the flush, fills could still be waiting when
            // the clock is read.
            GdiFlush();
            times.push_back(millisecondsSince(start));
        }
        std::sort(times.begin(), times.end());
        std::printf("  reference, 60 plain GDI rectangles: %.2f ms\n", times[times.size() / 2]);
    }
    Painter gdi;
    // Set before the first paint, so that the first frame is already measured on GDI.
    gdi.ensureRenderer().d2dUnavailable = true;
    const FrameFigures g = measureFrames(gdi, 30);
    std::printf("  GDI: first frame %.1f ms, repaint best %.1f ms, median %.1f ms (limit 16 ms) %s\n", g.first, g.best,
                g.median, g.best <= 16 ? "ok" : "OVER");
    printCreations("GDI", g);

    Painter d2d;
    test::Surface probe(4, 4);
    // A tiny paint shows whether Direct2D starts here. It uses the painter measured below, so
    // whatever the probe creates and keeps is missing from the first frame's time but included in
    // its counters.
    const bool haveD2D = d2d.beginPaint(probe.dc(), probe.rect(), POINT{0, 0});
    d2d.endPaint();
    if (haveD2D) {
        // A single repaint, because at about 3 ms a primitive the 481 calls of a frame take some
        // 1.4 s or more.
        const FrameFigures d = measureFrames(d2d, 1);
        std::printf("  Direct2D (Wine's, about 3 ms a primitive): first frame %.0f ms, repaint median %.0f ms\n", d.first,
                    d.median);
        printCreations("Direct2D", d);
    } else {
        std::printf("  Direct2D unavailable in this run\n");
    }

    auto start = Clock::now();
    const auto slots = buildIconTable();
    const double iconMs = millisecondsSince(start);
    std::printf("  icon table parsed: %.3f ms (limit 2 ms, once) %s; %zu slots\n", iconMs, iconMs <= 2 ? "ok" : "OVER",
                slots.size());
    // The first decode in a process also loads the PNG codec (Wine's windowscodecs); the second
    // is the decode alone, which is what the program pays once per run beyond that.
    start = Clock::now();
    const auto first = loadFlagAtlas(GetModuleHandleW(nullptr), OMBRIX_RC_FLAG_ATLAS);
    const double firstMs = millisecondsSince(start);
    // Larger than any real time, so the first pass replaces it.
    double atlasMs = 1e9;
    bool loaded = true;
    for (int i = 0; i < 5; ++i) {  // best of five: the machine may be busy with other work
        start = Clock::now();
        // The load stands left of && so that it still runs after an earlier failure, and one
        // failure keeps loaded false. The temporary atlas is freed at the end of this statement,
        // so its release is part of the time, unlike that of first.
        loaded = loadFlagAtlas(GetModuleHandleW(nullptr), OMBRIX_RC_FLAG_ATLAS) != nullptr && loaded;
        atlasMs = std::min(atlasMs, millisecondsSince(start));
    }
    std::printf("  flag atlas decoded (best of 5): %.1f ms (limit 25 ms, once) %s; with the codec's first load in the process "
                "%.0f ms%s\n",
                atlasMs, atlasMs <= 25 ? "ok" : "OVER", firstMs, first && loaded ? "" : " FAILED TO LOAD");
    return first && loaded ? 0 : 1;
}

}  // namespace
}  // namespace ombrix

int main() { return ombrix::run(); }
