/*
 * Returns one of two fixed colour tables and mixes two colours in integer arithmetic.
 */
#include "render/palette.h"

#include <algorithm>

namespace ombrix {

Palette makePalette(bool dark) {
    if (dark) {
        // The values follow the field order of Palette and share one type, so a swapped pair still
        // compiles. Red is the low byte: 0x7171F8 is red 248, green 113, blue 113.
        return Palette{true,     0x180E0A, 0x1F120D, 0x281812, 0x37221B, 0x1F120D, 0x432B22, 0x5F4034,
                       0xF8EEEA, 0xCAB2A8, 0xA2887C, 0xFF7C8B, 0xF8BD38, 0xFFFFFF, 0x99D334, 0x24BFFB,
                       0x7171F8, 0xFAA560, 0xFA8BA7, 0xEED322, 0xB672F4, 0x24BFFB, 0xBFD42D, 0xB8A394};
    }
    return Palette{false,    0xFAF5F3, 0xFFFFFF, 0xFFFFFF, 0xFAF4F1, 0xFDFAF8, 0xF0E6E1, 0xDED0C8,
                   0x2A170F, 0x695547, 0x827064, 0xF65D6D, 0xE9A50E, 0xFFFFFF, 0x699605, 0x0953B4,
                   0x2626DC, 0xEB6325, 0xED3A7C, 0xB29108, 0x7727DB, 0x0677D9, 0x88940D, 0x8B7464};
}

COLORREF blend(COLORREF a, COLORREF b, int percent) {
    const int p = std::clamp(percent, 0, 100);
    // The division truncates: 0 and 255 at 50 percent give 12750 / 100 = 127.
    auto mix = [p](BYTE x, BYTE y) { return static_cast<BYTE>((x * (100 - p) + y * p) / 100); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

}  // namespace ombrix
