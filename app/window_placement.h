#pragma once
// The monitor side of the window geometry: work areas, the start rectangle and the fitting.
#include "common/json.h"

#include <windows.h>

namespace ombrix {

// The monitor's work area; the primary monitor's when the monitor cannot be asked.
RECT monitorWorkArea(HMONITOR monitor);

// rect fitted into the work area of the monitor nearest to it.
RECT fitToWorkArea(const RECT& rect);

struct StartPlacement {
    RECT rect;
    bool maximized;
};
// The main window's rectangle at start from the stored preferences, fitted to a work area.
StartPlacement restoreWindowRect(const Json& prefs);

}  // namespace ombrix
