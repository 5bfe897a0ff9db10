#pragma once
// Colours of the two themes and the colour mixer. Pure: no window, no device.
#include <windows.h>

namespace ombrix {

// The dark flag and the 23 colours of one theme (COLORREF, 0x00BBGGRR).
struct Palette {
    bool dark = false;
    COLORREF windowBg = 0;
    COLORREF sidebarBg = 0;
    COLORREF cardBg = 0;
    COLORREF softFill = 0;
    COLORREF inputBg = 0;
    COLORREF border = 0;
    COLORREF strongBorder = 0;
    COLORREF text = 0;
    COLORREF secondaryText = 0;
    COLORREF mutedText = 0;
    COLORREF accent = 0;
    COLORREF accent2 = 0;
    COLORREF onAccent = 0;
    COLORREF success = 0;
    COLORREF warning = 0;
    COLORREF danger = 0;
    COLORREF info = 0;
    COLORREF tone1 = 0;
    COLORREF tone2 = 0;
    COLORREF tone3 = 0;
    COLORREF tone4 = 0;
    COLORREF tone5 = 0;
    COLORREF tone6 = 0;
};

// The light (dark = false) or the dark palette.
Palette makePalette(bool dark);

// Per channel (a * (100 - p) + b * p) / 100, p = percent clamped to 0..100; 0 gives a, 100 gives b.
COLORREF blend(COLORREF a, COLORREF b, int percent);

}  // namespace ombrix
