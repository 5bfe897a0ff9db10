// The list views' header and the rows of the circuit, log and saved-route lists, painted into the
// DC of the list's custom draw.
#include <cwctype>

#include "common/text.h"
#include "ui/countries.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Paints the list header and the content of single rows with the shared painter. The header
// handles its own custom-draw stages and binds the painter for each through DcPaint, whereas the
// row painters expect a painter already bound and a row background already filled. A row painter
// looks up its entry by row index in circuitRows, logRows or savedRouteRows and draws nothing when
// the index is outside that model. The models must therefore stay in the same order as the rows of
// the list.
constexpr unsigned kCentredEllipsis = TextFlag::VCenter | TextFlag::Ellipsis;  // 0x24
constexpr unsigned kCentred = TextFlag::Center | TextFlag::VCenter;            // 0x05

// The painter bound to one custom-draw DC for the length of a stage.
class DcPaint {
public:
    // Binding in the constructor and releasing in the destructor keeps beginPaint and endPaint
    // paired, also when a stage returns from the middle of its block.
    DcPaint(Painter& p, HDC dc, const RECT& clip) : p_(p) { p_.beginPaint(dc, clip, POINT{0, 0}); }
    ~DcPaint() { p_.endPaint(); }
    // A copy would call endPaint a second time for the same beginPaint.
    DcPaint(const DcPaint&) = delete;
    DcPaint& operator=(const DcPaint&) = delete;

private:
    Painter& p_;
};

// Lowers everything after the first character, which stays as it is: "BUILT" becomes "Built".
// Empty text passes through, as the loop starts at 1.
std::wstring capitalised(const std::string& status) {
    std::wstring text = fromUtf8(status);
    for (size_t i = 1; i < text.size(); ++i) text[i] = static_cast<wchar_t>(std::towlower(text[i]));
    return text;
}

}  // namespace

LRESULT NativeUi::Impl::paintListHeader(const Control&, NMCUSTOMDRAW* draw) {
    if (!draw) return 0;
    HWND header = draw->hdr.hwndFrom;
    RECT client{};
    GetClientRect(header, &client);
    Painter& p = painter();
    switch (draw->dwDrawStage) {
    case CDDS_PREPAINT: {
        DcPaint bound(p, draw->hdc, client);
        p.fillRect(client, palette.cardBg, 1.0f);
        p.fillRect(RECT{client.left + scale(16), client.bottom - 1, client.right - scale(16), client.bottom},
                   palette.border, 1.0f);
        // The item stage paints the column titles; the postpaint stage is requested for the strip
        // to the right of the last column.
        return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_ITEMPREPAINT: {
        const RECT item = draw->rc;
        DcPaint bound(p, draw->hdc, item);
        p.background = palette.cardBg;
        p.fillRect(item, palette.cardBg, 1.0f);
        p.fillRect(RECT{item.left, item.bottom - 1, item.right, item.bottom}, palette.border, 1.0f);
        // The zeroed buffer leaves an empty title if the header supplies no text, and the last
        // element is set to zero afterwards so that the string ends inside the buffer.
        wchar_t buffer[128] = {};
        HDITEMW info{};
        info.mask = HDI_TEXT;
        info.pszText = buffer;
        info.cchTextMax = 128;
        SendMessageW(header, HDM_GETITEMW, draw->dwItemSpec, reinterpret_cast<LPARAM>(&info));
        buffer[127] = 0;
        std::wstring text(buffer);
        for (wchar_t& ch : text) ch = static_cast<wchar_t>(std::towupper(ch));
        RECT textRect = item;
        textRect.left += scale(draw->dwItemSpec == 0 ? 20 : 6);
        p.drawText(text, textRect, 0, palette.mutedText, kCentredEllipsis);
        return CDRF_SKIPDEFAULT;
    }
    case CDDS_POSTPAINT: {
        const int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
        if (count <= 0) return 0;
        RECT last{};
        SendMessageW(header, HDM_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last));
        const int x = last.right;
        // Columns that reach the right border leave no strip to fill.
        if (x >= client.right) return 0;
        DcPaint bound(p, draw->hdc, client);
        p.fillRect(RECT{x, client.top, client.right, client.bottom}, palette.cardBg, 1.0f);
        // The rule stops 16 units before the border. In a strip narrower than that the end would
        // fall left of x, so max makes the rule empty: with x 390 and a border at 400, it runs
        // from 390 to 390 instead of to 384.
        p.fillRect(RECT{x, client.bottom - 1, std::max(x, static_cast<int>(client.right) - scale(16)), client.bottom},
                   palette.border, 1.0f);
        return 0;
    }
    default: return 0;
    }
}

void NativeUi::Impl::paintCircuitRow(Painter& p, HWND list, int row, const RECT& r) {
    if (row < 0 || !circuitRows.is_array() || static_cast<size_t>(row) >= circuitRows.size()) return;
    const Json& circuit = circuitRows[static_cast<size_t>(row)];
    int c[5] = {r.left};
    // Column edges are summed from the current widths, so the content follows a resized column.
    // From a left edge of 0, widths 60, 100, 240 and 80 give the edges 0, 60, 160, 400 and 480.
    for (int i = 0; i < 4; ++i) c[i + 1] = c[i] + static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
    const int cy = (r.top + r.bottom) / 2;

    const std::wstring id = L"#" + listCellText(row, 0);
    const int chipLeft = c[0] + scale(18);
    const RECT chip{chipLeft, cy - scale(12), chipLeft + scale(16) + p.textWidth(id, 12), cy + scale(12)};
    p.fillRoundRect(chip, scalef(8), palette.softFill, 1.0f);
    p.drawText(id, chip, 12, palette.secondaryText, kCentred);

    const std::string status = jsonString(circuit, "status", "");
    // A status not named here, including an empty one, takes the warning colour. The same colour
    // serves the dot and the text, and its tint fills the pill.
    const COLORREF colour = status == "BUILT"                       ? palette.success
                            : status == "FAILED" || status == "CLOSED" ? palette.danger
                            : status == "EXTENDED"                    ? palette.accent2
                                                                      : palette.warning;
    const std::wstring statusText = capitalised(status);
    // The pill is 30 units wider than its text: 20 before it for the dot, 4 after it, and 6 to
    // spare so that the ellipsis does not set in early. A narrow column caps it 6 units before the
    // next edge.
    const RECT pill{c[1] + scale(4), cy - scale(12), std::min(c[1] + scale(34) + p.textWidth(statusText, 2), c[2] - scale(6)),
                    cy + scale(12)};
    p.fillRoundRect(pill, scalef(12), tint(palette.cardBg, colour), 1.0f);
    p.fillCircle(static_cast<float>(pill.left + scale(11)), static_cast<float>(cy), scalef(3.5f), colour, 1.0f);
    p.drawText(statusText, RECT{pill.left + scale(20), pill.top, pill.right - scale(4), pill.bottom}, 2, colour,
               kCentredEllipsis);

    const Json& path = jsonArray(circuit, "path");
    int x = c[2] + scale(6);
    // Hops are drawn from left to right until fewer than 20 units remain before the purpose
    // column, so a long path is cut there.
    for (size_t i = 0; i < path.size() && x < c[3] - scale(20); ++i) {
        const Json& hop = path[i];
        const int country = countryIndex(jsonString(hop, "country", ""));
        int nameLeft;
        // A country that has an index gets a flag; otherwise a small dot takes its place, and the
        // name starts 15 instead of 21 units after x.
        if (country >= 0) {
            p.drawFlag(country, RECT{x, cy - scale(6), x + scale(16), cy + scale(6)});
            nameLeft = x + scale(21);
        } else {
            p.fillCircle(static_cast<float>(x + scale(6)), static_cast<float>(cy), scalef(3), palette.mutedText, 1.0f);
            nameLeft = x + scale(15);
        }
        std::string name = jsonString(hop, "name", "");
        // A hop without a name is shown by the first 8 characters of its fingerprint.
        if (name.empty()) name = jsonString(hop, "fingerprint", "").substr(0, 8);
        const std::wstring wide = fromUtf8(name);
        // The name is limited to the space left in the column, and max stops the width from going
        // negative. At scale 1 with c[3] at 400, a flag hop at x 379 puts nameLeft at 400; the
        // space is then -4, which becomes 0.
        const int right = nameLeft + std::max(0, std::min(c[3] - nameLeft - scale(4), p.textWidth(wide, 1)));
        p.drawText(wide, RECT{nameLeft, r.top, right, r.bottom}, 1, palette.text, kCentredEllipsis);
        x = right + scale(6);
        // An arrow needs a following hop and 24 units of space. It takes 18 units: 12 for the icon
        // and 6 for the gap.
        if (i + 1 < path.size() && x < c[3] - scale(24)) {
            p.drawIcon(26, RECT{x, cy - scale(6), x + scale(12), cy + scale(6)}, palette.mutedText, 2.4f);
            x += scale(18);
        }
    }
    if (path.empty())
        p.drawText(L"Building\u2026", RECT{c[2] + scale(6), r.top, c[3], r.bottom}, 1, palette.mutedText, kCentredEllipsis);
    // The default matches the purpose cell that refreshCircuitList stores, so the painted text and
    // the cell text agree.
    p.drawText(fromUtf8(jsonString(circuit, "purpose", "GENERAL")), RECT{c[3] + scale(4), r.top, c[4] - scale(12), r.bottom},
               1, palette.mutedText, kCentredEllipsis);
}

void NativeUi::Impl::paintLogRow(Painter& p, int row, const RECT& r) {
    if (row < 0 || static_cast<size_t>(row) >= logRows.size()) return;
    const LogRow& entry = logRows[static_cast<size_t>(row)];
    const bool error = entry.level == L"error";
    // The prefix test accepts both "warn" and "warning".
    const bool warn = entry.level.rfind(L"warn", 0) == 0;
    const COLORREF colour = error ? palette.danger : warn ? palette.warning : palette.info;
    const int cy = (r.top + r.bottom) / 2;
    // The parts sit at fixed offsets from the row's left edge, not at column edges, because the
    // log list supplies its whole text as a single column.
    p.drawText(entry.time, RECT{r.left + scale(18), r.top, r.left + scale(86), r.bottom}, 12, palette.mutedText,
               kCentredEllipsis);
    const RECT pill{r.left + scale(88), cy - scale(10), r.left + scale(142), cy + scale(10)};
    p.fillRoundRect(pill, scalef(10), tint(palette.cardBg, colour), 1.0f);
    // A level other than error or warning is labelled INFO, but its message takes the normal text
    // colour just when the level is exactly "info".
    p.drawText(error ? L"ERROR" : warn ? L"WARN" : L"INFO", pill, 0, colour, kCentred);
    p.drawText(entry.text, RECT{r.left + scale(154), r.top, r.right - scale(16), r.bottom}, 1,
               entry.level == L"info" ? palette.text : colour, kCentredEllipsis);
}

void NativeUi::Impl::paintSavedRouteRow(Painter& p, int row, const RECT& r) {
    if (row < 0 || !savedRouteRows.is_array() || static_cast<size_t>(row) >= savedRouteRows.size()) return;
    const Json& entry = savedRouteRows[static_cast<size_t>(row)];
    const bool bookmarks = comboSelection(217) == 0;
    const COLORREF kind = bookmarks ? palette.warning : palette.accent2;
    const RECT badge{r.left + scale(18), r.top + scale(12), r.left + scale(52), r.top + scale(46)};
    p.fillRoundRect(badge, scalef(10), tint(palette.cardBg, kind), 1.0f);
    p.drawIcon(bookmarks ? 28 : 29,
               RECT{badge.left + scale(9), badge.top + scale(9), badge.right - scale(9), badge.bottom - scale(9)}, kind,
               2.0f);
    std::wstring time = fromUtf8(jsonString(entry, "time", ""));
    // Keeps characters 0 to 9 and 11 to 15, so a value shaped YYYY-MM-DDThh:mm:ss loses its T and
    // its seconds. A shorter value is shown as it came, since the cut needs 16 characters.
    if (time.size() >= 16) time = time.substr(0, 10) + L"  " + time.substr(11, 5);
    // The time's width plus 20 units is reserved on the right; the name ends where that space
    // begins and is shortened there instead of running into the time.
    const int w = p.textWidth(time, 1) + scale(20);
    p.drawText(fromUtf8(jsonString(entry, "name", "Country route")),
               RECT{badge.right + scale(14), r.top + scale(9), r.right - scale(12) - w, r.top + scale(30)}, 4, palette.text,
               kCentredEllipsis);
    p.drawText(time, RECT{r.right - scale(12) - w, r.top + scale(9), r.right - scale(18), r.top + scale(30)}, 1, palette.mutedText,
               TextFlag::Right | TextFlag::VCenter);
    const int y = r.top + scale(40);
    int x = badge.right + scale(14);
    const char* positions[3] = {"entry", "middle", "exit"};
    for (int i = 0; i < 3 && x < r.right; ++i) {
        const Json& values = jsonArray(entry, positions[i]);
        // A position without values reads "Any". Several values are joined by commas and get no
        // flag; a single known country gets one.
        const std::wstring text = values.empty() ? std::wstring(L"Any") : joinStrings(values, L", ");
        if (values.size() == 1 && values[0].is_string()) {
            const int country = countryIndex(values[0].get<std::string>());
            if (country >= 0) {
                p.drawFlag(country, RECT{x, y - scale(5), x + scale(14), y + scale(6)});
                x += scale(19);
            }
        }
        const int width = p.textWidth(text, 1);
        p.drawText(text, RECT{x, y - scale(9), std::min<int>(x + width + scale(2), r.right - scale(12)), y + scale(9)}, 1,
                   palette.secondaryText, kCentredEllipsis);
        // x moves on by the full text width even if the drawing was clipped, so the loop ends once
        // the content has passed the right edge.
        x += width + scale(8);
        if (i < 2) {
            p.drawIcon(26, RECT{x, y - scale(5), x + scale(10), y + scale(5)}, palette.mutedText, 2.4f);
            x += scale(16);
        }
    }
}

}  // namespace ombrix
