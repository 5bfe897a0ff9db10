// The About page's update button and the status bar's update badge, kept in step with the
// snapshot's update state after every snapshot.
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
    moveControl(at.id, at.x, at.y, at.w, at.h);
    rects.updateBadgeRect = scaledRect(at.x, at.y, at.w, at.h, dpi);
    if (badge->hwnd) InvalidateRect(badge->hwnd, nullptr, FALSE);
    // The status bar's pill ends left of the badge.
    if (mainWindow && !EqualRect(&before, &rects.updateBadgeRect) && rects.statusBarRect.right > rects.statusBarRect.left)
        InvalidateRect(mainWindow, &rects.statusBarRect, FALSE);
}

}  // namespace ombrix
