// Creating the child controls and the small accessors every page uses to read and write them.

#include <algorithm>

#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Creates the main window's child controls and keeps one Control record per id in `controls`,
// which the accessors then look up. The button, label and combo creators all go through
// createControl and afterwards fill in their own fields of the record. Setters compare with the
// present value first, so an unchanged value causes no repaint. An unknown id or a record without
// a window is tolerated throughout: reads give an empty or zero result and writes do nothing to a
// window. Messages of the created windows pass through controlSubclassProc, which finds the record
// again by control id.
const wchar_t* windowClassOf(ControlType type) {
    switch (type) {
    case ControlType::Label: return L"STATIC";
    case ControlType::Edit: return L"EDIT";
    case ControlType::Combo: return L"COMBOBOX";
    case ControlType::Button:
    case ControlType::Switch: return L"BUTTON";
    case ControlType::Slider: return TRACKBAR_CLASSW;
    case ControlType::ListView: return WC_LISTVIEWW;
    }
    return L"STATIC";
}

// `given` is used for edits, combos and list views only. For a combo it replaces CBS_DROPDOWNLIST
// altogether, so a caller that passes any style must include the combo kind as well.
DWORD styleOf(ControlType type, DWORD given) {
    switch (type) {
    case ControlType::Label: return SS_OWNERDRAW;
    case ControlType::Edit: {
        // A multi-line edit wraps its lines only when it has neither WS_HSCROLL nor
        // ES_AUTOHSCROLL, so the latter is left out for exactly that case.
        bool multiLineWithoutHScroll = (given & ES_MULTILINE) && !(given & WS_HSCROLL);
        return WS_TABSTOP | given | (multiLineWithoutHScroll ? 0 : ES_AUTOHSCROLL);
    }
    case ControlType::Combo: return WS_TABSTOP | WS_VSCROLL | (given ? given : CBS_DROPDOWNLIST);
    case ControlType::Button:
    case ControlType::Switch: return WS_TABSTOP | BS_OWNERDRAW;
    case ControlType::Slider: return WS_TABSTOP | TBS_NOTICKS;
    case ControlType::ListView: return WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | given;  // single-select as given
    }
    return 0;
}

}  // namespace

// Registers the record before creating the window, so the returned reference is usable even when
// its hwnd is null. The window starts hidden, without WS_VISIBLE, at 0,0 with a provisional size.
Control& NativeUi::Impl::createControl(int id, const std::wstring& text, ControlType type, int page, int subPage,
                                       DWORD style) {
    auto [it, inserted] = controls.try_emplace(id);
    Control& c = it->second;
    // For a repeated id the text, type and style of the second call are ignored, but wrappers such
    // as createButton still write their own fields to the returned record.
    if (!inserted) return c;  // ids are unique; the first record of an id stays
    c.id = id;
    c.page = page;
    c.subPage = subPage;
    c.type = static_cast<int>(type);
    c.text = text;
    // Matches the text the window is created with, so a first setControlText with the same text
    // already counts as unchanged.
    c.shownText = text;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(mainWindow, GWLP_HINSTANCE));
    // For a child window the menu argument carries the control id, which GetDlgCtrlID later
    // returns to controlSubclassProc.
    c.hwnd = CreateWindowExW(0, windowClassOf(type), text.c_str(), WS_CHILD | styleOf(type, style), 0, 0, scale(100),
                             scale(30), mainWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                             nullptr);
    if (!c.hwnd) return c;  // registered all the same, and inert
    if (type == ControlType::Edit) {
        SendMessageW(c.hwnd, EM_LIMITTEXT, 65536, 0);
        // Zero inner margins leave the inset to placeEdit, which moves the window inside its
        // frame.
        SendMessageW(c.hwnd, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    } else if (type == ControlType::Slider) {
        SendMessageW(c.hwnd, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageW(c.hwnd, TBM_SETPAGESIZE, 0, 10);
    }
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(painter().gdiFont(3)), TRUE);
    // The subclass keeps a raw pointer to this Impl, so the object must outlive its child windows.
    // Messages sent during CreateWindowExW are not seen by the subclass procedure.
    SetWindowSubclass(c.hwnd, controlSubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
    return c;
}

Control& NativeUi::Impl::createButton(int id, const std::wstring& text, int icon, int page, int subPage,
                                      ButtonVariant variant, const std::wstring& tooltip) {
    Control& c = createControl(id, text, ControlType::Button, page, subPage, 0);
    c.icon = icon;
    c.variant = static_cast<int>(variant);
    c.fontRole = 4;
    // Comes after createControl because addTooltip looks the id up and needs its window.
    if (!tooltip.empty()) addTooltip(id, tooltip);
    return c;
}

// Makes a chip or card that stands for item `indexInGroup` of the combo `boundComboId`. The
// selection lives in that combo, and selectComboItem repaints the buttons bound to it.
Control& NativeUi::Impl::createChoiceButton(int id, const std::wstring& text, const std::wstring& description, int icon,
                                            int tone, int page, int subPage, ButtonVariant variant, int boundComboId,
                                            int indexInGroup, bool filled, const std::wstring& tooltip) {
    Control& c = createButton(id, text, icon, page, subPage, variant, tooltip);
    c.description = description;
    c.tone = tone;
    c.boundComboId = boundComboId;
    c.indexInGroup = indexInGroup;
    c.filled = filled;
    // Replaces the font role 4 that createButton has just set, except for cards, which keep it.
    c.fontRole = variant == ButtonVariant::Card ? 4 : 2;
    return c;
}

// Style 0 makes this a drop-down list, filled in the order of `items` with the first one selected.
// The index of an item is what the bound buttons carry as `indexInGroup`.
Control& NativeUi::Impl::createChoiceCombo(int id, const std::vector<std::wstring>& items, int page) {
    Control& c = createControl(id, L"", ControlType::Combo, page, -1, 0);
    c.hiddenBacking = true;
    if (c.hwnd) {
        for (const std::wstring& item : items) SendMessageW(c.hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        SendMessageW(c.hwnd, CB_SETCURSEL, 0, 0);
    }
    return c;
}

// Labels get consecutive ids from nextLabelId and are reached through `key`. Reusing a key points
// it at the new label, while the earlier one stays in `controls` under its own id.
int NativeUi::Impl::createLabel(const std::string& key, const std::wstring& text, int page, int subPage, int fontRole,
                                int colourRole, bool filled, int format) {
    int id = nextLabelId++;
    labelIds[key] = id;
    Control& c = createControl(id, text, ControlType::Label, page, subPage, 0);
    c.fontRole = fontRole;
    c.colourRole = colourRole;
    c.filled = filled;
    c.format = format;
    return id;
}

int NativeUi::Impl::labelId(const std::string& key) const {
    auto it = labelIds.find(key);
    return it == labelIds.end() ? 0 : it->second;
}

// The text is stored in the record before registration and the tool is given a pointer into that
// copy. TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip window watch the
// control's mouse messages itself.
void NativeUi::Impl::addTooltip(int id, const std::wstring& text) {
    Control* c = findControl(id);
    if (!c || !c->hwnd || !tooltipWindow || text.empty()) return;
    c->tooltip = text;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = mainWindow;
    tool.uId = reinterpret_cast<UINT_PTR>(c->hwnd);
    tool.lpszText = c->tooltip.data();
    SendMessageW(tooltipWindow, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

Control* NativeUi::Impl::findControl(int id) {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : &it->second;
}

const Control* NativeUi::Impl::findControl(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : &it->second;
}

HWND NativeUi::Impl::controlHwnd(int id) const {
    const Control* c = findControl(id);
    return c ? c->hwnd : nullptr;
}

std::wstring NativeUi::Impl::controlText(int id) const {
    HWND window = controlHwnd(id);
    if (!window) return {};
    int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    // One extra character makes room for the terminator. The reported length can exceed the real
    // one, so the string is cut to what was actually copied.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

void NativeUi::Impl::setControlText(int id, const std::wstring& text) {
    Control* c = findControl(id);
    if (!c || !c->hwnd) return;
    // An unchanged text causes no call at all; only edits and combos are asked for theirs.
    const bool userText = c->kind() == ControlType::Edit || c->kind() == ControlType::Combo;
    if (userText ? controlText(id) == text : c->shownText == text) return;
    c->shownText = text;
    SetWindowTextW(c->hwnd, text.c_str());
    if (c->kind() == ControlType::Label || c->kind() == ControlType::Button) InvalidateRect(c->hwnd, nullptr, FALSE);
}

void NativeUi::Impl::setChecked(int id, bool on) {
    Control* c = findControl(id);
    if (!c || c->checked == on) return;
    c->checked = on;
    if (c->hwnd) InvalidateRect(c->hwnd, nullptr, FALSE);
}

bool NativeUi::Impl::isChecked(int id) const {
    const Control* c = findControl(id);
    return c && c->checked;
}

int NativeUi::Impl::comboSelection(int comboId) const {
    HWND combo = controlHwnd(comboId);
    if (!combo) return 0;
    LRESULT selection = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // CB_ERR is negative and becomes 0, so a combo without a selection reads the same as one on
    // its first item.
    return selection < 0 ? 0 : static_cast<int>(selection);
}

void NativeUi::Impl::selectComboItem(int comboId, int index) {
    HWND combo = controlHwnd(comboId);
    if (!combo) return;
    LRESULT current = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (current >= 0 && current == index) return;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so the buttons that show this selection have
    // to be repainted here.
    for (const auto& [id, c] : controls)
        if (c.boundComboId == comboId && c.hwnd) InvalidateRect(c.hwnd, nullptr, FALSE);
}

// Leaves an open drop-down alone, so that an update does not move the selection while the user is
// choosing.
void NativeUi::Impl::selectComboIfClosed(int comboId, int index) {
    HWND combo = controlHwnd(comboId);
    if (combo && SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) return;
    selectComboItem(comboId, index);
}

// Selects the item whose item data equals `seconds`, adding one when none matches and there are
// fewer than six. With six items and no match, the first is selected.
void NativeUi::Impl::setAutoCheckInterval(int seconds) {
    HWND combo = controlHwnd(ids::kIntervalCombo);
    if (!combo) return;
    int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    int match = -1;
    for (int i = 0; i < count; ++i)
        if (static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, i, 0)) == seconds) match = i;
    if (match < 0 && count < 6) {
        // 90 leaves a remainder of 30 and becomes "90 s"; 300 divides evenly and becomes "5 min".
        std::wstring text = seconds % 60 != 0 ? std::to_wstring(seconds) + L" s" : std::to_wstring(seconds / 60) + L" min";
        LRESULT added = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (added >= 0) {
            SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(added), static_cast<LPARAM>(seconds));
            match = static_cast<int>(added);
            // The added item needs its chip caption first and then a new layout that takes it into
            // account.
            syncIntervalChips();
            layoutUi();
        }
    }
    selectComboIfClosed(ids::kIntervalCombo, match < 0 ? 0 : match);
}

// Copies the captions of up to six combo items to the chips with consecutive ids from
// kIntervalChipFirst, so item i belongs to chip i.
void NativeUi::Impl::syncIntervalChips() {
    HWND combo = controlHwnd(ids::kIntervalCombo);
    if (!combo) return;
    int count = std::min(static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)), 6);
    for (int i = 0; i < count; ++i) {
        wchar_t text[64]{};
        // CB_GETLBTEXT takes no buffer size, so the length is checked first; 63 characters plus
        // the terminator just fit. A longer caption is not copied and the chip text becomes empty.
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 64) SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        setControlText(ids::kIntervalChipFirst + i, text);
    }
}

std::wstring NativeUi::Impl::listCellText(int row, int column) const {
    HWND list = controlHwnd(302);
    if (!list) return {};
    std::wstring buffer(8192, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    // The message returns the copied length without the terminator, so 8191 is the most this
    // buffer can hold.
    buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(length, 0, 8191)));
    return buffer;
}

// The arguments are unscaled units. The record keeps the whole scaled frame, even without a
// window, while the window itself gets only the inner rectangle.
void NativeUi::Impl::placeEdit(int id, int x, int y, int width, int height, int leftInset) {
    Control* c = findControl(id);
    if (!c) return;
    ControlPlacement edit{id, nullptr, x, y, width, height, leftInset};
    c->frame = scaledRect(x, y, width, height, dpi);
    if (!c->hwnd) return;
    // The record does not keep the style, so the window is asked whether it is multi-line.
    bool multiLine = (GetWindowLongPtrW(c->hwnd, GWL_STYLE) & ES_MULTILINE) != 0;
    RECT inner = editInnerRect(edit, multiLine, lineHeight, dpi);
    moveWindowTo(c->hwnd, inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top);
}

// Handlers that return a value end the message here; those that break let it go on to
// DefSubclassProc. The record can be null, hence the test of `c` before each use.
LRESULT CALLBACK NativeUi::Impl::controlSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                     UINT_PTR, DWORD_PTR refData) {
    auto* self = reinterpret_cast<NativeUi::Impl*>(refData);
    Control* c = self->findControl(GetDlgCtrlID(window));
    switch (message) {
    case WM_ERASEBKGND:
        if (c && (c->kind() == ControlType::Label || c->kind() == ControlType::Button ||
                  c->kind() == ControlType::Switch || c->kind() == ControlType::Slider)) {
            RECT client;
            GetClientRect(window, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, self->brushFor(self->controlBackground(*c)));
            return 1;
        }
        break;
    case WM_SETCURSOR:
        if (c && (c->kind() == ControlType::Button || c->kind() == ControlType::Switch) && IsWindowEnabled(window)) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return 1;
        }
        break;
    // A list view's header is a child of the list and notifies the list, not the main window, so
    // its custom drawing has to be caught here. Comparing the sender with LVM_GETHEADER's answer
    // lets other notifications through.
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        HWND listHeader = c && c->kind() == ControlType::ListView
                              ? reinterpret_cast<HWND>(SendMessageW(window, LVM_GETHEADER, 0, 0))
                              : nullptr;
        if (header && listHeader && header->hwndFrom == listHeader && header->code == static_cast<UINT>(NM_CUSTOMDRAW))
            return self->paintListHeader(*c, reinterpret_cast<NMCUSTOMDRAW*>(lParam));
        break;
    }
    case WM_NCDESTROY:
        // A subclass must be removed before its window is gone. The message still travels on
        // afterwards, so the control can finish its own cleanup.
        RemoveWindowSubclass(window, controlSubclassProc, 1);
        break;
    case BM_GETCHECK:
        // An owner-drawn button keeps no check state of its own, so the answer comes from the flag
        // setChecked maintains.
        if (c && c->kind() == ControlType::Switch) return c->checked ? BST_CHECKED : BST_UNCHECKED;
        break;
    case WM_KEYDOWN:
        // Ctrl+A selects the whole text in edits; the range 0 to -1 means everything. A negative
        // GetKeyState means the key is down.
        if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
            wchar_t className[33]{};
            GetClassNameW(window, className, 33);
            if (lstrcmpiW(className, L"EDIT") == 0) {
                SendMessageW(window, EM_SETSEL, 0, -1);
                return 0;
            }
        }
        break;
    case WM_MOUSEMOVE:
        if (c && (c->kind() == ControlType::Button || c->kind() == ControlType::Switch)) {
            if (!c->hover) {
                c->hover = true;
                InvalidateRect(window, nullptr, FALSE);
            }
            // WM_MOUSELEAVE arrives only on request and each request serves once, so tracking is
            // asked for on every move. The repaint happens only when `hover` changes.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            TrackMouseEvent(&track);
        }
        break;
    case WM_MOUSELEAVE:
        if (c && c->hover) {
            c->hover = false;
            InvalidateRect(window, nullptr, FALSE);
        }
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace ombrix
