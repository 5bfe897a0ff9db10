// Which controls show: the current page and Route sub-page, and the few choices that swap
// controls in place. The one place that shows, hides and enables controls.
#include "ui/control_rules.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

bool NativeUi::Impl::controlVisible(const Control& c) const {
    if (c.hiddenBacking) return false;
    if (c.page != -1 && c.page != page) return false;
    if (c.page == 1 && c.subPage != -1 && c.subPage != routeMode) return false;
    const bool running = jsonBool(state, "running", false);
    switch (c.id) {
    case ids::kConnect: return !running;
    case ids::kDisconnect: return running;
    default: break;
    }
    const bool manual = comboSelection(ids::kProfileCombo) == 7;
    if (c.id == 202 || c.id == 203 || c.id == 211 || c.id == 212) return !manual;
    if ((c.id >= 204 && c.id <= 206) || c.id == 465 || c.id == labelId("entry") || c.id == labelId("middle") ||
        c.id == labelId("exitCountry"))
        return manual;
    if (c.id >= ids::kIntervalChipFirst && c.id < ids::kIntervalChipFirst + 6) {
        HWND intervals = controlHwnd(ids::kIntervalCombo);
        int count = intervals ? static_cast<int>(SendMessageW(intervals, CB_GETCOUNT, 0, 0)) : 0;
        return c.id - ids::kIntervalChipFirst < count;
    }
    return true;
}

void NativeUi::Impl::refreshControls() {
    if (!controlsBuilt) return;
    setControlText(labelId("pageTitle"), kPages[static_cast<size_t>(page)].title);
    setControlText(labelId("pageSubtitle"), kPages[static_cast<size_t>(page)].subtitle);
    bool shownChanged = false;
    EnableContext context;
    context.profileRow = comboSelection(ids::kProfileCombo);
    context.circuitSelected = selectedListRow(302) >= 0;
    context.savedRouteSelected = selectedSavedRoute() >= 0;
    context.updateButtonEnabled = makeUpdateButtonModel(readUpdateView(), updateChecksOn(state)).enabled;
    const std::string updateState = readUpdateView().state;
    context.updateBadgeEnabled = updateChecksOn(state) && (updateState == "idle" || updateState == "available");
    const bool busy = jsonBool(state, "busy", false);
    for (auto& [id, c] : controls) {
        if (!c.hwnd) continue;
        bool visible = controlVisible(c);
        if (visible != ((GetWindowLongPtrW(c.hwnd, GWL_STYLE) & WS_VISIBLE) != 0)) {
            ShowWindow(c.hwnd, visible ? SW_SHOWNA : SW_HIDE);
            shownChanged = true;
        }
        if (c.kind() == ControlType::Label) continue;
        bool enabled = !busy;
        if (auto rule = enabledByRule(id, state, context)) enabled = *rule;
        else if (c.look() == ButtonVariant::NavItem || c.boundComboId == ids::kRouteModeCombo ||
                 c.kind() == ControlType::ListView)
            enabled = true;
        if (enabled != (IsWindowEnabled(c.hwnd) != FALSE)) EnableWindow(c.hwnd, enabled);
    }
    setControlText(ids::kNewIdentity, newIdentityCaption(state));
    if (shownChanged && mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
    updateSpinnerTimer();
}

}  // namespace ombrix
