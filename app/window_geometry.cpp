/*
 * Turns stored window settings into a rectangle on screen and back into a record to save. At start
 * the data goes from readStoredGeometry through storedWindowRect to fitRectToWork. Sizes are kept
 * in 96-DPI units and positions in device pixels, so only sizes are scaled. WindowSizeMemory needs
 * a placed call after each resize by the program and before the next observe, or the program's own
 * fit counts as the user's choice.
 */
#include "app/window_geometry.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

// Far beyond any virtual screen, and small enough that adding a window size cannot overflow.
constexpr double kPositionLimit = 1 << 24;

// MulDiv rounds to the nearest integer. A DPI below 96, including 0, leaves the value unscaled.
int scaled(int value, int dpi) { return MulDiv(value, std::max(dpi, 96), 96); }

// A finite number, truncated and clamped; false for another type or a non-finite value.
bool readNumber(const Json& window, const char* key, double low, double high, int& out, bool& present) {
    auto it = window.find(key);
    if (it == window.end()) return true;
    if (!it->is_number()) return false;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return false;
    // Clamping comes before the cast, because converting a double outside int's range is
    // undefined. A width of 3e9 is already 2400 here.
    out = static_cast<int>(std::trunc(std::clamp(value, low, high)));
    present = true;
    return true;
}

}  // namespace

StoredGeometry readStoredGeometry(const Json& prefs) {
    StoredGeometry g;
    if (!prefs.is_object()) return g;
    auto it = prefs.find("window");
    if (it == prefs.end()) return g;
    const Json& window = *it;
    if (!window.is_object()) return g;
    bool ignored = false;
    if (!readNumber(window, "width", g.kMinWidth, g.kMaxWidth, g.width, ignored)) return g;
    if (!readNumber(window, "height", g.kMinHeight, g.kMaxHeight, g.height, ignored)) return g;
    if (!readNumber(window, "x", -kPositionLimit, kPositionLimit, g.x, g.hasX)) return g;
    if (!readNumber(window, "y", -kPositionLimit, kPositionLimit, g.y, g.hasY)) return g;
    auto maximized = window.find("maximized");
    if (maximized != window.end()) {
        if (!maximized->is_boolean()) return g;
        g.maximized = maximized->get<bool>();
    }
    return g;
}

RECT storedWindowRect(const StoredGeometry& g, int dpi, const RECT& work) {
    const int width = scaled(g.width, dpi);
    const int height = scaled(g.height, dpi);
    const int left = g.hasX ? g.x : work.left + ((work.right - work.left) - scaled(StoredGeometry::kDefaultWidth, dpi)) / 2;
    const int top = g.hasY ? g.y : work.top + ((work.bottom - work.top) - scaled(StoredGeometry::kDefaultHeight, dpi)) / 2;
    return RECT{left, top, left + width, top + height};
}

RECT fitRectToWork(const RECT& rect, const RECT& work) {
    const long width = std::min(rect.right - rect.left, work.right - work.left);
    const long height = std::min(rect.bottom - rect.top, work.bottom - work.top);
    // The width was cut to the work area's first, so right - width is never left of work.left.
    const long left = rect.left > work.right - width ? work.right - width : std::max(rect.left, work.left);
    const long top = rect.top > work.bottom - height ? work.bottom - height : std::max(rect.top, work.top);
    return RECT{left, top, left + width, top + height};
}

WindowSizeMemory::WindowSizeMemory(SIZE units) : chosen(units) {}

void WindowSizeMemory::placed(SIZE pixels, int dpi) {
    applied = pixels;
    appliedDpi = std::max(dpi, 96);
}

void WindowSizeMemory::observe(SIZE pixels) {
    if (pixels.cx == applied.cx && pixels.cy == applied.cy) return;
    // Uses the DPI of the last placed call, so 900 pixels at 144 become 600 units.
    chosen = SIZE{MulDiv(pixels.cx, 96, appliedDpi), MulDiv(pixels.cy, 96, appliedDpi)};
    applied = pixels;
}

SIZE WindowSizeMemory::pixelsAt(int dpi) const { return SIZE{scaled(chosen.cx, dpi), scaled(chosen.cy, dpi)}; }

Json geometryRecord(const RECT& normal, SIZE units, bool maximized) {
    return Json{{"x", normal.left}, {"y", normal.top}, {"width", units.cx}, {"height", units.cy}, {"maximized", maximized}};
}

SIZE minimumWindowSize(int dpi, const RECT& work) {
    // The work area wins over the scaled minimum; otherwise the window could not fit a small
    // screen at high DPI.
    return SIZE{std::min<long>(scaled(780, dpi), work.right - work.left),
                std::min<long>(scaled(650, dpi), work.bottom - work.top)};
}

}  // namespace ombrix
