/*
 * Turns measured text sizes into a dialog's rectangles. Measurements come in as device pixels, go
 * back to 96-dpi units through toDip, are added up there and scaled out again by scaleDip. The
 * message has to be wrapped to dialogTextColumnWidth before its height is measured.
 */
#include "ui/dialog_layout.h"

#include <algorithm>

#include "ui/layout.h"

namespace ombrix {

namespace {

constexpr int kWidth = 468, kTextLeft = 84, kMargin = 24;

int toDip(int pixels, int dpi) { return MulDiv(pixels, 96, dpi < 96 ? 96 : dpi); }

}  // namespace

// Both edges are scaled separately, as in out.message, so rounding gives the same width there.
int dialogTextColumnWidth(int dpi) { return scaleDip(kWidth - kMargin, dpi) - scaleDip(kTextLeft, dpi); }

DialogLayout computeDialogLayout(const DialogMeasures& m) {
    const int dpi = m.dpi;
    auto s = [dpi](int v) { return scaleDip(v, dpi); };
    // 120 px at 144 dpi is 80 units, plus 4 is 84; without a switch H becomes 226.
    const int M = std::clamp(toDip(m.messageHeightPx, dpi) + 4, 20, 320);
    const int S = m.hasSwitch ? 48 + 12 : 0;
    const int H = 142 + M + S;
    DialogLayout out;
    out.width = s(kWidth);
    out.height = s(H);
    out.message = RECT{s(kTextLeft), s(58), s(kWidth - kMargin), s(58 + M)};
    if (m.hasSwitch) out.switchRow = RECT{s(kTextLeft), s(58 + M + 12), s(kWidth - kMargin), s(58 + M + 12 + 48)};
    const int primaryWidth = std::max(118, 40 + toDip(m.primaryLabelWidthPx, dpi));
    const int right = kWidth - kMargin, bottom = H - 22;
    out.primary = RECT{s(right - primaryWidth), s(bottom - 38), s(right), s(bottom)};
    if (m.hasSecondary) {
        const int secondaryWidth = std::max(104, 36 + toDip(m.secondaryLabelWidthPx, dpi));
        const int secondaryRight = right - primaryWidth - 10;
        out.secondary = RECT{s(secondaryRight - secondaryWidth), s(bottom - 38), s(secondaryRight), s(bottom)};
    }
    return out;
}

POINT dialogPosition(const RECT& owner, int width, int height) {
    return POINT{owner.left + (owner.right - owner.left - width) / 2, owner.top + (owner.bottom - owner.top - height) / 3};
}

}  // namespace ombrix
