#pragma once
// The themed dialog's geometry from its measured texts: pure arithmetic, device pixels.
#include <windows.h>

namespace ombrix {

struct DialogMeasures {
    int dpi = 96;
    int messageHeightPx = 0;         // the message wrapped to the text column in font role 3
    bool hasSwitch = false;
    int primaryLabelWidthPx = 0;     // font role 4
    bool hasSecondary = false;
    int secondaryLabelWidthPx = 0;   // font role 4
};

struct DialogLayout {
    int width = 0, height = 0;
    RECT message{}, switchRow{}, primary{}, secondary{};  // client pixels; empty when absent
};

// Width of the text column in pixels, for measuring the message.
int dialogTextColumnWidth(int dpi);
DialogLayout computeDialogLayout(const DialogMeasures& m);
// The dialog's top-left corner on the owner's window rectangle: centred, a third of the free
// height from the top.
POINT dialogPosition(const RECT& owner, int width, int height);

}  // namespace ombrix
