#pragma once
// The main window's stored geometry as arithmetic: reading the "window" member of native-ui.json,
// the window rectangle at start and the fitting into a monitor's work area. Work areas and DPI
// come in as arguments, so no window or monitor is needed.
#include "common/json.h"

#include <windows.h>

namespace ombrix {

struct StoredGeometry {
    static constexpr int kDefaultWidth = 1120, kMinWidth = 780, kMaxWidth = 2400;
    static constexpr int kDefaultHeight = 760, kMinHeight = 650, kMaxHeight = 1800;
    int width = kDefaultWidth;   // 96-DPI units
    int height = kDefaultHeight;
    bool hasX = false, hasY = false;
    int x = 0, y = 0;            // device pixels
    bool maximized = false;
};

// Reads width, height, x, y, maximized in that order. Numbers are read as doubles: a non-finite
// one or a member of another type stops the reading (earlier values stay); sizes are clamped to
// their ranges and positions to a range no screen reaches, before any arithmetic on them.
StoredGeometry readStoredGeometry(const Json& prefs);

// The rectangle to create the window at, before fitting: centred on primaryWork by default.
RECT storedWindowRect(const StoredGeometry& geometry, int dpi, const RECT& primaryWork);

// Fits rect into work: no larger than it, moved inside it.
RECT fitRectToWork(const RECT& rect, const RECT& work);

// The size to store, in 96-DPI units: the size the user last gave the window. The program's own
// fitting into a work area (at start, after a DPI change) changes the window but not this size, so
// a clamp on a small or dense screen is never saved as the user's choice.
class WindowSizeMemory {
public:
    explicit WindowSizeMemory(SIZE units = {StoredGeometry::kDefaultWidth, StoredGeometry::kDefaultHeight});

    // The program gave the window this size (device pixels of its normal rectangle) at dpi.
    void placed(SIZE pixels, int dpi);
    // The window's normal rectangle now has this size; any other size than the one placed was
    // chosen by the user and is remembered, converted at the dpi of the placement.
    void observe(SIZE pixels);
    // The remembered size in device pixels at dpi, before fitting.
    SIZE pixelsAt(int dpi) const;
    SIZE units() const { return chosen; }

private:
    SIZE chosen;
    SIZE applied{0, 0};
    int appliedDpi = 96;
};

// The "window" member written to native-ui.json: position from the normal rectangle, size in
// 96-DPI units.
Json geometryRecord(const RECT& normal, SIZE units, bool maximized);

// The smallest window: 780 x 650 units at dpi, never larger than the work area.
SIZE minimumWindowSize(int dpi, const RECT& work);

}  // namespace ombrix
