// The main window's paint: one memory bitmap of the update rectangle, the chrome that every
// page shares (sidebar, header chip, status bar, edit frames) and the current page between them.
#include "common/build_config.h"
#include "ui/formatters.h"
#include "ui/json_getters.h"
#include "ui/paint_buffer.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

constexpr unsigned kCentredEllipsis = TextFlag::VCenter | TextFlag::Ellipsis;  // 0x24

bool hasArea(const RECT& r) { return r.right > r.left && r.bottom > r.top; }

}  // namespace

LRESULT NativeUi::Impl::onPaint() {
    PAINTSTRUCT ps;
    HDC target = BeginPaint(mainWindow, &ps);
    const RECT update = ps.rcPaint;
    if (!target || !hasArea(update)) {
        EndPaint(mainWindow, &ps);
        return 0;
    }
    {
        PaintBuffer buffer(target, update.right - update.left, update.bottom - update.top);
        if (buffer.ready()) {
            Painter& p = painter();
            p.beginPaint(buffer.dc(), update, POINT{update.left, update.top});
            p.background = palette.windowBg;
            RECT client{};
            GetClientRect(mainWindow, &client);
            p.fillRect(client, palette.windowBg, 1.0f);
            paintClip = update;
            const int sidebar = scale(sidebarWidth);
            if (inPaintClip(RECT{0, 0, sidebar, client.bottom})) paintSidebar(p, client);
            if (inPaintClip(RECT{sidebar, 0, client.right, rects.headerRuleRect.bottom})) paintHeaderStatus(p, client);
            paintPage(p, client);
            paintCardFrames(p);
            paintEditFrames(p);
            if (inPaintClip(RECT{sidebar, client.bottom - scale(34), client.right, client.bottom})) paintStatusBar(p, client);
            paintClip = RECT{};
            p.endPaint();
            BitBlt(target, update.left, update.top, update.right - update.left, update.bottom - update.top,
                   buffer.dc(), 0, 0, SRCCOPY);
        }
    }
    EndPaint(mainWindow, &ps);
    return 0;
}

void NativeUi::Impl::paintSidebar(Painter& p, const RECT& client) {
    const int w = scale(sidebarWidth);
    p.fillRect(RECT{0, 0, w, client.bottom}, palette.sidebarBg, 1.0f);
    p.fillRect(RECT{w - 1, 0, w, client.bottom}, palette.border, 1.0f);
    const RECT& logo = rects.logoRect;
    p.fillRoundRectGradient(logo, scalef(11), palette.accent, palette.accent2, false);
    RECT mark{logo.left + scale(7), logo.top + scale(7), logo.right - scale(7), logo.bottom - scale(7)};
    p.drawIcon(51, mark, 0xFFFFFF, 2.2f);
    if (!sidebarWide) return;
    p.drawText(L"Ombrix", RECT{logo.right + scale(12), logo.top - 1, w - scale(12), logo.top + scale(20)}, 5,
               palette.text, kCentredEllipsis);
    p.drawText(L"Version " + widenAscii(kVersion),
               RECT{logo.right + scale(12), logo.top + scale(19), w - scale(12), logo.bottom + scale(2)}, 1,
               palette.mutedText, kCentredEllipsis);
    p.drawText(L"NAVIGATION", RECT{scale(24), scale(66), w, scale(80)}, 0, palette.mutedText, kCentredEllipsis);
}

void NativeUi::Impl::paintHeaderStatus(Painter& p, const RECT& client) {
    const StatusBanner banner = statusBanner();
    const RECT& chip = rects.headerChipRect;
    p.fillRoundRect(chip, scalef(16), tint(palette.windowBg, banner.colour), 1.0f);
    p.strokeRoundRect(chip, scalef(16), banner.colour, scalef(1.0f), 0.35f);
    const float cx = static_cast<float>(chip.left + scale(18));
    const float cy = static_cast<float>(chip.top + chip.bottom) * 0.5f;
    if (banner.animated) p.fillCircle(cx, cy, scalef(7), banner.colour, 0.25f);
    p.fillCircle(cx, cy, scalef(4), banner.colour, 1.0f);
    p.drawText(headerChipText(banner), RECT{chip.left + scale(32), chip.top, chip.right - scale(10), chip.bottom}, 2,
               banner.colour, kCentredEllipsis);
    if (jsonBool(state, "running", false) && banner.progress < 100) {
        RECT band{scale(sidebarWidth), rects.headerRuleRect.top, client.right, rects.headerRuleRect.bottom};
        p.fillRect(band, palette.border, 1.0f);
        RECT done = band;
        done.right = band.left + MulDiv(band.right - band.left, banner.progress, 100);
        p.fillRoundRectGradient(done, 0.0f, palette.accent, palette.accent2, false);
    }
}

void NativeUi::Impl::paintStatusBar(Painter& p, const RECT& client) {
    const RECT bar{scale(sidebarWidth), client.bottom - scale(34), client.right, client.bottom};
    p.fillRect(bar, palette.windowBg, 1.0f);
    p.fillRect(RECT{bar.left, bar.top, bar.right, bar.top + 1}, palette.border, 1.0f);
    const StatusLine message = makeStatusMessage(state, firstStateReceived, readUpdateView(), feedback, palette, feedbackFailed);
    p.drawIcon(message.icon, RECT{bar.left + scale(24), bar.top + scale(10), bar.left + scale(24 + 15), bar.top + scale(25)},
               message.colour, 2.0f);
    const StatusLine pill = makeStatusPill(state, firstStateReceived, palette);
    const RECT& badge = rects.updateBadgeRect;
    const int pillRight = badge.left < badge.right ? badge.left - scale(12) : bar.right - scale(24);
    const RECT pillRect{pillRight - scale(40) - p.textWidth(pill.text, 2), bar.top + scale(6), pillRight,
                        bar.bottom - scale(6)};
    p.fillRoundRect(pillRect, scalef(11), palette.softFill, 1.0f);
    p.drawIcon(pill.icon, RECT{pillRect.left + scale(10), pillRect.top + scale(5), pillRect.left + scale(24),
                               pillRect.bottom - scale(5)},
               pill.colour, 2.0f);
    p.drawText(pill.text, RECT{pillRect.left + scale(30), pillRect.top, pillRect.right - scale(8), pillRect.bottom}, 2,
               pill.colour, kCentredEllipsis);
    p.drawText(message.text, RECT{bar.left + scale(48), bar.top, pillRect.left - scale(16), bar.bottom}, 1,
               message.colour, kCentredEllipsis);
}

void NativeUi::Impl::paintEditFrames(Painter& p) {
    HWND focus = GetFocus();
    for (const auto& [id, c] : controls) {
        if (c.kind() != ControlType::Edit || !c.hwnd || !inPaintClip(c.frame, scale(3))) continue;
        LONG_PTR style = GetWindowLongPtrW(c.hwnd, GWL_STYLE);
        if (!(style & WS_VISIBLE)) continue;
        const bool focused = focus == c.hwnd;
        p.fillRoundRect(c.frame, scalef(10), (style & ES_READONLY) ? palette.softFill : palette.inputBg, 1.0f);
        if (focused) {
            p.strokeRoundRect(c.frame, scalef(10), palette.accent, scalef(1.6f), 1.0f);
            RECT ring = c.frame;
            InflateRect(&ring, scale(2), scale(2));
            p.strokeRoundRect(ring, scalef(12), palette.accent, scalef(2.0f), 0.18f);
        } else {
            p.strokeRoundRect(c.frame, scalef(10), palette.border, scalef(1.0f), 1.0f);
        }
    }
    if (page == 2) p.drawIcon(30, rects.circuitSearchIconRect, palette.mutedText, 2.0f);
}

void NativeUi::Impl::paintCardFrames(Painter& p) {
    for (const CardFrame& card : cards) {
        if (card.page != page || !inPaintClip(card.rect)) continue;
        if (page == 1 && card.subPage >= 0 && card.subPage != routeMode) continue;
        p.fillRoundRect(card.rect, scalef(11), card.onCard ? palette.windowBg : palette.softFill, 1.0f);
        p.strokeRoundRect(card.rect, scalef(11), palette.border, scalef(1.0f), 1.0f);
    }
}

}  // namespace ombrix
