// The About page's update button and the status bar's update badge, kept in step with the
// snapshot's update state after every snapshot.
#include "common/text.h"
#include "ui/page_tables.h"
#include "ui/status_banner.h"
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::updateUpdatePanel() {
    const UpdateView view = readUpdateView();
    const UpdateButtonModel model = makeUpdateButtonModel(view, updateChecksOn(state));
    if (Control* button = findControl(ids::kUpdateButton)) {
        button->variant = static_cast<int>(model.primary ? ButtonVariant::Primary : ButtonVariant::Secondary);
        button->icon = model.icon;
        button->text = model.label;
        setControlText(ids::kUpdateButton, model.label);
        if (!model.enabled && button->hwnd && GetFocus() == button->hwnd) SetFocus(controlHwnd(501));
        if (button->hwnd) InvalidateRect(button->hwnd, nullptr, FALSE);
    }
    placeUpdateBadge(makeUpdateBadgeText(view), view.state != "idle" && view.state != "checking");
    // The About page's paragraph, progress bar and button width follow the update state too.
    RECT client{};
    if (!mainWindow || !GetClientRect(mainWindow, &client)) return;
    // Measuring is costly: only when what is measured or the room for it changed.
    std::wstring measured = updateStatusLineText() + L'\n' + model.label + L'\n' + fromUtf8(view.state) + L'\n' +
                            std::to_wstring(client.right) + L'x' + std::to_wstring(dpi);
    if (measured == updatePanelMeasured) return;
    updatePanelMeasured = std::move(measured);
    const LayoutInput now = layoutInput(client.right - client.left, client.bottom - client.top);
    if (now.updateStatusHeight != laidOut.updateStatusHeight || now.updateDownloading != laidOut.updateDownloading ||
        now.updateButtonLabelWidth != laidOut.updateButtonLabelWidth)
        layoutUi();
}

void NativeUi::Impl::placeUpdateBadge(const std::wstring& text, bool withIcon) {
    Control* badge = findControl(ids::kUpdateBadge);
    if (!badge) return;
    badge->text = text;
    setControlText(ids::kUpdateBadge, text);
    const int textWidth = MulDiv(painter().textWidth(text, 2), 96, dpi);
    const ControlPlacement at = updateBadgePlacement(clientWidth, clientHeight, textWidth, withIcon);
    const RECT before = rects.updateBadgeRect;
    const RECT wanted = scaledRect(at.x, at.y, at.w, at.h, dpi);
    if (badge->hwnd) InvalidateRect(badge->hwnd, nullptr, FALSE);
    if (EqualRect(&before, &wanted)) return;  // moving a window costs messages even when it stays put
    moveControl(at.id, at.x, at.y, at.w, at.h);
    rects.updateBadgeRect = wanted;
    // The status bar's pill ends left of the badge.
    invalidateStatusBar();
}

}  // namespace ombrix
