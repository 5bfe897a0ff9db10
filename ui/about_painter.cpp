// The About page: the product card, the updates card with its paragraph and download bar, and
// the licence card behind the licence box.
#include "common/build_config.h"
#include "ui/about_text.h"
#include "ui/formatters.h"
#include "ui/ui_impl.h"

namespace ombrix {

// Paints only: positions come from rects, which must already hold the current layout. Each card is
// painted before its contents, because later drawing covers earlier drawing.
void NativeUi::Impl::paintAboutPage(Painter& p) {
    const RECT& card = rects.aboutCardRect;
    const int x = rects.aboutLogoRect.right + scale(16), right = card.right - scale(20);
    paintSectionCard(p, card, 0, L"", 0, L"");
    const RECT& logo = rects.aboutLogoRect;
    p.fillRoundRectGradient(logo, scalef(13), palette.accent, palette.accent2, false);
    p.drawIcon(51, RECT{logo.left + scale(12), logo.top + scale(12), logo.right - scale(12), logo.bottom - scale(12)},
               0xFFFFFF, 2.2f);
    const unsigned centred = TextFlag::VCenter | TextFlag::Ellipsis;
    p.drawText(L"Ombrix", RECT{x, card.top + scale(16), right, card.top + scale(44)}, 7, palette.text, centred);
    const int line = card.top + scale(56);
    // The return value is where the label ends, so the build date can follow it after a gap of 20,
    // whatever the version's length. An empty formatted date leaves the version alone on the line.
    const int end = paintIconLabel(p, 66, L"Version " + widenAscii(kVersion), x, line, right, palette.mutedText);
    const std::wstring built = formatDate(widenAscii(kBuildDate));
    if (!built.empty()) paintIconLabel(p, 65, L"Built " + built, end + scale(20), line, right, palette.mutedText);
    p.drawText(L"Native Windows controller for the Tor network.", RECT{x, card.top + scale(67), right, card.top + scale(86)},
               1, palette.secondaryText, centred);
    const std::wstring year = copyrightYear();
    const RECT& rights = rects.rightsLineRect;
    paintIconLabel(p, 68, year.empty() ? std::wstring(kMakerName) : year + L" " + kMakerName, rights.left, (rights.top + rights.bottom) / 2,
                   rights.right, palette.mutedText);

    const RECT& updates = rects.updatesCardRect;
    paintSectionCard(p, updates, 58, L"Updates", palette.accent2, L"New versions come from " + urlHost(kMakerSiteUrl));
    // Read once per paint, so that the time, the status line and the bar all describe the same
    // state.
    const UpdateView view = readUpdateView();
    if (!view.checkedAt.empty()) {
        // Drops the first 11 characters of a longer stamp: "2024-05-01 14:30" becomes "14:30". A
        // stamp of 11 characters or fewer is shown whole.
        const std::wstring text = L"Checked " + (view.checkedAt.size() > 11 ? view.checkedAt.substr(11) : view.checkedAt);
        const int w = p.textWidth(text, 1);
        // Right-aligned by measuring first: the label starts 40 plus the text width from the
        // card's edge and ends 20 from it, which leaves 20 for the icon and its gap.
        paintIconLabel(p, 29, text, updates.right - scale(40) - w, updates.top + scale(29), updates.right - scale(20),
                       palette.mutedText);
    }
    const UpdateStatusLine status = makeUpdateStatusLine(view, updateChecksOn(state), palette);
    const RECT& para = rects.updateLineRect;
    p.drawIcon(status.icon, RECT{para.left, para.top + scale(1), para.left + scale(16), para.top + scale(17)}, status.colour,
               2.0f);
    p.drawText(status.text, RECT{para.left + scale(24), para.top, para.right, para.bottom}, 1, status.colour,
               TextFlag::Wrap | TextFlag::Ellipsis);
    const RECT& bar = rects.updateProgressRect;
    // An empty rectangle means that there is no bar to draw.
    if (bar.right > bar.left && bar.bottom > bar.top) {
        p.fillRoundRect(bar, scalef(3), palette.softFill, 1.0f);
        // The clamp keeps the fill inside the track: a bar 250 wide at 40 percent fills 100, and
        // 130 percent fills 250.
        const int filled = (bar.right - bar.left) * std::clamp(view.percent, 0, 100) / 100;
        // The corners have a radius of 3, so a fill of 6 or less has no room for both rounded ends
        // and is left out.
        if (filled > scale(6))
            p.fillRoundRectGradient(RECT{bar.left, bar.top, bar.left + filled, bar.bottom}, scalef(3), palette.accent,
                                    palette.accent2, false);
    }
    paintSectionCard(p, rects.licenceCardRect, 67, L"Licence agreement", palette.tone1,
                     L"Copyright and third-party licences");
}

}  // namespace ombrix
