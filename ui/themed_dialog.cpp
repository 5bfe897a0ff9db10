// The themed modal dialog: a rounded popup over the main window with its own message loop.
#include "ui/dialog_layout.h"
#include "ui/layout.h"
#include "ui/status_banner.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

constexpr wchar_t kDialogClass[] = L"Ombrix.ThemedDialog";

// The first three values double as the dialog's result (0 closed, 1 primary, 2 secondary), because
// a clicked or focused part is passed straight to endDialog. Renumbering them changes what callers
// of showThemedDialog receive.
enum Part { None = 0, PrimaryButton = 1, SecondaryButton = 2, SwitchRow = 3 };

// Lives on the stack of showThemedDialog, while the window keeps a bare pointer to it; the window
// must therefore be gone before that function returns. `result` starts at 0, so a window destroyed
// by other means counts as closed.
struct ThemedDialogState {
    DialogSpec request;
    Palette palette;
    int dpi = 96;
    int result = 0;
    int hovered = None;
    int focused = PrimaryButton;
    bool switchOn = false;
    DialogLayout layout;

    int s(int v) const { return scaleDip(v, dpi); }
    bool hasSecondary() const { return !request.secondaryLabel.empty(); }
    bool hasSwitch() const { return !request.switchTitle.empty(); }
};

bool inside(const RECT& r, POINT p) { return r.right > r.left && PtInRect(&r, p); }

// Hover and click both ask here, so what lights up is what reacts. The optional parts also need
// their text in the request, whatever their rectangles hold.
int partAt(const ThemedDialogState& st, POINT p) {
    if (inside(st.layout.primary, p)) return PrimaryButton;
    if (st.hasSecondary() && inside(st.layout.secondary, p)) return SecondaryButton;
    if (st.hasSwitch() && inside(st.layout.switchRow, p)) return SwitchRow;
    return None;
}

void paintButton(Painter& p, const ThemedDialogState& st, const RECT& r, bool primary, bool hovered, bool focused) {
    const Palette& pal = st.palette;
    const float radius = 10.0f * static_cast<float>(st.dpi) / 96.0f;
    const std::wstring& label = primary ? st.request.primaryLabel : st.request.secondaryLabel;
    COLORREF textColour = pal.text;
    if (primary) {
        COLORREF from, to;
        if (st.request.danger) {
            from = pal.danger;
            to = blend(pal.danger, 0x000000, 18);
        } else if (pal.dark) {
            // A COLORREF is 0x00BBGGRR, so 0xF65C7C is red 7C, green 5C, blue F6.
            from = 0xF65C7C;
            to = 0xF56D4F;
        } else {
            from = 0xF65D6D;
            to = 0xE5464F;
        }
        if (hovered) {
            from = blend(from, 0xFFFFFF, 10);
            to = blend(to, 0xFFFFFF, 10);
        }
        p.fillRoundRectGradient(r, radius, from, to, false);
        textColour = 0xFFFFFF;
    } else {
        p.fillRoundRect(r, radius, hovered ? blend(pal.softFill, pal.text, 6) : pal.softFill, 1.0f);
        p.strokeRoundRect(r, radius, pal.border, static_cast<float>(st.dpi) / 96.0f, 1.0f);
    }
    p.drawText(label, r, 4, textColour, TextFlag::Center | TextFlag::VCenter | TextFlag::Ellipsis);
    // The ring lies 3 DIP outside the button, so a focus change must repaint more than the
    // button's own rectangle; the window procedure invalidates the whole window.
    if (focused) {
        RECT ring = r;
        InflateRect(&ring, st.s(3), st.s(3));
        p.strokeRoundRect(ring, radius + 3.0f, pal.accent, 1.5f * static_cast<float>(st.dpi) / 96.0f, 0.35f);
    }
}

// Paints back to front: card, header, icon, texts, switch, buttons. BeginPaint and EndPaint must
// stay paired, or the window stays invalid and WM_PAINT keeps coming.
void paintDialog(HWND window, ThemedDialogState& st) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    const Palette& pal = st.palette;
    const bool darkPalette = pal.dark;
    const COLORREF tone = toneColour(pal, st.request.tone);
    const float k = static_cast<float>(st.dpi) / 96.0f;
    Painter& p = painter();
    p.beginPaint(dc, client, POINT{0, 0});
    p.background = pal.cardBg;
    p.fillRect(client, pal.cardBg, 1.0f);
    RECT header{client.left, client.top, client.right, client.top + st.s(96)};
    p.fillRoundRectGradient(header, 14.0f * k, blend(pal.cardBg, tone, darkPalette ? 16 : 10), pal.cardBg, true);
    p.strokeRoundRect(client, 14.0f * k, pal.strongBorder, k, 1.0f);
    p.fillCircle(46.0f * k, 46.0f * k, 22.0f * k, blend(pal.cardBg, tone, darkPalette ? 24 : 16), 1.0f);
    p.drawIcon(st.request.icon, RECT{st.s(35), st.s(35), st.s(57), st.s(57)}, tone, 2.1f);
    p.drawText(st.request.title, RECT{st.s(84), st.s(24), client.right - st.s(24), st.s(50)}, 6, pal.text,
               TextFlag::VCenter | TextFlag::Ellipsis);
    p.drawText(st.request.message, st.layout.message, 3, pal.secondaryText, TextFlag::Wrap | TextFlag::Ellipsis);
    if (st.hasSwitch()) {
        const RECT& row = st.layout.switchRow;
        // The track is 36 by 20 DIP and the knob's centre sits 10 DIP from one end. At 96 DPI with
        // the row's left at 100, the knob is at x 110 when off and 126 when on.
        RECT track{row.left, row.top + st.s(2), row.left + st.s(36), row.top + st.s(22)};
        if (st.switchOn) p.fillRoundRectGradient(track, 10.0f * k, pal.accent, pal.accent2, false);
        else p.fillRoundRect(track, 10.0f * k, pal.strongBorder, 1.0f);
        float cy = (track.top + track.bottom) * 0.5f;
        float cx = st.switchOn ? track.right - 10.0f * k : track.left + 10.0f * k;
        p.fillCircle(cx, cy, 7.0f * k, 0xFFFFFF, 1.0f);
        p.drawText(st.request.switchTitle, RECT{track.right + st.s(12), row.top, row.right, row.top + st.s(22)}, 4,
                   pal.text, TextFlag::VCenter | TextFlag::Ellipsis);
        p.drawText(st.request.switchDescription, RECT{track.right + st.s(12), row.top + st.s(22), row.right, row.bottom},
                   1, pal.mutedText, TextFlag::Wrap | TextFlag::Ellipsis);
    }
    if (st.hasSecondary())
        paintButton(p, st, st.layout.secondary, false, st.hovered == SecondaryButton, st.focused == SecondaryButton);
    paintButton(p, st, st.layout.primary, true, st.hovered == PrimaryButton, st.focused == PrimaryButton);
    p.endPaint();
    EndPaint(window, &ps);
}

// The result is stored first, as DestroyWindow runs WM_NCDESTROY before it returns and the modal
// loop then ends. Callers return at once and leave the window alone.
void endDialog(HWND window, ThemedDialogState& st, int result) {
    st.result = result;
    DestroyWindow(window);
}

// WM_NCCREATE brings the state pointer from CreateWindowExW. Messages that arrive before it, or
// after WM_NCDESTROY has cleared it, find null and get the default handling.
LRESULT CALLBACK themedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* st = reinterpret_cast<ThemedDialogState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!st) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCHITTEST: {
        // Screen coordinates are signed: left of the primary monitor a low word of 0xFF38 means
        // -200, which LOWORD alone would read as 65336.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ScreenToClient(window, &at);
        // The top 84 DIP act as a caption, so the dialog can be dragged without a title bar. The
        // mouse sends non-client messages there, so a button or switch placed in that band would
        // get neither hover nor clicks.
        return at.y < st->s(84) ? HTCAPTION : HTCLIENT;
    }
    case WM_SETCURSOR:
        if (st->hovered != None) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_ESCAPE: endDialog(window, *st, 0); return 0;
        case VK_RETURN:
        // The focused part's number is the result: 1 for the primary button, 2 for the secondary.
        case VK_SPACE: endDialog(window, *st, st->focused); return 0;
        case VK_TAB:
        case VK_LEFT:
        case VK_RIGHT:
            // With two buttons, Tab and both arrows all do the same: move to the other one. A
            // single button keeps the focus.
            if (st->hasSecondary()) {
                st->focused = st->focused == PrimaryButton ? SecondaryButton : PrimaryButton;
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        }
        return 0;
    case WM_CLOSE: endDialog(window, *st, 0); return 0;
    case WM_MOUSEMOVE: {
        int part = partAt(*st, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        if (part != st->hovered) {
            st->hovered = part;
            InvalidateRect(window, nullptr, FALSE);
        }
        // Windows drops the tracking request once it has sent WM_MOUSELEAVE, so each move asks
        // again; otherwise a button could stay lit after the pointer has left.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        return 0;
    }
    case WM_MOUSELEAVE:
        st->hovered = None;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_LBUTTONUP: {
        int part = partAt(*st, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        if (part == PrimaryButton || part == SecondaryButton) {
            endDialog(window, *st, part);
        } else if (part == SwitchRow) {
            st->switchOn = !st->switchOn;
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    }
    // Claims the background is erased: paintDialog fills the whole client area, and erasing first
    // would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paintDialog(window, *st); return 0;
    case WM_NCDESTROY: SetWindowLongPtrW(window, GWLP_USERDATA, 0); break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class once per process. A class that already exists counts as success; any other
// failure leaves the flag false, so the next dialog tries again.
bool registerDialogClass(HINSTANCE instance) {
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = themedDialogProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kDialogClass;
    registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

}  // namespace

// Blocks until the dialog closes but keeps dispatching the thread's messages, so timers and other
// windows run meanwhile and the caller's own state may have changed on return.
int showThemedDialog(HWND owner, const Palette& palette, int dpi, DialogSpec request, bool* switchOn) {
    ThemedDialogState st;
    st.palette = palette;
    st.dpi = dpi < 96 ? 96 : dpi;
    // Reads `request` before the move below empties it. A danger question with a secondary button
    // starts there, so Enter returns 2; without that label the focus stays on the primary.
    st.focused = (request.danger || request.secondaryFirst) && !request.secondaryLabel.empty() ? SecondaryButton : PrimaryButton;
    st.request = std::move(request);

    Painter& p = painter();
    p.setDpi(st.dpi);
    DialogMeasures m;
    m.dpi = st.dpi;
    // Font roles 3 and 4 are the ones the painting code uses for the message and the button
    // labels; changing one side alone makes texts misfit their rectangles.
    m.messageHeightPx = p.textHeight(st.request.message, 3, dialogTextColumnWidth(st.dpi));
    m.hasSwitch = st.hasSwitch();
    m.primaryLabelWidthPx = p.textWidth(st.request.primaryLabel, 4);
    m.hasSecondary = st.hasSecondary();
    m.secondaryLabelWidthPx = p.textWidth(st.request.secondaryLabel, 4);
    st.layout = computeDialogLayout(m);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    RECT ownerRect{};
    if (owner) GetWindowRect(owner, &ownerRect);
    POINT at = dialogPosition(ownerRect, st.layout.width, st.layout.height);
    HWND dialog = registerDialogClass(instance)
                      ? CreateWindowExW(WS_EX_TOOLWINDOW, kDialogClass, st.request.title.c_str(), WS_POPUP, at.x, at.y,
                                        st.layout.width, st.layout.height, owner, nullptr, instance, &st)
                      : nullptr;
    // No window counts as closed, and the caller's switch still gets a defined value: off.
    if (!dialog) {
        if (switchOn) *switchOn = st.switchOn;
        return 0;
    }
    // The region takes the corner's full width and height, so 28 matches the painted radius of 14.
    // Its right and bottom edges are exclusive, hence the +1. Once set, the region belongs to the
    // window and must not be deleted here.
    SetWindowRgn(dialog, CreateRoundRectRgn(0, 0, st.layout.width + 1, st.layout.height + 1, st.s(28), st.s(28)), TRUE);

    // A nested dialog finds the owner already disabled by the outer one: it puts back exactly the
    // state it found, so the owner takes no input while any dialog is open.
    HWND previousForeground = GetForegroundWindow();
    // EnableWindow returns nonzero when the window was already disabled, so the negation means
    // this call disabled it and must enable it again.
    const bool ownerWasEnabled = owner && !EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    SetFocus(dialog);
    if (st.request.window) *st.request.window = dialog;

    MSG msg;
    while (IsWindow(dialog)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT was meant for the program's main loop; posting it again with the same code
            // lets each outer loop end too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Reached with a live window only after WM_QUIT or a GetMessageW error. It must go now, since
    // it points to `st` on this stack.
    if (IsWindow(dialog)) {
        st.result = 0;
        DestroyWindow(dialog);
    }
    if (st.request.window) *st.request.window = nullptr;
    // While the owner was disabled, Windows may have activated another program's window as the
    // dialog went, so the owner is brought to the front explicitly.
    if (ownerWasEnabled) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    } else if (previousForeground && IsWindow(previousForeground)) {
        // After a nested dialog this is usually the outer one; it may have closed meanwhile, hence
        // the IsWindow test.
        SetForegroundWindow(previousForeground);
    }
    if (switchOn) *switchOn = st.switchOn;
    return st.result;
}

}  // namespace ombrix
