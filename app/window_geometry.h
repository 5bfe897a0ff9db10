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

// The "window" member written to native-ui.json for a normal rectangle at dpi.
Json geometryRecord(const RECT& normal, int dpi, bool maximized);

// The smallest window: 780 x 650 units at dpi, never larger than the work area.
SIZE minimumWindowSize(int dpi, const RECT& work);

}  // namespace ombrix
