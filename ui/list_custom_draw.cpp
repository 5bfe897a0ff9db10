// The custom draw of the circuit, log and saved-route lists: the row background, the selected-row
// bar and divider under the row painters, and the picture of an empty list. The list view itself
// draws nothing (CDRF_SKIPDEFAULT).
#include "ui/control_rules.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Works through the custom-draw stages of one list notification. At the control's prepaint a list
// with rows asks for a call per item, while an empty one is painted at once with an icon badge and
// a line of text. At the item stage the row gets its background and its selected look or divider,
// then the list id picks the row painter that adds the content. The row painters draw between the
// beginPaint and endPaint made here, so they do not bind the painter themselves.
constexpr unsigned kEmptyTextFlags = TextFlag::Center | TextFlag::VCenter | TextFlag::Ellipsis;  // 0x25

}  // namespace

LRESULT NativeUi::Impl::listCustomDraw(const Control& list, NMLVCUSTOMDRAW* draw) {
    NMCUSTOMDRAW& stage = draw->nmcd;
    HWND window = list.hwnd;
    RECT client{};
    GetClientRect(window, &client);
    Painter& p = painter();
    switch (stage.dwDrawStage) {
    case CDDS_PREPAINT: {
        if (SendMessageW(window, LVM_GETITEMCOUNT, 0, 0) > 0) return CDRF_NOTIFYITEMDRAW;
        RECT r = client;
        HWND header = reinterpret_cast<HWND>(SendMessageW(window, LVM_GETHEADER, 0, 0));
        // The header covers the top of the list's client area, so a visible one is taken off
        // before centring; a hidden one takes no room.
        if (header && (GetWindowLongPtrW(header, GWL_STYLE) & WS_VISIBLE)) {
            RECT h{};
            GetWindowRect(header, &h);
            r.top += h.bottom - h.top;
        }
        const EmptyState empty = emptyListState(list.id, state, comboSelection(ids::kSavedListCombo));
        p.beginPaint(stage.hdc, r, POINT{0, 0});
        p.background = palette.cardBg;
        p.fillRect(r, palette.cardBg, 1.0f);
        const int cx = (r.left + r.right) / 2, mid = (r.top + r.bottom) / 2;
        // The badge is 44 units square and ends 2 above the middle, with the text starting 6 below
        // it. The icon's inset of 11 leaves it 22 units.
        const RECT badge{cx - scale(22), mid - scale(46), cx + scale(22), mid - scale(2)};
        p.fillRoundRect(badge, scalef(14), palette.softFill, 1.0f);
        const RECT icon{badge.left + scale(11), badge.top + scale(11), badge.right - scale(11), badge.bottom - scale(11)};
        p.drawIcon(empty.icon, icon, palette.mutedText, 2.0f);
        p.drawText(empty.text, RECT{r.left + scale(20), mid + scale(6), r.right - scale(20), mid + scale(30)}, 3,
                   palette.mutedText, kEmptyTextFlags);
        p.endPaint();
        return CDRF_SKIPDEFAULT;
    }
    case CDDS_ITEMPREPAINT: {
        const int row = static_cast<int>(stage.dwItemSpec);
        RECT r{};
        // LVM_GETITEMRECT reads the wanted part from the left field before it overwrites the
        // rectangle. If it fails, 0 leaves the row to default drawing.
        r.left = LVIR_BOUNDS;
        if (!SendMessageW(window, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r))) return 0;
        r.right = std::max(r.right, client.right);  // the background reaches the right border
        p.beginPaint(stage.hdc, r, POINT{0, 0});
        p.background = palette.cardBg;
        p.fillRect(r, palette.cardBg, 1.0f);
        const bool selected = (SendMessageW(window, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) &
                               LVIS_SELECTED) != 0;
        if (selected) {
            const RECT inner{r.left + scale(6), r.top + scale(3), r.right - scale(6), r.bottom - scale(3)};
            p.background = tint(palette.cardBg, palette.accent);
            p.fillRoundRect(inner, scalef(10), p.background, 1.0f);
            p.fillRoundRect(RECT{inner.left, inner.top + scale(8), inner.left + scale(3), inner.bottom - scale(8)},
                            scalef(2), palette.accent, 1.0f);
        } else if (list.id != 218) {
            // The divider is one device pixel at any DPI, since its height is not scaled.
            p.fillRect(RECT{r.left + scale(16), r.bottom - 1, r.right - scale(16), r.bottom}, palette.border, 0.7f);
        }
        if (list.id == 302) paintCircuitRow(p, window, row, r);
        else if (list.id == 352) paintLogRow(p, row, r);
        else paintSavedRouteRow(p, row, r);
        p.endPaint();
        return CDRF_SKIPDEFAULT;
    }
    default: return 0;
    }
}

}  // namespace ombrix
