// The main window's messages that the UI consumes.

#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

HBRUSH NativeUi::Impl::controlColours(HDC dc, HWND window) {
    const Control* c = findControl(GetDlgCtrlID(window));
    COLORREF text = palette.text, background = palette.inputBg;
    if (c && c->kind() == ControlType::Edit && (GetWindowLongPtrW(window, GWL_STYLE) & ES_READONLY)) {
        text = palette.secondaryText;
        background = palette.softFill;
    } else if (c && c->kind() != ControlType::Edit && c->kind() != ControlType::Combo) {
        text = c->textColour;
        background = c->background;
    }
    SetTextColor(dc, text);
    SetBkColor(dc, background);
    return brushFor(background);
}

void NativeUi::Impl::onCommand(int id, int code) {
    if (updatingControls || (code != BN_CLICKED && code != 0)) return;
    if (id >= ids::kNavFirst && id <= ids::kNavLast) {
        setPage(id - ids::kNavFirst);
        return;
    }
    const Control* c = findControl(id);
    if (c && c->boundComboId != 0 && c->indexInGroup >= 0) {
        selectComboItem(c->boundComboId, c->indexInGroup);
        if (c->boundComboId == ids::kRouteModeCombo) {
            routeMode = c->indexInGroup;
            refreshControls();
            InvalidateRect(mainWindow, nullptr, FALSE);
        }
    }
}

bool NativeUi::Impl::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_PAINT:
        onPaint();
        result = 0;
        return true;
    case WM_ERASEBKGND:
        result = 1;
        return true;
    case WM_DRAWITEM:
        onDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        result = 1;
        return true;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (!item || item->CtlType != ODT_COMBOBOX) return false;
        item->itemHeight = static_cast<UINT>(scale(item->itemID == static_cast<UINT>(-1) ? 22 : 28));
        result = 1;
        return true;
    }
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        result = 0;
        return true;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        result = reinterpret_cast<LRESULT>(controlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
        return true;
    }
    return false;
}

}  // namespace ombrix
