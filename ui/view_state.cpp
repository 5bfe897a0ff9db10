// The view state the App keeps between runs: written from the controls, restored into them once.
#include "common/text.h"
#include "ui/intake_models.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"
#include "ui/view_state_model.h"

namespace ombrix {

Json NativeUi::Impl::viewState() const {
    ViewStateValues v;
    v.page = page;
    v.routeMode = routeMode;
    v.routeDirty = routeDirty;
    v.bridgeDirty = bridgeDirty;
    v.settingsDirty = settingsDirty;
    v.lifetime = std::pair{lifetimeRead, lifetimeWritten};
    for (size_t i = 0; i < kViewStateFields.size(); ++i) v.fields[i] = toUtf8(controlText(kViewStateFields[i]));
    v.preset = comboSelection(ids::kProfileCombo);
    v.hops = comboSelection(ids::kHopsCombo);
    v.performance = sliderPosition(202);
    v.safety = sliderPosition(203);
    v.savedKind = comboSelection(ids::kSavedListCombo);
    v.logFilter = comboSelection(ids::kLogLevelCombo);
    v.followLog = isChecked(351);
    v.bridgeEnabled = isChecked(400);
    v.bridgeType = comboSelection(ids::kTransportCombo);
    v.theme = comboSelection(ids::kThemeCombo);
    HWND intervals = controlHwnd(ids::kIntervalCombo);
    const int item = comboSelection(ids::kIntervalCombo);
    v.checkInterval = intervals && item >= 0 ? static_cast<int>(SendMessageW(intervals, CB_GETITEMDATA, item, 0)) : 0;
    v.draftBases.fill(settingsBasis(state));
    // Drafts held for the saved settings to be read are kept for the next run as they came, except
    // on pages the user changed since (draftEdited dropped those): the newer change is kept there.
    return writeViewState(heldDrafts.is_null() ? v : withDraftsOf(v, readViewState(heldDrafts)));
}

void NativeUi::Impl::restoreDrafts(const ViewStateValues& v) {
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        if (v.fields[i] && isDraftField(kViewStateFields[i]))
            setControlText(kViewStateFields[i], fromUtf8(*v.fields[i]));
    if (v.routeDirty) {
        routeDirty = true;
        selectComboItem(ids::kProfileCombo, v.preset);
        selectComboItem(ids::kHopsCombo, v.hops);
        setSliderPosition(202, v.performance);
        setSliderPosition(203, v.safety);
        updateSliderLabels();
    }
    if (v.bridgeDirty) {
        bridgeDirty = true;
        setChecked(400, v.bridgeEnabled);
        selectComboItem(ids::kTransportCombo, v.bridgeType);
    }
    if (v.settingsDirty) {
        settingsDirty = true;
        selectComboItem(ids::kThemeCombo, v.theme);
        setAutoCheckInterval(v.checkInterval);
    }
}

const char* NativeUi::Impl::judgeHeldDrafts() {
    if (heldDrafts.is_null() || jsonBool(state, "settingsUnread", false)) return nullptr;
    const ViewStateValues v = readViewState(heldDrafts, settingsBasis(state));
    heldDrafts = Json();
    // Each page on its own: one made on the settings read comes back beside one that is dropped.
    restoreDrafts(v);
    if (v.draftsDropped) return v.draftsMadeOnDefaults ? kDraftsDroppedNotice : kDraftsOfEarlierSettingsNotice;
    return nullptr;
}

void NativeUi::Impl::draftEdited(DraftPage page) {
    // The newest change of a page wins over a draft of the run before held for the saved settings.
    if (heldDrafts.is_null() || !dropStoredDraft(heldDrafts, page)) return;
    // A loss, told before the lastError that may go on saying why Tor waits for those settings.
    setFeedback(kHeldDraftReplacedFeedback, true);
    invalidateStatusBar();
}

void NativeUi::Impl::restoreViewState(const Json& ui) {
    if (!controlsBuilt || !ui.is_object()) return;
    // Drafts are restored only onto the settings they were made on, and judged only once the
    // saved settings are read: until then they are held.
    const ViewStateValues v =
        readViewState(ui, firstStateReceived ? std::optional<std::string>(settingsBasis(state)) : std::nullopt);
    heldDrafts = v.draftsHeld ? ui : Json();
    updatingControls = true;
    page = v.page;
    routeMode = v.routeMode;
    if (v.lifetime && !lifetimeRestored) {
        lifetimeRestored = true;
        lifetimeRead += v.lifetime->first;
        lifetimeWritten += v.lifetime->second;
    }
    selectComboItem(ids::kRouteModeCombo, routeMode);
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        if (v.fields[i] && !isDraftField(kViewStateFields[i]))
            setControlText(kViewStateFields[i], fromUtf8(*v.fields[i]));
    // The pages' drafts are the view state's: none where it holds none.
    routeDirty = bridgeDirty = settingsDirty = false;
    restoreDrafts(v);
    selectComboItem(ids::kSavedListCombo, v.savedKind);
    selectComboItem(ids::kLogLevelCombo, v.logFilter);
    setChecked(351, v.followLog);
    savedRouteSignature.clear();
    logSignature.clear();
    circuitSignature.clear();
    refreshSavedRouteList();
    refreshLogList();
    refreshCircuitList();
    updateActiveRouteLabel();
    updatingControls = false;
    refreshControls();
    for (auto& [id, c] : controls)
        if (c.hwnd && (c.kind() == ControlType::Button || c.kind() == ControlType::Switch)) InvalidateRect(c.hwnd, nullptr, FALSE);
    if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
    if (v.draftsDropped) {
        // The page as restored is painted before the notice holds the window.
        if (mainWindow) RedrawWindow(mainWindow, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        showNotice("Ombrix", v.draftsMadeOnDefaults ? kDraftsDroppedNotice : kDraftsOfEarlierSettingsNotice, false);
    }
}

Json NativeUi::viewState() const { return impl_->viewState(); }

void NativeUi::restoreViewState(const Json& view) { impl_->restoreViewState(view); }

void NativeUi::offerUpdate(const std::string& version) { impl_->offerUpdateDialog(version); }

}  // namespace ombrix
