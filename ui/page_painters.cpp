// The page area of the window paint: the cards of each page behind its controls.
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::paintListCard(Painter& p, const RECT& card) {
    p.dropShadow(card, scalef(14), 3);
    p.fillRoundRectBordered(card, scalef(14), palette.cardBg, palette.border);
}

void NativeUi::Impl::paintPage(Painter& p, const RECT&) {
    const RECT* pageCards[8] = {};
    size_t count = 0;
    auto add = [&](const RECT& r) { pageCards[count++] = &r; };
    switch (page) {
    case 0: paintOverview(p); return;
    case 1:
        if (routeMode == 0) {
            add(rects.criteriaCardRect);
            add(rects.previewCardRect);
        } else if (routeMode == 1) {
            add(rects.pathCardRect);
        } else {
            add(rects.savedRoutesCardRect);
        }
        break;
    case 2: add(rects.circuitsCardRect); break;
    case 3: add(rects.logCardRect); break;
    case 4: paintBridgesPage(p); return;
    case 5: paintSettingsPage(p); return;
    case 6: paintAboutPage(p); return;
    default: break;
    }
    for (size_t i = 0; i < count; ++i) paintListCard(p, *pageCards[i]);
}

}  // namespace ombrix
