// Owner-drawn controls: labels, buttons and switches painted into the DC their notification
// supplies, in the control's own colours.
#include "ui/status_banner.h"
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::onDrawItem(const DRAWITEMSTRUCT* item) {
    if (!item) return;
    const Control* c = findControl(static_cast<int>(item->CtlID));
    if (!c) return;
    Painter& p = painter();
    const RECT r = item->rcItem;
    p.beginPaint(item->hDC, r, POINT{0, 0});
    p.background = c->background;
    p.fillRect(r, c->background, 1.0f);
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    const std::wstring text = c->kind() == ControlType::Label ? controlText(c->id) : c->text;
    const unsigned centred = TextFlag::Center | TextFlag::VCenter | TextFlag::Ellipsis;
    switch (c->kind()) {
    case ControlType::Label: p.drawText(text, r, c->fontRole, c->textColour, static_cast<unsigned>(c->format)); break;
    case ControlType::Switch: {
        const float cy = static_cast<float>(r.top + r.bottom) / 2.0f;
        RECT track{r.right - scale(46), static_cast<int>(cy) - scale(10), r.right - scale(10), static_cast<int>(cy) + scale(10)};
        if (c->checked) p.fillRoundRectGradient(track, scalef(10), palette.accent, palette.accent2, false);
        else p.fillRoundRect(track, scalef(10), palette.strongBorder, 1.0f);
        p.fillCircle(c->checked ? track.right - scalef(10) : track.left + scalef(10), cy, scalef(7), 0xFFFFFF, 1.0f);
        int x = r.left + scale(8);
        if (c->icon) {
            p.drawIcon(c->icon, RECT{x, static_cast<int>(cy) - scale(9), x + scale(18), static_cast<int>(cy) + scale(9)},
                       toneColour(palette, c->tone), 2.0f);
            x += scale(28);
        }
        p.drawText(c->text, RECT{x, r.top, track.left - scale(8), r.bottom}, 4, palette.text,
                   TextFlag::VCenter | TextFlag::Ellipsis);
        break;
    }
    default: {
        const bool selected = c->boundComboId != 0 && comboSelection(c->boundComboId) == c->indexInGroup;
        const bool navSelected = c->look() == ButtonVariant::NavItem && c->id - 120 == page;
        COLORREF fill = c->background, textColour = disabled ? palette.mutedText : palette.secondaryText;
        switch (c->look()) {
        case ButtonVariant::Primary:
        case ButtonVariant::Success:
        case ButtonVariant::Danger: {
            COLORREF base = c->look() == ButtonVariant::Danger ? palette.danger
                            : c->look() == ButtonVariant::Success ? palette.success
                                                                  : palette.accent;
            p.fillRoundRect(r, scalef(10), base, 1.0f);
            textColour = 0xFFFFFF;
            break;
        }
        case ButtonVariant::Secondary:
        case ButtonVariant::Card:
            fill = c->look() == ButtonVariant::Card && selected ? tint(palette.cardBg, palette.accent) : palette.softFill;
            p.fillRoundRect(r, scalef(10), c->hover ? blend(fill, palette.text, 6) : fill, 1.0f);
            p.strokeRoundRect(r, scalef(10), selected ? palette.accent : palette.border, scalef(1.0f), 1.0f);
            textColour = palette.text;
            break;
        case ButtonVariant::Segment:
        case ButtonVariant::NavItem:
            if (selected || navSelected) {
                p.fillRoundRect(r, scalef(9), blend(c->background, palette.text, 11), 1.0f);
                textColour = palette.text;
            } else if (c->hover) {
                p.fillRoundRect(r, scalef(9), blend(c->background, palette.text, 6), 1.0f);
            }
            break;
        default:
            if (c->hover) p.fillRoundRect(r, scalef(8), blend(c->background, palette.text, 6), 1.0f);
            break;
        }
        const bool iconOnly = c->look() == ButtonVariant::IconOnly ||
                              (c->look() == ButtonVariant::NavItem && !sidebarWide) || text.empty();
        if (iconOnly) {
            int g = std::min(r.bottom - r.top, r.right - r.left) / 2;
            int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
            p.drawIcon(c->icon, RECT{cx - g / 2, cy - g / 2, cx + g / 2, cy + g / 2},
                       c->look() == ButtonVariant::NavItem ? toneColour(palette, c->tone) : textColour, 2.0f);
        } else if (c->look() == ButtonVariant::NavItem) {
            p.drawIcon(c->icon, RECT{r.left + scale(12), r.top + scale(12), r.left + scale(30), r.bottom - scale(12)},
                       toneColour(palette, c->tone), 2.0f);
            p.drawText(text, RECT{r.left + scale(42), r.top, r.right - scale(8), r.bottom}, c->fontRole, textColour,
                       TextFlag::VCenter | TextFlag::Ellipsis);
        } else {
            // Links are measured by the layout in the small body font and drawn in it.
            int role = c->look() == ButtonVariant::Link ? 1 : c->fontRole;
            p.drawText(text, r, role, c->look() == ButtonVariant::Link ? palette.accent : textColour, centred);
        }
        paintFocusRing(p, r, item->itemState, scalef(10));
        break;
    }
    }
    p.endPaint();
}

LRESULT NativeUi::Impl::paintListHeader(const Control&, NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }

}  // namespace ombrix
