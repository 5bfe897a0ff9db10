// The Route page behind its controls: the criteria card and the Preview card of the profiles
// sub-page, the exact-path card with the diagram that follows the path field, and the card behind
// the saved routes.
#include "common/text.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/route_panel.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

constexpr unsigned kCentredEllipsis = TextFlag::VCenter | TextFlag::Ellipsis;  // 0x24
constexpr unsigned kWrapped = TextFlag::Wrap | TextFlag::Ellipsis;             // 0x30
constexpr unsigned kRightCentred = TextFlag::Right | TextFlag::VCenter;       // 0x06

}  // namespace

// Paints the backdrop of one sub-page, chosen by routeMode: 0 is the criteria and Preview cards, 1
// the exact path, and any other value the saved routes.
void NativeUi::Impl::paintRoutePage(Painter& p) {
    if (routeMode == 0) {
        const bool manual = isManualPreset();
        const bool torDefault = comboSelection(ids::kProfileCombo) == 0;
        if (manual)
            paintSectionCard(p, rects.criteriaCardRect, 39, L"Countries", palette.warning,
                             L"leave a field empty to let Tor choose");
        else
            paintSectionCard(p, rects.criteriaCardRect, 38, L"Priorities", palette.tone5,
                             torDefault ? L"Tor default ignores priorities" : L"weights for the recommendation");
        paintRoutePanel(p);
    } else if (routeMode == 1) {
        paintSectionCard(p, rects.pathCardRect, 63, L"Exact path", palette.tone2, L"advanced");
        const RECT& box = rects.pathDiagramRect;
        // In a card too short for 80 scaled units the diagram is left out, box and all.
        if (box.bottom - box.top >= scale(80)) {
            p.fillRoundRect(box, scalef(12), palette.windowBg, 1.0f);
            p.strokeRoundRect(box, scalef(12), palette.border, 1.0f, 1.0f);
            static const Json noRoute = Json::object();  // a dirty draft shows no route
            const Json& route = routeDirty ? noRoute : jsonObject(state, "route");
            // The hop count and the path come from the controls as they stand, not from the
            // applied route, so the diagram follows typing. Combo row 1 means 3 hops.
            paintRouteDiagram(p, RECT{box.left + scale(12), box.top + scale(14), box.right - scale(12), box.bottom - scale(14)},
                              route, comboSelection(ids::kHopsCombo) + 2, toUtf8(controlText(214)));
        }
    } else {
        paintListCard(p, rects.savedRoutesCardRect);
    }
}

// Paints the Preview card in one of two forms. Without a plan it shows a hint and a diagram of the
// draft. With a plan it works downwards through chips, scores, confidence and lines, and stops at
// the first of the height checks that finds no room, so the later parts are the ones a short card
// loses.
void NativeUi::Impl::paintRoutePanel(Painter& p) {
    const RECT& card = rects.previewCardRect;
    const bool noPlan = routePlanEmpty(routePlan);
    paintSectionCard(p, card, 21, L"Preview", palette.accent,
                     noPlan ? L"nothing changes until you apply" : L"from the current consensus");
    const RECT area{card.left + scale(20), card.top + scale(56), card.right - scale(20), card.bottom - scale(14)};
    // The text measuring and bar widths below need a positive width, so a card smaller than its
    // margins gets no content.
    if (area.bottom <= area.top || area.right <= area.left) return;
    const int width = area.right - area.left;

    if (noPlan) {
        const bool manual = isManualPreset();
        // A non-empty middle list is taken as the sign that the countries are loaded.
        const std::wstring hint =
            routeDraftHint(manual, !jsonArray(jsonObject(state, "availableCountries"), "middle").empty());
        // The hint is cut to the area's height. The diagram box starts 14 units below it and is
        // skipped if fewer than 96 units remain.
        const int hintHeight = std::min<int>(area.bottom - area.top, scale(4) + p.textHeight(hint, 3, width));
        p.drawText(hint, RECT{area.left, area.top, area.right, area.top + hintHeight}, 3, palette.secondaryText, kWrapped);
        const RECT box{area.left, area.top + hintHeight + scale(14), area.right, area.bottom};
        if (box.bottom - box.top < scale(96)) return;
        p.fillRoundRect(box, scalef(12), palette.windowBg, 1.0f);
        p.strokeRoundRect(box, scalef(12), palette.border, 1.0f, 1.0f);
        // This is a copy, so the picker values written below do not reach the shared state.
        Json route = routeDirty ? Json::object() : jsonObject(state, "route");
        // For a manual profile the pickers replace all three arrays, even when the route is not
        // dirty; an empty field gives an empty array.
        if (manual) {
            route["entry"] = pickerCountryCodes(controlText(204));
            route["middle"] = pickerCountryCodes(controlText(205));
            route["exit"] = pickerCountryCodes(controlText(206));
        }
        // The draft is drawn with a fixed 3 hops and no path, whatever the exact-path controls
        // hold.
        paintRouteDiagram(p, RECT{box.left + scale(12), box.top + scale(12), box.right - scale(12), box.bottom - scale(12)},
                          route, 3, "");
        return;
    }

    // Route chips in one row; the first is always drawn, cut at the area's right. A row that does
    // not fit in a short card is left out rather than drawn over what lies below the card.
    if (area.top + scale(30) > area.bottom) return;
    const std::array<RouteChip, 3> chips = routePlanChips(routePlan);
    const COLORREF chipColours[3] = {palette.tone2, palette.tone1, palette.success};
    int x = area.left;
    for (size_t i = 0; i < chips.size(); ++i) {
        // The first chip is exempt; a later one needs more than a sliver, at least 40 units up to
        // the right edge.
        if (i > 0 && x > area.right - scale(40)) break;
        const RouteChip& chip = chips[i];
        const bool flag = chip.countryRow >= 0;
        // In unscaled units, the text starts 36 in with a flag (12 margin, 18 flag, 6 gap) or 12
        // in without, and ends 8 before the right edge. The extras of 46 and 24 therefore leave 2
        // and 4 units to spare, which keeps an uncut chip from getting an ellipsis.
        const RECT r{x, area.top, std::min<int>(area.right, x + p.textWidth(chip.text, 2) + scale(flag ? 46 : 24)),
                     area.top + scale(30)};
        p.fillRoundRect(r, scalef(15), tint(palette.cardBg, chipColours[i]), 1.0f);
        int textLeft = r.left + scale(12);
        if (flag) {
            p.drawFlag(chip.countryRow, RECT{r.left + scale(12), r.top + scale(8), r.left + scale(30), r.top + scale(22)});
            textLeft = r.left + scale(36);
        }
        p.drawText(chip.text, RECT{textLeft, r.top, r.right - scale(8), r.bottom}, 2, chipColours[i], kCentredEllipsis);
        x = r.right + scale(8);
    }

    // Scores side by side.
    const int scoreTop = area.top + scale(30) + scale(12);
    // Two bars and a gap of 16 share the width: 400 unscaled units give 192 + 16 + 192.
    const int half = (width - scale(16)) / 2;
    if (scoreTop + scale(28) > area.bottom) return;
    // Label and number share one row, left and right aligned. A missing score shows a dash over an
    // empty track, which tells it apart from a score of 0.
    auto paintScoreBar = [&](int left, const wchar_t* label, std::optional<int> score, COLORREF colour) {
        const RECT row{left, scoreTop, left + half, scoreTop + scale(16)};
        p.drawText(label, row, 0, palette.mutedText, kCentredEllipsis);
        p.drawText(score ? std::to_wstring(*score) : std::wstring(L"\u2014"), row, 2, palette.text, kRightCentred);
        const RECT track{left, scoreTop + scale(22), left + half, scoreTop + scale(28)};
        p.fillRoundRect(track, scalef(3), palette.softFill, 1.0f);
        // The product is formed before the division, so a half of 192 with a score of 75 fills
        // 144; dividing first would give 0 for scores below 100. A score of 100 fills the track
        // exactly, as routePlanScore caps it there.
        if (score && *score > 0)
            p.fillRoundRectGradient(RECT{left, track.top, left + half * *score / 100, track.bottom}, scalef(3), colour,
                                    blend(colour, palette.accent2, 40), false);
    };
    paintScoreBar(area.left, L"PERFORMANCE SCORE", routePlanScore(routePlan, "performance_score"), palette.tone2);
    paintScoreBar(area.left + scale(16) + half, L"DIVERSITY SCORE", routePlanScore(routePlan, "safety_score"),
                  palette.success);

    // The bars end 28 units below scoreTop, which leaves a gap of 12.
    int y = scoreTop + scale(40);
    if (y >= area.bottom) return;
    const std::string confidence = jsonString(routePlan, "confidence", "");
    if (!confidence.empty()) {
        const std::wstring text = fromUtf8(confidence);
        // A plan that does not carry the flag counts as applicable and gets the accent colour.
        const bool applicable = jsonBool(routePlan, "applicable", true);
        // Cut at the area's right, so that a long confidence text stays inside the card.
        const int right = std::min<int>(area.right, area.left + p.textWidth(text, 2) + scale(40));
        paintPill(p, RECT{area.left, y, right, y + scale(24)}, text,
                  applicable ? palette.accent : palette.danger, applicable ? 46 : 45, 0);
        // The step is taken with the pill, so without a confidence text the lines move up into its
        // place.
        y += scale(32);
    }
    // routePlanLines puts warnings first, so in a short card the reasons are the first to be
    // dropped.
    for (const RoutePlanLine& line : routePlanLines(routePlan)) {
        if (y >= area.bottom - scale(14)) break;
        // The last line that starts inside the area may be cut at its bottom; wrapped text then
        // ends in an ellipsis instead of running out of the card.
        const int height = std::min<int>(area.bottom - y, p.textHeight(line.text, 1, width - scale(26)));
        p.drawIcon(line.warning ? 43 : 17, RECT{area.left, y + scale(1), area.left + scale(15), y + scale(16)},
                   line.warning ? palette.warning : palette.success, 2.2f);
        p.drawText(line.text, RECT{area.left + scale(24), y, area.right, y + height}, 1,
                   line.warning ? palette.warning : palette.secondaryText, kWrapped);
        y += height + scale(6);
    }
}

}  // namespace ombrix
