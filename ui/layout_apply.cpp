// Applying the computed layout: the DPI and theme first, then every control and rectangle.

#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

int toDip(int pixels, int dpi) { return MulDiv(pixels, 96, dpi); }

}  // namespace

void NativeUi::Impl::moveWindowTo(HWND window, int x, int y, int w, int h) {
    // The owner-drawn controls paint their whole face from their size and text: bits copied
    // from the old place would leave stale pieces, so a moved control repaints all of itself.
    constexpr UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
    if (moveBatch) {
        moveBatch = DeferWindowPos(moveBatch, window, nullptr, x, y, w, h, flags);
        if (moveBatch) return;
        moveBatchFailed = true;  // the batch is gone: the layout places everything again one by one
    }
    SetWindowPos(window, nullptr, x, y, w, h, flags);
}

void NativeUi::Impl::moveControl(int id, int x, int y, int w, int h) {
    Control* c = findControl(id);
    if (!c) return;
    int windowHeight = c->kind() == ControlType::Combo ? 280 : std::max(h, 1);
    if (c->hwnd) moveWindowTo(c->hwnd, scale(x), scale(y), scale(std::max(w, 1)), scale(windowHeight));
    c->frame = scaledRect(x, y, w, h, dpi);
}

void NativeUi::Impl::moveLabel(const std::string& key, int x, int y, int w, int h) {
    if (int id = labelId(key)) moveControl(id, x, y, w, h);
}

LayoutInput NativeUi::Impl::layoutInput(int clientWidthPx, int clientHeightPx) {
    Painter& p = painter();
    LayoutInput in;
    in.clientWidthPx = clientWidthPx;
    in.clientHeightPx = clientHeightPx;
    in.dpi = dpi;
    HWND intervals = controlHwnd(ids::kIntervalCombo);
    in.intervalItems = intervals ? static_cast<int>(SendMessageW(intervals, CB_GETCOUNT, 0, 0)) : 5;
    for (int i = 0; i < 2; ++i) {
        const Control* link = findControl(501 + i);
        in.linkTextWidth[i] = link ? toDip(p.textWidth(link->text, 1), dpi) : 0;
    }
    const int cw = MulDiv(clientWidthPx, 96, dpi);
    const int contentWidth = cw - (cw >= 1060 ? 224 : 76) - 48;
    in.updateStatusHeight = toDip(p.textHeight(updateStatusLineText(), 1, scale(contentWidth - 64)), dpi);
    UpdateView view = readUpdateView();
    in.updateDownloading = view.state == "downloading";
    in.updateButtonLabelWidth = toDip(p.textWidth(updateButtonLabel(), 4), dpi);
    in.badgeTextWidth = toDip(p.textWidth(updateBadgeText(), 2), dpi);
    in.badgeHasIcon = view.state != "idle" && view.state != "checking";
    return in;
}

void NativeUi::Impl::applyPlacement(const ControlPlacement& at) {
    if (at.label) moveLabel(at.label, at.x, at.y, at.w, at.h);
    else if (at.editInset >= 0) placeEdit(at.id, at.x, at.y, at.w, at.h, at.editInset);
    else moveControl(at.id, at.x, at.y, at.w, at.h);
}

void NativeUi::Impl::layoutUi() {
    if (!controlsBuilt) return;
    RECT client{};
    GetClientRect(mainWindow, &client);
    if (int current = windowDpi(); current != dpi) {
        dpi = current;
        applyTheme();
    }
    laidOut = layoutInput(client.right - client.left, client.bottom - client.top);
    Layout layout = computeLayout(laidOut);
    clientWidth = layout.clientWidth;
    clientHeight = layout.clientHeight;
    sidebarWide = layout.sidebarWide;
    sidebarWidth = layout.sidebarWidth;
    rects = layout.rects;
    cards = std::move(layout.cards);
    // Every window moves in one batch, which costs far less than a move per control.
    moveBatch = BeginDeferWindowPos(static_cast<int>(layout.placements.size()));
    moveBatchFailed = false;
    for (const ControlPlacement& at : layout.placements) applyPlacement(at);
    if (moveBatch) EndDeferWindowPos(moveBatch);
    moveBatch = nullptr;
    if (moveBatchFailed)
        for (const ControlPlacement& at : layout.placements) applyPlacement(at);
    for (const ListColumns& list : layout.columns) {
        HWND window = controlHwnd(list.listId);
        if (!window) continue;
        for (size_t i = 0; i < list.widths.size(); ++i)
            SendMessageW(window, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(scale(list.widths[i]), 0));
    }
    refreshControls();
    InvalidateRect(mainWindow, nullptr, FALSE);
}

}  // namespace ombrix
