// Stored window geometry: reading native-ui.json's "window", the start rectangle and the fitting.
#include "app/window_geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace ombrix {
namespace {

// Shared by the tests that need no special work area. The right and bottom edges are exclusive, so
// it is 1920 by 1040 pixels.
const RECT kWork{0, 0, 1920, 1040};

// x and y are compared only when hasX or hasY is true; the 0 in the other rows is filler.
struct GeometryCase {
    const char* name;
    const char* prefs;
    int width, height;
    bool hasX;
    int x;
    bool hasY;
    int y;
    bool maximized;
};

// An absent member is skipped, but an unusable one ends the reading. With height null, the width
// 900 is kept, height stays 760 and maximized stays false although the text says true. Fractions
// are cut toward zero, so y -3.9 gives -3, not -4.
TEST(StoredGeometry, ReadsClampsAndStopsAtTheFirstBadMember) {
    const GeometryCase cases[] = {
        {"no window", "{}", 1120, 760, false, 0, false, 0, false},
        {"window not an object", R"({"window": [1,2]})", 1120, 760, false, 0, false, 0, false},
        {"all members", R"({"window": {"width": 1000, "height": 700, "x": 10, "y": -20, "maximized": true}})",
         1000, 700, true, 10, true, -20, true},
        {"too small and too tall", R"({"window": {"width": 500, "height": 5000}})", 780, 1800, false, 0, false, 0,
         false},
        {"width as text stops everything", R"({"window": {"width": "1000", "x": 5, "maximized": true}})", 1120, 760,
         false, 0, false, 0, false},
        {"bad height keeps the width", R"({"window": {"width": 900, "height": null, "maximized": true}})", 900, 760,
         false, 0, false, 0, false},
        {"fractions count as their integer part", R"({"window": {"width": 900.9, "x": 10.7, "y": -3.9}})", 900, 760,
         true, 10, true, -3, false},
        {"maximized of another type", R"({"window": {"x": 1, "y": 2, "maximized": 1}})", 1120, 760, true, 1, true, 2,
         false},
        // Overflow: these would not fit an int before clamping.
        {"1e30 everywhere", R"({"window": {"width": 1e30, "height": 1e30, "x": 1e30, "y": -1e30}})", 2400, 1800, true,
         1 << 24, true, -(1 << 24), false},
        {"2^63 and 3e9", R"({"window": {"width": 9223372036854775808, "height": 3e9, "x": 3000000000, "y": 9223372036854775807}})",
         2400, 1800, true, 1 << 24, true, 1 << 24, false},
        {"-2^63", R"({"window": {"width": -9223372036854775808, "x": -9223372036854775808}})", 780, 760, true,
         -(1 << 24), false, 0, false},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StoredGeometry g = readStoredGeometry(Json::parse(c.prefs));
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.hasX, c.hasX);
        if (c.hasX) {
            EXPECT_EQ(g.x, c.x);
        }
        EXPECT_EQ(g.hasY, c.hasY);
        if (c.hasY) {
            EXPECT_EQ(g.y, c.y);
        }
        EXPECT_EQ(g.maximized, c.maximized);
    }
}

// Infinity is refused rather than clamped: height stays 760 instead of becoming 1800, and the x
// after it is not read. NaN needs the same check, because the comparisons inside a clamp would let
// it through to the int conversion.
TEST(StoredGeometry, ANonFiniteNumberStopsTheReading) {
    // The parser refuses such numbers in a file; a document built in memory can still hold them.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        const StoredGeometry g = readStoredGeometry(Json{{"window", {{"width", 1000}, {"height", bad}, {"x", 4}}}});
        EXPECT_EQ(g.width, 1000);
        EXPECT_EQ(g.height, 760);
        EXPECT_FALSE(g.hasX);
    }
}

// Runs the whole start path: read, scale, fit. For the first text at 192 DPI the size is clamped
// to 2400 x 1800 units and scaled to 4800 x 3600 pixels, and left is 16777216. Fitting cuts that
// to 1920 x 1040 and moves it to 0, 0.
TEST(StoredGeometry, HostileValuesEndInsideTheWorkArea) {
    for (const char* prefs : {R"({"window": {"width": 1e30, "height": 1e30, "x": 1e30, "y": 1e30}})",
                              R"({"window": {"x": -9223372036854775808, "y": 9223372036854775807}})",
                              R"({"window": {"x": 3e9, "y": -3e9, "width": 3e9, "height": -3e9}})"}) {
        SCOPED_TRACE(prefs);
        for (int dpi : {96, 144, 192}) {
            const RECT r = fitRectToWork(storedWindowRect(readStoredGeometry(Json::parse(prefs)), dpi, kWork), kWork);
            EXPECT_GE(r.left, kWork.left);
            EXPECT_GE(r.top, kWork.top);
            EXPECT_LE(r.right, kWork.right);
            EXPECT_LE(r.bottom, kWork.bottom);
            // An empty or inverted rectangle could pass the four edge checks above, so the size is
            // checked as well.
            EXPECT_GT(r.right - r.left, 0);
            EXPECT_GT(r.bottom - r.top, 0);
        }
    }
}

TEST(StoredGeometry, DefaultRectangleIsCentredOnThePrimaryWorkArea) {
    // The top edge is 40 rather than 0, so a centring that forgot to add the work area's origin
    // would fail here.
    const RECT work{0, 40, 1920, 1080};
    RECT r = storedWindowRect(StoredGeometry{}, 96, work);
    EXPECT_EQ(r.left, (1920 - 1120) / 2);
    EXPECT_EQ(r.top, 40 + (1040 - 760) / 2);
    EXPECT_EQ(r.right - r.left, 1120);
    EXPECT_EQ(r.bottom - r.top, 760);
    r = storedWindowRect(StoredGeometry{}, 144, work);
    EXPECT_EQ(r.right - r.left, 1680);
    EXPECT_EQ(r.bottom - r.top, 1140);
    EXPECT_EQ(r.left, (1920 - 1680) / 2);
    // This is -10, above the work area: 1140 pixels do not fit into 1040. storedWindowRect only
    // centres; moving the window inside is left to fitRectToWork.
    EXPECT_EQ(r.top, 40 + (1040 - 1140) / 2);
}

// A rectangle that fits keeps its size and is only moved. The second one is 800 wide, so its left
// edge may be at most 1920 - 800 = 1120.
TEST(FitRectToWork, MovesAndShrinksIntoTheWorkArea) {
    struct Case {
        RECT in, out;
    } cases[] = {
        {{100, 100, 900, 700}, {100, 100, 900, 700}},          // inside: unchanged
        {{3000, 50, 3800, 650}, {1120, 50, 1920, 650}},        // monitor gone to the right
        {{-900, -500, -100, 100}, {0, 0, 800, 600}},           // left and above
        {{10, 10, 2500, 1500}, {0, 0, 1920, 1040}},            // larger than the work area
        {{1500, 900, 2300, 1500}, {1120, 440, 1920, 1040}},    // hangs over the bottom-right corner
    };
    for (const Case& c : cases) {
        const RECT r = fitRectToWork(c.in, kWork);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

TEST(GeometryRecord, StoresThePositionAndTheSizeInUnits) {
    // The stored size comes from the SIZE argument, not from the rectangle, which is 1500 x 1000
    // pixels here. Those pixels at 144 DPI are 1000 x 667 units, the height rounded from 666.67.
    EXPECT_EQ(geometryRecord(RECT{10, 20, 1510, 1020}, SIZE{1000, 667}, true),
              (Json{{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 667}, {"maximized", true}}));
    // What is written reads back to the same size.
    const StoredGeometry g = readStoredGeometry(Json{{"window", geometryRecord(RECT{0, 0, 1, 1}, SIZE{1000, 800}, false)}});
    EXPECT_EQ(g.width, 1000);
    EXPECT_EQ(g.height, 800);
}

// One run as the App lives it: the window starts at the stored size fitted to the work area at
// startDpi, the user may resize it, the DPI may change (the window then takes the remembered size
// fitted again), and the size is saved.
TEST(WindowSizeMemory, SavesTheChosenSizeNotTheFitOfTheMoment) {
    const RECT small{0, 0, 1920, 1040};
    const RECT large{0, 0, 3840, 2120};
    struct Case {
        const char* name;
        SIZE stored;      // units read from the file
        int startDpi;
        RECT work;
        SIZE resized;     // pixels the user dragged the window to; {0, 0}: untouched
        int endDpi;       // after a DPI change; equal to startDpi: none
        RECT endWork;
        SIZE saved;       // units written
        SIZE endPixels;   // the window's size at the end
    } cases[] = {
        {"fits: saved as read", {1120, 760}, 96, small, {}, 96, small, {1120, 760}, {1120, 760}},
        {"clamped at 144 dpi: still the chosen size", {1120, 760}, 144, small, {}, 144, small, {1120, 760},
         {1680, 1040}},
        {"clamped at 192 dpi: still the chosen size", {1400, 900}, 192, small, {}, 192, small, {1400, 900},
         {1920, 1040}},
        {"user resize at 144 dpi", {1120, 760}, 144, small, {1500, 1200}, 144, small, {1000, 800}, {1500, 1200}},
        {"user resize at 96 dpi", {1120, 760}, 96, small, {900, 700}, 96, small, {900, 700}, {900, 700}},
        {"144 clamped, back to 96: full size again", {1120, 760}, 144, small, {}, 96, small, {1120, 760},
         {1120, 760}},
        {"144 clamped, then a large 96-dpi screen", {1120, 760}, 144, small, {}, 96, large, {1120, 760},
         {1120, 760}},
        {"resized at 144, then 96", {1120, 760}, 144, small, {1200, 900}, 96, small, {800, 600}, {800, 600}},
        {"96 to 192 on a small screen: clamped, not saved", {1120, 760}, 96, small, {}, 192, small, {1120, 760},
         {1920, 1040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSizeMemory memory(c.stored);
        StoredGeometry geometry;
        geometry.width = c.stored.cx;
        geometry.height = c.stored.cy;
        RECT window = fitRectToWork(storedWindowRect(geometry, c.startDpi, c.work), c.work);
        const auto sizeOf = [](const RECT& r) { return SIZE{r.right - r.left, r.bottom - r.top}; };
        // The fitted size has to be reported before the first observe. With 1120 x 760 units at
        // 144 DPI the window is cut from 1680 x 1140 to 1680 x 1040 pixels; if that cut were taken
        // for a user's resize, 693 units would be saved as the height.
        memory.placed(sizeOf(window), c.startDpi);
        memory.observe(sizeOf(window));
        if (c.resized.cx) {
            window.right = window.left + c.resized.cx;
            window.bottom = window.top + c.resized.cy;
        }
        if (c.endDpi != c.startDpi) {
            // The resize must be seen before the DPI changes, while the memory still converts at
            // the old one: 1200 x 900 pixels at 144 DPI become 800 x 600 units. The placed call
            // below would otherwise overwrite the size it is compared with.
            memory.observe(sizeOf(window));
            const SIZE wanted = memory.pixelsAt(c.endDpi);
            // The position is arbitrary, since only sizes are checked.
            window = fitRectToWork(RECT{0, 0, wanted.cx, wanted.cy}, c.endWork);
            memory.placed(sizeOf(window), c.endDpi);
        }
        // Records a resize made without a DPI change, such as 1500 x 1200 at 144 DPI. For a window
        // still at its placed size it changes nothing.
        memory.observe(sizeOf(window));
        EXPECT_EQ(memory.units().cx, c.saved.cx);
        EXPECT_EQ(memory.units().cy, c.saved.cy);
        EXPECT_EQ(window.right - window.left, c.endPixels.cx);
        EXPECT_EQ(window.bottom - window.top, c.endPixels.cy);
    }
}

// A DPI of 0 counts as 96. At 192 the width 1560 still fits, but the height would be 1300 and is
// cut to 1040.
TEST(MinimumWindowSize, ScalesButNeverExceedsTheWorkArea) {
    EXPECT_EQ(minimumWindowSize(96, kWork).cx, 780);
    EXPECT_EQ(minimumWindowSize(0, kWork).cy, 650);
    EXPECT_EQ(minimumWindowSize(192, kWork).cx, 1560);
    EXPECT_EQ(minimumWindowSize(192, kWork).cy, 1040);
}

}  // namespace
}  // namespace ombrix
