// The Settings page: four section cards and the theme hint.
#include "ui/ui_impl.h"

namespace ombrix {

// Each card gets its own tone; the Appearance card also swaps its icon with the dark flag.
void NativeUi::Impl::paintSettingsPage(Painter& p) {
    paintSectionCard(p, rects.connectionCardRect, 54, L"Connection", palette.accent, L"loopback only");
    paintSectionCard(p, rects.recoveryCardRect, 42, L"Recovery & data", palette.tone4, L"");
    paintSectionCard(p, rects.desktopCardRect, 32, L"Desktop", palette.tone2, L"");
    const RECT& card = rects.appearanceCardRect;
    paintSectionCard(p, card, dark ? 49 : 48, L"Appearance", palette.tone1, L"");
    // The hint starts 100 units below the card's top and may take 40, but ends 10 above the card's
    // bottom: in a card 130 high it gets 20.
    p.drawText(L"System follows the Windows light or dark app mode and switches with it.",
               RECT{card.left + scale(20), card.top + scale(100), card.right - scale(20),
                    std::min<int>(card.top + scale(140), card.bottom - scale(10))},
               1, palette.mutedText, TextFlag::Wrap | TextFlag::Ellipsis);
}

}  // namespace ombrix
