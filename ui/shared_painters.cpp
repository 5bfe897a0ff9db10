// Small painters the page painters share: the section card, the pill, the icon label and the
// keyboard focus ring of owner-drawn controls.
#include "ui/ui_impl.h"

namespace ombrix {

namespace {
constexpr unsigned kCentredEllipsis = TextFlag::VCenter | TextFlag::Ellipsis;
}

// Draws the shadow first so that the card body covers its inner part. An empty title leaves a bare
// card, and icon 0 moves the title to the left margin.
void NativeUi::Impl::paintSectionCard(Painter& p, const RECT& card, int icon, const std::wstring& title, COLORREF colour,
                                      const std::wstring& subtitle) {
    p.dropShadow(card, scalef(14), 3);
    p.fillRoundRectBordered(card, scalef(14), palette.cardBg, palette.border);
    if (title.empty()) return;
    // x is the left edge of the next item: the badge spans 20 to 50 units and the title then
    // starts at 62.
    int x = card.left + scale(20);
    if (icon != 0) {
        RECT badge{x, card.top + scale(14), x + scale(30), card.top + scale(44)};
        p.fillRoundRect(badge, scalef(9), tint(palette.cardBg, colour), 1.0f);
        p.drawIcon(icon, RECT{badge.left + scale(7), badge.top + scale(7), badge.right - scale(7), badge.bottom - scale(7)},
                   colour, 2.0f);
        x = badge.right + scale(12);
    }
    p.drawText(title, RECT{x, card.top + scale(14), card.right - scale(20), card.top + scale(44)}, 5, palette.text,
               kCentredEllipsis);
    // The title is measured in the font it is drawn in, 5, so that the subtitle begins 10 units
    // after it.
    if (!subtitle.empty())
        p.drawText(subtitle,
                   RECT{x + p.textWidth(title, 5) + scale(10), card.top + scale(14), card.right - scale(60),
                        card.top + scale(44)},
                   1, palette.mutedText, kCentredEllipsis);
}

void NativeUi::Impl::paintPill(Painter& p, const RECT& rect, const std::wstring& text, COLORREF colour, int icon,
                               COLORREF base) {
    // Base 0 means the card background. Black is also 0 as a COLORREF, so it cannot be asked for
    // as a base.
    if (base == 0) base = palette.cardBg;
    const int height = rect.bottom - rect.top;
    p.fillRoundRect(rect, static_cast<float>(height) / 2.0f, tint(base, colour), 1.0f);
    int x = rect.left + scale(10);
    if (icon != 0) {
        // The icon keeps 4 units free above and below, up to a size of 14: a pill 24 high gets 14,
        // one 18 high gets 10.
        int g = std::min(height - scale(8), scale(14));
        p.drawIcon(icon, RECT{x, (rect.top + rect.bottom - g) / 2, x + g, (rect.top + rect.bottom + g) / 2}, colour, 2.2f);
        x += g + scale(6);
    }
    p.drawText(text, RECT{x, rect.top, rect.right - scale(8), rect.bottom}, 2, colour, kCentredEllipsis);
}

// Centres icon and text on cy and returns the right edge of the text, capped at limit, from which
// a caller can place the next item.
int NativeUi::Impl::paintIconLabel(Painter& p, int icon, const std::wstring& text, int x, int cy, int limit,
                                   COLORREF colour) {
    p.drawIcon(icon, RECT{x, cy - scale(7), x + scale(14), cy + scale(7)}, colour, 2.0f);
    p.drawText(text, RECT{x + scale(20), cy - scale(10), limit, cy + scale(10)}, 1, colour, kCentredEllipsis);
    return std::min(x + scale(20) + p.textWidth(text, 1), limit);
}

// The ring needs the focus bit and no request to hide it, either from the item itself or from the
// main window's UI state, where Windows keeps whether keyboard cues are shown.
void NativeUi::Impl::paintFocusRing(Painter& p, const RECT& rect, UINT itemState, float radius) {
    bool hidden = (itemState & ODS_NOFOCUSRECT) != 0 ||
                  (SendMessageW(mainWindow, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    if (!(itemState & ODS_FOCUS) || hidden) return;
    RECT ring = rect;
    InflateRect(&ring, -1, -1);
    p.strokeRoundRect(ring, radius, palette.accent, scalef(2.0f), 0.9f);
}

}  // namespace ombrix
