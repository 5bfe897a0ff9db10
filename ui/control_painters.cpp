// Owner-drawn controls: labels, buttons by variant and state, switches, the country pickers'
// items and the sliders, each painted into the DC its notification supplies.

#include "ui/countries.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/status_banner.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Paints the labels, buttons, switches, country items and sliders in the palette's colours.
// onDrawItem receives the owner-draw requests, opens the painter on the supplied DC, fills the
// background and hands over by control kind; paintButton then splits by variant, with the plain
// ones sharing plainButtonLook. Country items and sliders open and close the painter themselves,
// while the other helpers draw on one already begun. Selection is read from the bound combo at
// paint time, so a changed combo shows once its buttons are invalidated.
constexpr unsigned kCentredEllipsis = TextFlag::VCenter | TextFlag::Ellipsis;  // 0x24
constexpr COLORREF kWhite = 0xFFFFFF;

// Colours for one paint of a plain button. fill and fill2 are the two ends when gradient is set;
// otherwise fill alone is used. noFill leaves the background that onDrawItem has painted and makes
// paintButton draw the outline in any case.
struct ButtonLook {
    COLORREF fill = 0, fill2 = 0, border = 0, text = 0, icon = 0;
    bool gradient = false;
    bool noFill = false;
};

// The fill, border, text and icon colours of the plain variants before the state rules.
ButtonLook plainButtonLook(const Palette& palette, const Control& c, COLORREF bg, bool hover) {
    const bool dark = palette.dark;
    // The same mix is stronger in the dark theme, 18 against 12.
    auto tint = [&](COLORREF base, COLORREF colour) { return blend(base, colour, dark ? 18 : 12); };
    ButtonLook look;
    switch (c.look()) {
    case ButtonVariant::Primary:
        // Colour literals are COLORREF values, with blue in the high byte and red in the low one:
        // 0xF65C7C is red 124, green 92, blue 246. Copying a web-style RRGGBB value here would
        // swap red and blue.
        look.fill = dark ? 0xF65C7C : 0xF65D6D;
        look.fill2 = dark ? 0xF56D4F : 0xE5464F;
        look.border = look.fill;
        look.text = look.icon = kWhite;
        look.gradient = true;
        break;
    case ButtonVariant::Danger:
        look.fill = look.fill2 = hover ? tint(bg, palette.danger) : bg;
        look.border = blend(bg, palette.danger, hover ? 80 : 45);
        look.text = look.icon = palette.danger;
        // At rest the button is an outline with coloured text; the tinted fill appears on hover.
        look.noFill = !hover;
        break;
    case ButtonVariant::Success:
        look.fill = dark ? 0x99D334 : 0x699605;
        look.fill2 = dark ? 0xEED322 : 0x88940D;
        look.border = look.fill;
        look.text = look.icon = dark ? 0x141A03 : kWhite;
        look.gradient = true;
        break;
    case ButtonVariant::Ghost:
    case ButtonVariant::IconOnly:
        // Border and fill are equal, so paintButton draws no outline for these at rest or on
        // hover.
        look.fill = look.fill2 = look.border = hover ? blend(bg, palette.text, dark ? 8 : 6) : bg;
        look.text = hover ? palette.text : palette.secondaryText;
        look.icon = hover ? palette.accent : palette.secondaryText;
        break;
    default:
        // Hover is tested first and hides the difference between filled and unfilled buttons; the
        // filled flag decides the colour just at rest.
        look.fill = hover ? blend(palette.softFill, palette.text, dark ? 7 : 5) : c.filled ? palette.softFill : palette.cardBg;
        look.fill2 = look.fill;
        look.border = hover ? palette.strongBorder : palette.border;
        look.text = palette.text;
        look.icon = palette.secondaryText;
        break;
    }
    return look;
}

}  // namespace

// Combo items are told apart by type and need no control entry; other requests are looked up by id
// and ignored when unknown. The painter is opened and closed here, around the helper that does the
// drawing.
void NativeUi::Impl::onDrawItem(const DRAWITEMSTRUCT* item) {
    if (!item) return;
    if (item->CtlType == ODT_COMBOBOX) {
        paintCountryItem(item);
        return;
    }
    const Control* c = findControl(static_cast<int>(item->CtlID));
    if (!c) return;
    RECT r{};
    GetClientRect(item->hwndItem, &r);
    // If the client rectangle comes back empty, the rectangle from the request is used instead.
    if (r.right <= r.left) r = item->rcItem;
    Painter& p = painter();
    p.beginPaint(item->hDC, r, POINT{0, 0});
    const COLORREF bg = controlBackground(*c);
    p.background = bg;
    // The whole area is filled first because the shapes drawn on top have rounded corners, and the
    // corners must show the surface behind the control.
    p.fillRect(r, bg, 1.0f);
    switch (c->kind()) {
    case ControlType::Label: {
        COLORREF colour = c->textColour;
        // Label 107 ignores its own text colour and follows the App's state: the success colour
        // when the exit is reported as Tor, the secondary text colour when it is not or when
        // nothing is known yet.
        if (c->id == 107)
            colour = jsonBool(jsonObject(state, "exit"), "isTor", false) ? palette.success : palette.secondaryText;
        p.drawText(controlText(c->id), r, c->fontRole, colour, static_cast<unsigned>(c->format));
        break;
    }
    case ControlType::Switch: paintSwitch(p, *c, r, item->itemState); break;
    default: paintButton(p, *c, r, item->itemState); break;
    }
    p.endPaint();
}

// Variants with their own layout are drawn inside the switch and return. The rest fall through to
// a common path that takes the look from plainButtonLook, changes it for disabled, pressed and
// hover in that order, and then draws.
void NativeUi::Impl::paintButton(Painter& p, const Control& c, const RECT& r, UINT itemState) {
    const bool disabled = (itemState & ODS_DISABLED) != 0;
    const bool pressed = (itemState & ODS_SELECTED) != 0;
    const bool hover = c.hover && !disabled;
    const COLORREF bg = controlBackground(c);
    const std::wstring caption = controlText(c.id);
    const float cx = static_cast<float>(r.left + r.right) / 2.0f, cy = static_cast<float>(r.top + r.bottom) / 2.0f;
    switch (c.look()) {
    case ButtonVariant::NavItem: {
        const COLORREF t = toneColour(palette, c.tone);
        // Navigation ids run in page order, the same mapping onCommand uses for setPage, so
        // kNavFirst + 1 is highlighted while page 1 is shown.
        const bool current = c.id - ids::kNavFirst == page;
        COLORREF iconColour = palette.mutedText;
        if (current) {
            p.fillRoundRect(r, scalef(12), tint(palette.sidebarBg, t), 1.0f);
            p.fillRoundRect(RECT{r.left, r.top + scale(10), r.left + scale(4), r.bottom - scale(10)}, scalef(2), t, 1.0f);
            iconColour = t;
        } else if (c.hover) {
            p.fillRoundRect(r, scalef(12), palette.softFill, 1.0f);
            iconColour = palette.text;
        }
        // The wide sidebar puts a 20-pixel icon at 16 and the caption at 48, which leaves a gap of
        // 12 between them. The narrow one drops the caption and centres a 22-pixel icon. The sizes
        // are before scaling.
        if (sidebarWide) {
            p.drawIcon(c.icon, RECT{r.left + scale(16), r.top + scale(11), r.left + scale(36), r.bottom - scale(11)},
                       iconColour, 2.0f);
            p.drawText(caption, RECT{r.left + scale(48), r.top, r.right - scale(8), r.bottom}, current ? 4 : 3,
                       current ? palette.text : palette.secondaryText, kCentredEllipsis);
        } else {
            const int g = scale(22);
            const int x = static_cast<int>(cx) - g / 2, y = static_cast<int>(cy) - g / 2;
            p.drawIcon(c.icon, RECT{x, y, x + g, y + g}, iconColour, 2.0f);
        }
        paintFocusRing(p, r, itemState, scalef(12));
        return;
    }
    case ButtonVariant::Segment: {
        // The button holds no selected flag of its own; the combo's row decides, so just one
        // segment of a group can look selected.
        const bool selected = c.boundComboId != 0 && comboSelection(c.boundComboId) == c.indexInGroup;
        COLORREF textColour, iconColour;
        if (selected) {
            // The selected chip stands out by a shadow in the light theme and by a lighter fill in
            // the dark one, where no shadow is drawn.
            const COLORREF chip = dark ? blend(bg, palette.text, 11) : palette.cardBg;
            if (!dark) p.dropShadow(r, scalef(9), 1);
            p.fillRoundRect(r, scalef(9), chip, 1.0f);
            p.strokeRoundRect(r, scalef(9), dark ? blend(chip, palette.text, 8) : palette.border, scalef(1.0f),
                              1.0f);
            textColour = palette.text;
            iconColour = toneColour(palette, c.tone);
        } else {
            if (hover) p.fillRoundRect(r, scalef(9), blend(bg, palette.text, dark ? 6 : 5), 1.0f);
            textColour = disabled ? palette.mutedText : palette.secondaryText;
            // Tone 0 means no colour of its own, so the icon follows the text. Other tones are
            // mixed with the text colour to stay quieter than on the selected segment.
            iconColour = c.tone == 0 ? textColour : blend(toneColour(palette, c.tone), textColour, 35);
        }
        paintButtonContent(p, r, c.icon, caption, iconColour, textColour, 2, false);
        paintFocusRing(p, r, itemState, scalef(9));
        return;
    }
    case ButtonVariant::Card: paintCardButton(p, c, r, itemState); return;
    case ButtonVariant::Link: {
        const COLORREF colour = hover ? palette.accent2 : palette.accent;
        const int mid = static_cast<int>(cy);
        p.drawIcon(c.icon, RECT{r.left, mid - scale(7), r.left + scale(14), mid + scale(7)}, colour, 2.0f);
        p.drawText(caption, RECT{r.left + scale(20), r.top, r.right, r.bottom}, 1, colour, TextFlag::VCenter);
        // Windows can hide focus marks until the keyboard is used; the main window is asked for
        // that setting. This variant shows focus by the underline instead of paintFocusRing.
        const bool focusShown = (itemState & ODS_FOCUS) &&
                                !(SendMessageW(mainWindow, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
        if (hover || focusShown) {
            const int x = r.left + scale(20);
            // The underline is one pixel high and starts under the caption, not the icon. Its
            // width is that of the text, cut at the button's right edge when the caption is
            // longer.
            p.fillRect(RECT{x, r.bottom - 3, std::min<int>(r.right, x + p.textWidth(caption, 1)), r.bottom - 2}, colour,
                       1.0f);
        }
        return;
    }
    case ButtonVariant::UpdateBadge: {
        const UpdateView view = readUpdateView();
        const unsigned rightCentred = TextFlag::Right | TextFlag::VCenter | TextFlag::Ellipsis;
        // These two states are plain right-aligned text; the others get a pill with an icon. Hover
        // changes the colour in "idle" but not in "checking", matching onUpdateBadge, which
        // ignores a click during a check.
        if (view.state == "checking" || view.state == "idle") {
            const COLORREF colour = view.state == "idle" && hover ? palette.accent : palette.mutedText;
            p.drawText(caption, r, 2, colour, rightCentred);
        } else {
            p.fillRoundRect(r, scalef(11), tint(palette.windowBg, palette.accent), 1.0f);
            p.strokeRoundRect(r, scalef(11), palette.accent, scalef(1.0f), 0.35f);
            const int mid = static_cast<int>(cy);
            p.drawIcon(view.state == "available" ? 58 : 29,
                       RECT{r.left + scale(10), mid - scale(7), r.left + scale(24), mid + scale(7)}, palette.accent, 2.0f);
            p.drawText(caption, RECT{r.left + scale(28), r.top, r.right - scale(8), r.bottom}, 2, palette.accent,
                       kCentredEllipsis);
        }
        paintFocusRing(p, r, itemState, scalef(11));
        return;
    }
    default: break;
    }

    ButtonLook look = plainButtonLook(palette, c, bg, hover);
    const ButtonVariant v = c.look();
    if (disabled) {
        // Filled variants lose their colour and gradient when disabled and look like flat cards.
        // The variants not listed keep fill and border and just get muted text and icon.
        if (v == ButtonVariant::Secondary || v == ButtonVariant::Primary || v == ButtonVariant::Success) {
            look.fill = look.fill2 = c.filled ? palette.softFill : palette.cardBg;
            look.border = palette.border;
            look.gradient = false;
        }
        look.text = look.icon = palette.mutedText;
    }
    // Pressed wins over hover: the fill is mixed with black, whereas hover mixes white into
    // gradient buttons alone. The other variants had their hover colours set in plainButtonLook.
    if (pressed && !disabled) {
        look.fill = blend(look.fill, 0, 12);
        look.fill2 = blend(look.fill2, 0, 12);
    } else if (hover && look.gradient) {
        look.fill = blend(look.fill, kWhite, 10);
        look.fill2 = blend(look.fill2, kWhite, 10);
    }
    const float radius = scalef(v == ButtonVariant::IconOnly ? 10.0f : 11.0f);
    if (look.gradient) {
        // The shadow goes away while the button is held down, so it appears to sink.
        if (!pressed) p.dropShadow(r, radius, 2);
        p.fillRoundRectGradient(r, radius, look.fill, look.fill2, false);
    } else {
        if (!look.noFill) p.fillRoundRect(r, radius, look.fill, 1.0f);
        // An outline in the fill's own colour would not be visible, so it is skipped. With noFill
        // the outline is what marks the button's shape and is drawn regardless.
        if (look.border != look.fill || look.noFill) p.strokeRoundRect(r, radius, look.border, scalef(1.0f), 1.0f);
    }
    // A button without a caption, or narrower than 60 scaled pixels, shows a centred icon alone.
    // At 100% scale one that is 59 wide loses its caption and one that is 60 wide keeps it.
    if (!caption.empty() && r.right - r.left >= scale(60)) {
        paintButtonContent(p, r, c.icon, caption, look.icon, look.text, 4, c.iconAfterText);
    } else {
        const int g = scale(v == ButtonVariant::IconOnly ? 17 : 18);
        const int x = static_cast<int>(cx) - g / 2, y = static_cast<int>(cy) - g / 2;
        p.drawIcon(c.icon, RECT{x, y, x + g, y + g}, look.icon, 2.0f);
    }
    paintFocusRing(p, r, itemState, radius);
}

// Draws a card with an icon badge, a title and a description line. Like a segment, it takes its
// selected state from the bound combo.
void NativeUi::Impl::paintCardButton(Painter& p, const Control& c, const RECT& r, UINT itemState) {
    const bool disabled = (itemState & ODS_DISABLED) != 0;
    const bool hover = c.hover && !disabled;
    const bool selected = c.boundComboId != 0 && comboSelection(c.boundComboId) == c.indexInGroup;
    const COLORREF t = toneColour(palette, c.tone);
    // The order matters: a selected card keeps its tint under the mouse, and hover comes before
    // the filled flag.
    const COLORREF fill = selected ? tint(palette.cardBg, t)
                          : hover  ? palette.softFill
                          : c.filled ? palette.windowBg
                                     : palette.cardBg;
    RECT card = r;
    // Shrunk by one pixel so that the outline is not cut off at the control's edge. Everything
    // after this, the focus ring included, is placed by the smaller rectangle.
    InflateRect(&card, -1, -1);
    if (!c.filled && !selected) p.dropShadow(card, scalef(12), 2);
    p.fillRoundRect(card, scalef(12), fill, 1.0f);
    if (selected) p.strokeRoundRect(card, scalef(12), t, scalef(1.8f), 1.0f);
    else p.strokeRoundRect(card, scalef(12), hover ? palette.strongBorder : palette.border, scalef(1.0f), 1.0f);
    const int side = scale(34);
    // Centres the badge vertically: in a card 64 high with a side of 34, it starts 15 below the
    // card's top.
    const int top = card.top + (card.bottom - card.top - side) / 2;
    const RECT badge{card.left + scale(12), top, card.left + scale(12) + side, top + side};
    p.fillRoundRect(badge, scalef(10), selected ? t : tint(palette.cardBg, t), 1.0f);
    p.drawIcon(c.icon, RECT{badge.left + scale(8), badge.top + scale(8), badge.right - scale(8), badge.bottom - scale(8)},
               selected ? palette.onAccent : t, 2.1f);
    // The title sits on the bottom of the upper half and the description begins just under the
    // middle, so the two lines stay together whatever the card's height.
    const int mid = (card.top + card.bottom) / 2;
    p.drawText(controlText(c.id), RECT{badge.right + scale(10), card.top + scale(10), card.right - scale(8), mid + scale(1)}, 4,
               disabled ? palette.mutedText : palette.text, TextFlag::Bottom | TextFlag::Ellipsis);
    p.drawText(c.description, RECT{badge.right + scale(10), mid + scale(2), card.right - scale(8), card.bottom - scale(6)}, 1,
               palette.mutedText, TextFlag::Ellipsis);
    // The selected mark is a filled circle centred 12 scaled pixels in from the top right corner,
    // with icon 17 on it. It is drawn late so that it lies over the title's area.
    if (selected) {
        const float dx = static_cast<float>(card.right - scale(12)), dy = static_cast<float>(card.top + scale(12));
        p.fillCircle(dx, dy, scalef(7), t, 1.0f);
        const int ix = static_cast<int>(dx), iy = static_cast<int>(dy);
        p.drawIcon(17, RECT{ix - scale(5), iy - scale(5), ix + scale(5), iy + scale(5)}, palette.onAccent, 3.0f);
    }
    paintFocusRing(p, card, itemState, scalef(12));
}

// Centres icon, gap and text as one group. For a button 120 wide at 100% scale with an icon and a
// text of 50, the group is 16 + 8 + 50 = 74, so the icon starts at 23 and the text at 47.
void NativeUi::Impl::paintButtonContent(Painter& p, const RECT& r, int icon, const std::wstring& text,
                                        COLORREF iconColour, COLORREF textColour, int role, bool iconAfter) {
    const int f = icon != 0 ? scale(16) : 0;
    const int g = icon != 0 && !text.empty() ? scale(8) : 0;
    // The text gets what is left after icon, gap and a margin of 12. In a button 120 wide that is
    // 84, so a text of 200 is shortened with an ellipsis and 6 pixels stay free on each side. A
    // very narrow button gives 0, never a negative width.
    const int l = std::max(0, std::min<int>(p.textWidth(text, role), r.right - r.left - scale(12) - g - f));
    int x = r.left + (r.right - r.left - l - g - f) / 2;
    const int cy = (r.top + r.bottom) / 2;
    if (icon != 0 && !iconAfter) {
        p.drawIcon(icon, RECT{x, cy - f / 2, x + f, cy + f / 2}, iconColour, 2.1f);
        // Moves the text start past the icon. With the icon after the text, x stays where it is
        // and the icon is placed from the end of the text.
        x += f + g;
    }
    p.drawText(text, RECT{x, r.top, x + l + scale(2), r.bottom}, role, textColour, kCentredEllipsis);
    if (icon != 0 && iconAfter)
        p.drawIcon(icon, RECT{x + l + g, cy - f / 2, x + l + g + f, cy + f / 2}, iconColour, 2.1f);
}

// Lays the row out from both ends: the optional badge from the left, the track from the right, and
// the text in what remains between them. The state comes from c.checked, which onCommand flips on
// a click.
void NativeUi::Impl::paintSwitch(Painter& p, const Control& c, const RECT& r, UINT itemState) {
    const bool disabled = (itemState & ODS_DISABLED) != 0;
    const bool hover = c.hover && !disabled;
    const COLORREF t = toneColour(palette, c.tone);
    const int cy = (r.top + r.bottom) / 2;
    if (hover && c.filled) p.fillRoundRect(r, scalef(12), palette.softFill, 1.0f);
    int x = r.left + scale(c.filled ? 10 : 2);
    if (c.icon != 0) {
        // The badge is larger when a description makes the row two lines high. Its bottom is
        // computed as top plus s, so it stays square when s is odd.
        const int s = scale(c.description.empty() ? 28 : 34);
        const RECT badge{x, cy - s / 2, x + s, cy - s / 2 + s};
        p.fillRoundRect(badge, scalef(10), tint(palette.cardBg, t), 1.0f);
        p.drawIcon(c.icon, RECT{badge.left + s / 4, badge.top + s / 4, badge.right - s / 4, badge.bottom - s / 4}, t, 2.1f);
        x = badge.right + scale(12);
    }
    const int trackRight = r.right - scale(c.filled ? 12 : 2);
    const RECT track{trackRight - scale(42), cy - scale(12), trackRight, cy - scale(12) + scale(24)};
    // The text stops 12 scaled pixels before the track, so long titles end in an ellipsis instead
    // of running under it.
    const RECT text{x, r.top, track.left - scale(12), r.bottom};
    const COLORREF titleColour = disabled ? palette.mutedText : palette.text;
    if (!c.description.empty()) {
        p.drawText(c.text, RECT{x, cy - scale(20), text.right, cy}, 4, titleColour, TextFlag::Bottom | TextFlag::Ellipsis);
        p.drawText(c.description, RECT{x, cy + scale(2), text.right, r.bottom}, 1, palette.mutedText,
                   TextFlag::Wrap | TextFlag::Ellipsis);
    } else {
        p.drawText(c.text, text, 4, titleColour, kCentredEllipsis);
    }
    const bool on = c.checked;
    // A disabled switch loses the gradient even when it is on; the knob's side still shows its
    // state.
    if (on && !disabled) p.fillRoundRectGradient(track, scalef(12), palette.accent, palette.accent2, false);
    else p.fillRoundRect(track, scalef(12), disabled ? palette.softFill : palette.strongBorder, 1.0f);
    // The knob's centre is 12 from the end of a track 24 high, and its radius is 9, which leaves a
    // margin of 3 on the top, bottom and near end. On the 42-wide track the centre moves between
    // 12 and 30.
    const float knob = static_cast<float>(on ? track.right - scale(12) : track.left + scale(12));
    // A faint black circle one scaled pixel lower acts as the knob's shadow, so it has to be drawn
    // before the white one.
    p.fillCircle(knob, static_cast<float>(cy) + scalef(1), scalef(9), 0, 0.18f);
    p.fillCircle(knob, static_cast<float>(cy), scalef(9), kWhite, 1.0f);
    paintFocusRing(p, r, itemState, scalef(12));
}

void NativeUi::Impl::paintCountryItem(const DRAWITEMSTRUCT* item) {
    // An item number of -1 means the combo has no item to show, so there is no text to ask for.
    if (item->itemID == static_cast<UINT>(-1)) return;
    wchar_t buffer[256] = {};
    const LRESULT length = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
    // The text is fetched without a size limit, so its length is checked first: 255 characters and
    // the terminator just fit in the buffer. The error result is negative and also ends here.
    if (length < 0 || length >= 256) return;
    SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(buffer));
    const std::wstring text(buffer);
    const RECT& r = item->rcItem;
    Painter& p = painter();
    p.beginPaint(item->hDC, r, POINT{0, 0});
    const COLORREF fill = (item->itemState & ODS_SELECTED) ? tint(palette.inputBg, palette.accent) : palette.inputBg;
    p.background = fill;
    p.fillRect(r, fill, 1.0f);
    const int cy = (r.top + r.bottom) / 2;
    std::string code;
    // Characters outside ASCII become '?' instead of being cut down to an unrelated char. Texts
    // shorter than two characters give a shorter code.
    for (size_t i = 0; i < 2 && i < text.size(); ++i) code.push_back(text[i] < 128 ? static_cast<char>(text[i]) : '?');
    const int row = countryIndex(code);
    // A code that is not in the country table leaves the flag's place empty; the text columns keep
    // their positions.
    if (row >= 0) p.drawFlag(row, RECT{r.left + scale(10), cy - scale(7), r.left + scale(30), cy + scale(8)});
    p.drawText(text.substr(0, 2), RECT{r.left + scale(40), r.top, r.left + scale(68), r.bottom}, 2, palette.text,
               kCentredEllipsis);
    // Items are read by position: two characters of code, three of separator, then the name. From
    // a text such as "DE - Germany", substr(5) gives "Germany". The length check skips items with
    // no name and keeps substr within range.
    if (text.size() > 5)
        p.drawText(text.substr(5), RECT{r.left + scale(70), r.top, r.right - scale(8), r.bottom}, 1,
                   palette.secondaryText, kCentredEllipsis);
    p.endPaint();
}

// Returns true when the notification belongs to slider 202 or 203, and just then sets result for
// the caller to hand back to Windows. On false, result is untouched and the notification is left
// to others.
bool NativeUi::Impl::paintSlider(NMCUSTOMDRAW* draw, LRESULT& result) {
    if (!draw || draw->hdr.code != static_cast<UINT>(NM_CUSTOMDRAW)) return false;
    const HWND window = draw->hdr.hwndFrom;
    const bool performance = window && window == controlHwnd(202);
    if (!window || (!performance && window != controlHwnd(203))) return false;
    result = CDRF_DODEFAULT;
    // The whole slider is drawn in the first stage; other stages are answered with the default.
    if (draw->dwDrawStage != CDDS_PREPAINT) return true;
    RECT client{};
    GetClientRect(window, &client);
    RECT channel{}, thumb{};
    // Channel and thumb positions come from the trackbar itself, so the drawing follows the place
    // where it reacts to the mouse.
    SendMessageW(window, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    SendMessageW(window, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const bool enabled = IsWindowEnabled(window) != FALSE;
    Painter& p = painter();
    p.beginPaint(draw->hdc, client, POINT{0, 0});
    p.background = palette.cardBg;
    p.fillRect(client, palette.cardBg, 1.0f);
    const int d = scale(6), cy = (client.top + client.bottom) / 2;
    // Written as d - d / 2 so that the height remains exactly d when d is odd: a d of 9 goes from
    // 4 above the centre to 5 below it.
    const RECT track{channel.left, cy - d / 2, channel.right, cy + d - d / 2};
    p.fillRoundRect(track, scalef(3), palette.softFill, 1.0f);
    const int thumbX = (thumb.left + thumb.right) / 2;
    // The filled part ends at the thumb's centre, held inside the channel; when that leaves no
    // width, nothing is drawn.
    const RECT done{track.left, track.top, std::clamp<int>(thumbX, track.left, track.right), track.bottom};
    if (done.right > done.left) {
        if (enabled)
            p.fillRoundRectGradient(done, scalef(3), performance ? palette.tone2 : palette.success, palette.accent, false);
        else p.fillRoundRect(done, scalef(3), palette.strongBorder, 1.0f);
    }
    const float x = static_cast<float>(thumbX), y = static_cast<float>(cy);
    p.fillCircle(x, y + scalef(1.5f), scalef(10), 0, 0.22f);
    p.fillCircle(x, y, scalef(10), kWhite, 1.0f);
    p.strokeCircle(x, y, scalef(7), scalef(3), enabled ? palette.accent : palette.strongBorder, 1.0f);
    p.endPaint();
    // Tells the trackbar not to draw its own channel and thumb over what was just painted.
    result = CDRF_SKIPDEFAULT;
    return true;
}

}  // namespace ombrix
