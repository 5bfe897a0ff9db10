// Palette, fonts, colours and the visual-style themes of the child controls; the brush cache.

#include "ui/ui_impl.h"

#include <uxtheme.h>

namespace ombrix {

// The colour behind a control, which applyTheme stores in c.background. The tests run from the
// special case to the general one, so id 133 gets softFill whatever its look. For a Segment,
// `filled` gives windowBg, while other looks get cardBg from it.
COLORREF NativeUi::Impl::controlBackground(const Control& c) const {
    if (c.id == 133) return palette.softFill;  // the Overview's copy-proxy button sits on the SOCKS chip
    if (c.look() == ButtonVariant::NavItem) return palette.sidebarBg;
    if (c.look() == ButtonVariant::Segment) return c.filled ? palette.windowBg : palette.softFill;
    return c.filled ? palette.cardBg : palette.windowBg;
}

// Roles are stored as plain ints, so a number outside the listed cases is possible; it falls to
// mutedText.
COLORREF NativeUi::Impl::colourOfRole(int role) const {
    switch (static_cast<ColourRole>(role)) {
    case ColourRole::Text: return palette.text;
    case ColourRole::Secondary: return palette.secondaryText;
    case ColourRole::Success: return palette.success;
    case ColourRole::Danger: return palette.danger;
    case ColourRole::Warning: return palette.warning;
    case ColourRole::Accent: return palette.accent;
    default: return palette.mutedText;
    }
}

// The map owns the brushes: callers must not delete one, nor keep it past applyTheme, which
// deletes them all. A failed creation returns null and is not cached, so the next call tries
// again.
HBRUSH NativeUi::Impl::brushFor(COLORREF colour) {
    auto it = brushes.find(colour);
    if (it != brushes.end()) return it->second;
    HBRUSH brush = CreateSolidBrush(colour);
    if (brush) brushes.emplace(colour, brush);
    return brush;
}

// Needs `dark` and `dpi` set beforehand. The order matters: the painter's DPI comes before its
// fonts are fetched, and the palette before the colours derived from it.
void NativeUi::Impl::applyTheme() {
    Painter& p = painter();
    p.setDpi(dpi);
    palette = makePalette(dark);
    // Deleting and clearing go together; an entry left behind would make brushFor hand out a dead
    // handle.
    for (auto& [colour, brush] : brushes) DeleteObject(brush);
    brushes.clear();
    for (auto& [id, c] : controls) {
        c.background = controlBackground(c);
        c.textColour = colourOfRole(c.colourRole);
    }
    // Without a DC or metrics, lineHeight keeps its last value. The old font goes back into the DC
    // before its release.
    if (HDC dc = GetDC(mainWindow)) {
        HGDIOBJ old = SelectObject(dc, p.gdiFont(3));
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) lineHeight = metrics.tmHeight;
        SelectObject(dc, old);
        ReleaseDC(mainWindow, dc);
    }
    for (auto& [id, c] : controls) {
        if (!c.hwnd) continue;
        SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(p.gdiFont(c.fontRole)), TRUE);
        switch (c.kind()) {
        case ControlType::ListView: {
            SetWindowTheme(c.hwnd, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr);
            if (HWND header = reinterpret_cast<HWND>(SendMessageW(c.hwnd, LVM_GETHEADER, 0, 0)))
                SetWindowTheme(header, dark ? L"DarkMode_ItemsView" : L"ItemsView", nullptr);
            SendMessageW(c.hwnd, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(palette.cardBg));
            SendMessageW(c.hwnd, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(palette.cardBg));
            SendMessageW(c.hwnd, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(palette.text));
            // A one-pixel-wide image list as tall as the row forces the row height.
            int rowHeight = scale(id == 352 ? 30 : id == 218 ? 58 : 46);
            // The list view lets go of its image list before that is destroyed, so it never draws
            // with a dead handle. Row heights are in DIP: 46 becomes 69 pixels at 144 DPI.
            auto old = listImageLists.find(id);
            if (old != listImageLists.end()) {
                SendMessageW(c.hwnd, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
                ImageList_Destroy(old->second);
                listImageLists.erase(old);
            }
            if (HIMAGELIST images = ImageList_Create(1, rowHeight, ILC_COLOR32, 1, 0)) {
                listImageLists[id] = images;
                SendMessageW(c.hwnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
            }
            break;
        }
        case ControlType::Edit: SetWindowTheme(c.hwnd, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr); break;
        case ControlType::Combo:
            SetWindowTheme(c.hwnd, dark ? L"DarkMode_CFD" : L"Explorer", nullptr);
            // Index -1 sets the height of the closed box, index 0 that of the rows in the
            // drop-down: 33 and 42 pixels at 144 DPI.
            SendMessageW(c.hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), scale(22));
            SendMessageW(c.hwnd, CB_SETITEMHEIGHT, 0, scale(28));
            break;
        default: break;
        }
        InvalidateRect(c.hwnd, nullptr, TRUE);
    }
    RedrawWindow(mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

}  // namespace ombrix
