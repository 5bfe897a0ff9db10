// The page area of the window paint: each page's painter, or the card behind its list.
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::paintListCard(Painter& p, const RECT& card) {
    p.dropShadow(card, scalef(14), 3);
    p.fillRoundRectBordered(card, scalef(14), palette.cardBg, palette.border);
}

void NativeUi::Impl::paintPage(Painter& p, const RECT& client) {
    // A repaint of the header or the status bar alone leaves the page out.
    if (!inPaintClip(RECT{scale(sidebarWidth), rects.headerRuleRect.bottom, client.right, client.bottom - scale(34)})) return;
    switch (page) {
    case 0: paintOverview(p); return;
    case 1: paintRoutePage(p); return;
    case 2: paintListCard(p, rects.circuitsCardRect); return;
    case 3: paintListCard(p, rects.logCardRect); return;
    case 4: paintBridgesPage(p); return;
    case 5: paintSettingsPage(p); return;
    case 6: paintAboutPage(p); return;
    default: return;
    }
}

}  // namespace ombrix
