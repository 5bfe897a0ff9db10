/*
 * Turns stored preferences into a start rectangle: storedWindowRect works from the system DPI and
 * the primary work area, and the result is then fitted to the monitor nearest to it.
 */
#include "app/window_placement.h"

#include "app/window_geometry.h"

#include <algorithm>

namespace ombrix {

RECT monitorWorkArea(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
    RECT work{0, 0, 1024, 768};
    // The result is ignored because work already holds 1024 x 768, which stands if this query
    // fails too.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

RECT fitToWorkArea(const RECT& rect) {
    return fitRectToWork(rect, monitorWorkArea(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST)));
}

StartPlacement restoreWindowRect(const Json& prefs) {
    const int dpi = std::max<int>(GetDpiForSystem(), 96);
    const RECT primary = monitorWorkArea(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const StoredGeometry geometry = readStoredGeometry(prefs);
    return StartPlacement{fitToWorkArea(storedWindowRect(geometry, dpi, primary)), geometry.maximized};
}

}  // namespace ombrix
