// Which controls show: the current page and Route sub-page, and the few choices that swap
// controls in place. The one place that shows, hides and enables controls.
#include "common/connection_status.h"
#include "ui/control_rules.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// What the visibility rules look at beside the control itself, read once per refresh.
struct VisibilityInputs {
    int page = 0, routeMode = 0;
    // Tor runs, or a start waits for settings.json: Disconnect stands where Connect was.
    bool torEngaged = false;
    bool manual = false;
    int intervalItems = 0;
    int entryLabel = 0, middleLabel = 0, exitLabel = 0;
};

bool visibleWith(const Control& c, const VisibilityInputs& in) {
    if (c.hiddenBacking) return false;
    if (c.page != -1 && c.page != in.page) return false;
    if (c.page == 1 && c.subPage != -1 && c.subPage != in.routeMode) return false;
    switch (c.id) {
    case ids::kConnect: return !in.torEngaged;
    case ids::kDisconnect: return in.torEngaged;
    default: break;
    }
    if (c.id == 202 || c.id == 203 || c.id == 211 || c.id == 212) return !in.manual;
    if ((c.id >= 204 && c.id <= 206) || c.id == 465 || c.id == in.entryLabel || c.id == in.middleLabel ||
        c.id == in.exitLabel)
        return in.manual;
    if (c.id >= ids::kIntervalChipFirst && c.id < ids::kIntervalChipFirst + 6)
        return c.id - ids::kIntervalChipFirst < in.intervalItems;
    return true;
}

}  // namespace

void NativeUi::Impl::refreshControls() {
    if (!controlsBuilt) return;
    setControlText(labelId("pageTitle"), kPages[static_cast<size_t>(page)].title);
    setControlText(labelId("pageSubtitle"), kPages[static_cast<size_t>(page)].subtitle);
    VisibilityInputs shown;
    shown.page = page;
    shown.routeMode = routeMode;
    shown.torEngaged = torEngaged(state);
    shown.manual = isManualPreset();
    HWND intervals = controlHwnd(ids::kIntervalCombo);
    shown.intervalItems = intervals ? static_cast<int>(SendMessageW(intervals, CB_GETCOUNT, 0, 0)) : 0;
    shown.entryLabel = labelId("entry");
    shown.middleLabel = labelId("middle");
    shown.exitLabel = labelId("exitCountry");
    bool shownChanged = false;
    EnableContext context;
    context.profileRow = comboSelection(ids::kProfileCombo);
    context.circuitSelected = selectedListRow(302) >= 0;
    context.savedRouteSelected = selectedSavedRoute() >= 0;
    context.snapshotReceived = firstStateReceived;
    const UpdateView update = readUpdateView();
    const bool checksOn = updateChecksOn(state);
    context.updateButtonEnabled = makeUpdateButtonModel(update, checksOn).enabled;
    context.updateBadgeEnabled = checksOn && (update.state == "idle" || update.state == "available");
    const bool busy = jsonBool(state, "busy", false);
    for (auto& [id, c] : controls) {
        if (!c.hwnd) continue;
        const bool visible = visibleWith(c, shown);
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
