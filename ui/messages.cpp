// The main window's messages that the UI consumes.

#include <cmath>
#include <string_view>

#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

// Handles main-window messages: handleMessage returns true with result set when a message is
// consumed, and false to leave it to its caller, in some cases after acting on it. WM_NOTIFY goes
// to the sliders first and then to onNotify, which serves the list views with text, drawing, keys
// and selection changes. The colour messages end in controlColours: a read-only edit gets the
// muted colours, other edits, combos and windows without a known control get the input colours,
// and the remaining controls use their own.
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

std::wstring NativeUi::Impl::logText(bool selectedOnly) const {
    HWND list = controlHwnd(352);
    // The qualified name is needed because this member hides the free function of the same name.
    if (!selectedOnly) return ombrix::logText(logRows);
    // Selection lives in the list window, so it is asked row by row; without a window no row is
    // taken.
    return ombrix::logText(logRows, [list](size_t row) {
        return list && (SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED) != 0;
    });
}

bool NativeUi::Impl::onNotify(const NMHDR* header, LRESULT& result) {
    if (!header) return false;
    const int id = static_cast<int>(header->idFrom);
    const Control* list = findControl(id);
    // Both the id and the sending window must match, so a notification from another window that
    // happens to carry the same id is not taken for the list's.
    if (!list || list->hwnd != header->hwndFrom || list->kind() != ControlType::ListView) return false;
    result = 0;
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        if (id != 352 && id != 302) return false;
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(header));
        const int row = info->item.iItem, column = info->item.iSubItem;
        const size_t rows = id == 352 ? logRows.size() : circuitCells.size();
        // Text is written just when it was asked for, the row and column exist in the model and
        // there is a buffer. The log has one column and the circuits have four.
        if ((info->item.mask & LVIF_TEXT) && row >= 0 && static_cast<size_t>(row) < rows && column >= 0 &&
            column < (id == 352 ? 1 : 4) && info->item.cchTextMax > 0 && info->item.pszText) {
            // One branch returns a temporary, so the whole expression does too; binding it to a
            // const reference keeps it alive until the block ends.
            const std::wstring& text = id == 352 ? logRowText(logRows[static_cast<size_t>(row)])
                                                 : circuitCells[static_cast<size_t>(row)][static_cast<size_t>(column)];
            // cchTextMax includes the terminator: a buffer of 260 takes at most 259 characters,
            // and longer text is cut.
            const size_t n = std::min(text.size(), static_cast<size_t>(info->item.cchTextMax - 1));
            text.copy(info->item.pszText, n);
            info->item.pszText[n] = L'\0';
        }
        return true;
    }
    case LVN_KEYDOWN: {
        if (id != 352) return false;
        const WORD key = reinterpret_cast<const NMLVKEYDOWN*>(header)->wVKey;
        // GetKeyState returns a negative value while the key is down.
        if (GetKeyState(VK_CONTROL) < 0 && key == 'C') copyText(logText(true));
        if (GetKeyState(VK_CONTROL) < 0 && key == 'A') {
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED;
            item.state = LVIS_SELECTED;
            // Index -1 selects all rows in one message; the mask leaves the focused row alone.
            SendMessageW(list->hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        }
        return true;
    }
    case LVN_ITEMCHANGED: {
        if (id != 302 && id != 218) return false;
        // Rows filled by a rebuild are not the user's choice; the rebuild ends with the detail and the refresh.
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
        if (rebuildingList || !(change->uChanged & LVIF_STATE)) return true;
        // During a control update the detail line is left as it is, but refreshControls still
        // runs.
        if (id == 302 && !updatingControls) updateCircuitDetail();
        refreshControls();
        return true;
    }
    case NM_CUSTOMDRAW:
        if (id != 302 && id != 352 && id != 218) return false;
        result = listCustomDraw(*list, reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(header)));
        return true;
    case NM_DBLCLK:
        if (id != 218) return false;
        // Until the first state has arrived a double click loads nothing, though it still counts
        // as handled.
        if (firstStateReceived) loadSavedRoute();
        if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
        return true;
    default: return false;
    }
}

bool NativeUi::Impl::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_PAINT:
        onPaint();
        result = 0;
        return true;
    case WM_ERASEBKGND:
        // A nonzero answer tells Windows the background is done, so it does not erase before
        // onPaint draws, which would flicker.
        result = 1;
        return true;
    case WM_DRAWITEM:
        onDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        result = 1;
        return true;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (!item || item->CtlType != ODT_COMBOBOX) return false;
        // An itemID of -1 asks for the height of the combo's closed field, other values for a row
        // of its drop-down list. At 150 percent scaling 22 and 28 become 33 and 42.
        item->itemHeight = static_cast<UINT>(scale(item->itemID == static_cast<UINT>(-1) ? 22 : 28));
        result = 1;
        return true;
    }
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        result = 0;
        return true;
    case WM_NOTIFY:
        // The sliders' custom draw first, then the lists' notifications.
        if (paintSlider(reinterpret_cast<NMCUSTOMDRAW*>(lParam), result)) return true;
        return onNotify(reinterpret_cast<const NMHDR*>(lParam), result);
    case WM_ACTIVATE:
    case WM_SHOWWINDOW:
        // The message is still passed on, since activation and showing need their default handling
        // as well.
        updateSpinnerTimer();
        return false;
    case WM_TIMER:
        if (wParam != kSpinnerTimerId) return false;
        // Each tick adds 6 degrees, so a turn takes 60 ticks; fmod brings 354 + 6 back to 0 and
        // keeps the angle from growing.
        spinnerAngle = std::fmod(spinnerAngle + 6.0f, 360.0f);
        // Just the ring's rectangle is repainted, not the whole window on each tick.
        if (mainWindow) InvalidateRect(mainWindow, &rects.ringRect, FALSE);
        // A hidden or minimised window has nothing to animate, so the timer's state is
        // reconsidered from the tick itself.
        if (mainWindow && (!IsWindowVisible(mainWindow) || IsIconic(mainWindow))) updateSpinnerTimer();
        result = 0;
        return true;
    case WM_HSCROLL: {
        HWND from = reinterpret_cast<HWND>(lParam);
        const bool slider = from && (from == controlHwnd(202) || from == controlHwnd(203));
        if (slider) InvalidateRect(from, nullptr, FALSE);  // a drag or key moved the thumb: see setSliderPosition
        // Before the first state a moved thumb is just repainted. Afterwards the move also selects
        // profile item 6 and marks the route as changed.
        if (slider && firstStateReceived) {
            selectComboItem(ids::kProfileCombo, 6);
            invalidateControls(240, 247);
            markRouteDirty();
            updateSliderLabels();
        }
        result = 0;
        return true;
    }
    case WM_SETTINGCHANGE: {
        const auto* area = reinterpret_cast<const wchar_t*>(lParam);
        // lParam may be null for this message, so it is tested before it is read as text. Windows
        // names "ImmersiveColorSet" when its light or dark colours change, which matters here just
        // while the theme setting is "system".
        if (area && std::wstring_view(area) == L"ImmersiveColorSet" &&
            jsonString(jsonObject(state, "settings"), "theme", "") == "system") {
            const bool wantDark = isDarkTheme("system");
            // Windows can send this several times for one change; comparing with dark avoids
            // applying the same theme again.
            if (wantDark != dark) {
                dark = wantDark;
                // dark must hold the new value first, as the theme reported by the action below is
                // derived from it.
                applyTheme();
                action("window.theme", Json{{"theme", dark ? "dark" : "light"}});
            }
        }
        return false;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        // For these messages wParam is the control's DC and lParam its window; Windows paints the
        // control's background with the returned brush.
        result = reinterpret_cast<LRESULT>(controlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
        return true;
    }
    return false;
}

}  // namespace ombrix
