// Snapshots and action results arriving from the App.
#include <cmath>
#include <optional>

#include "common/stored_edits.h"
#include "common/text.h"
#include "ui/intake_models.h"
#include "ui/json_getters.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Windows' app mode: true light, false dark, nullopt when it cannot be read.
std::optional<bool> systemAppsUseLight() {
    // `size` must hold the buffer's size on entry. A value of another type fails the call through
    // RRF_RT_REG_DWORD and so gives nullopt.
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

}  // namespace

// The registry is read for "system" alone; if that reading fails, themeIsDark settles on dark.
bool isDarkTheme(const std::string& setting) {
    return themeIsDark(setting, setting == "system" ? systemAppsUseLight() : std::nullopt);
}

// The numbers are ColourRole values that callers cast to int, so the enum and these cases have to
// change together. Roles outside 1 to 6 are shown muted.
COLORREF NativeUi::Impl::labelColour(int role) const {
    switch (role) {
    case 1: return palette.text;
    case 2: return palette.secondaryText;
    case 3: return palette.success;
    case 4: return palette.danger;
    case 5: return palette.warning;
    case 6: return palette.accent;
    default: return palette.mutedText;
    }
}

// An unknown key has id 0 and is ignored. The text is set every time, but the colour is taken from
// the palette just when the role changes; a new palette with the same role does not recolour the
// label here.
void NativeUi::Impl::setLabel(const std::string& key, const std::wstring& text, int colourRole) {
    const int id = labelId(key);
    if (!id) return;
    setControlText(id, text);
    Control* label = findControl(id);
    if (!label || label->colourRole == colourRole) return;
    label->colourRole = colourRole;
    label->textColour = labelColour(colourRole);
    if (label->hwnd) InvalidateRect(label->hwnd, nullptr, FALSE);
}

// Text and failure mark change together, so a mark cannot outlive its text. Nothing is repainted
// here: actionResult invalidates by itself, and setState sees the change through the display
// signature.
void NativeUi::Impl::setFeedback(std::wstring text, bool failed) {
    feedback = std::move(text);
    feedbackFailed = failed;
}

void NativeUi::Impl::invalidateStatusBar() {
    if (mainWindow && rects.statusBarRect.right > rects.statusBarRect.left)
        InvalidateRect(mainWindow, &rects.statusBarRect, FALSE);
}

// Reads `state`, so setState calls it after storing the new snapshot.
void NativeUi::Impl::updateSettingsStateLabel() {
    const SettingsStateLine line = settingsStateLine(settingsDirty, jsonBool(state, "settingsUnread", false),
                                                     jsonBool(state, "settingsDefaults", false));
    setLabel("settingsState", line.text, static_cast<int>(line.warning ? ColourRole::Warning : ColourRole::Muted));
}

void NativeUi::Impl::updateBridgeHint() {
    // While its values are defaults shown for unread settings, the Bridges page says so.
    if (jsonBool(state, "settingsUnread", false))
        setLabel("bridgeHint", kBridgesDefaultsShown, static_cast<int>(ColourRole::Warning));
    else
        setLabel("bridgeHint", bridgeHint(), static_cast<int>(ColourRole::Text));
}

// Works in a fixed order: what depends on the difference between two snapshots is decided while
// `state` still holds the old one, then the snapshot is stored, then counters, theme and pages
// follow from it. Dialogs come last because this method can be entered again while they are open.
// Snapshots that arrive before the controls are built are ignored.
void NativeUi::Impl::setState(const Json& snapshot) {
    if (!controlsBuilt || !snapshot.is_object()) return;
    if (feedbackOutlived(feedback, jsonString(state, "lastError", ""), jsonString(snapshot, "lastError", "")))
        setFeedback({});
    // A change refused because the saved settings were unread: what holds once they are read.
    if (feedbackFailed && refusedWhileUnread(feedback) && jsonBool(state, "settingsUnread", false) &&
        !jsonBool(snapshot, "settingsUnread", false))
        setFeedback(kRefusedBeforeReadFeedback);
    if (auto changed = outsideChangeFeedback(state, snapshot)) setFeedback(std::move(*changed));
    // Has to run before `state` is replaced, since it reads the old "settingsUnread" to choose its
    // notice, and before the pages are filled, since the dirty flags it clears let them take the
    // new values.
    const char* draftsDropped = dropDraftsOfOtherSettings(snapshot);
    state = snapshot;
    const Json& transfer = jsonObject(state, "transfer");
    const double read = jsonNumber(transfer, "read"), written = jsonNumber(transfer, "written");
    auto accumulate = [](double& total, double& last, double now) {
        if (!std::isfinite(now) || now < 0) now = 0;
        // With last at 500, a reading of 800 adds 300; a following 200 adds the full 200.
        total += now >= last ? now - last : now;  // a smaller counter means Tor started again
        last = now;
    };
    accumulate(lifetimeRead, lastRead, read);
    accumulate(lifetimeWritten, lastWritten, written);

    const std::uint64_t now = GetTickCount64();
    const int uptime = jsonInt(state, "uptime", 0);
    const bool running = jsonBool(state, "running", false);
    // While Tor runs, a new uptime value allows one sample, so several snapshots within the same
    // second add no more. While it is stopped the tick count spaces the samples at least 1000 ms
    // apart.
    if (running ? uptime != lastUptime : now - lastSampleTick >= 1000) {
        lastSampleTick = now;
        lastUptime = uptime;
        pushRateSample(downRates, static_cast<float>(jsonNumber(transfer, "downloadRate")));
        pushRateSample(upRates, static_cast<float>(jsonNumber(transfer, "uploadRate")));
    }

    const bool wantDark = isDarkTheme(jsonString(jsonObject(state, "settings"), "theme", "dark"));
    // Acts on a change alone, so repeated snapshots neither rebuild the theme nor send
    // window.theme again.
    if (wantDark != dark) {
        dark = wantDark;
        applyTheme();
        action("window.theme", Json{{"theme", dark ? "dark" : "light"}});
    }

    // Marks the span in which code, not the user, changes the controls. An early return added
    // before the flag is cleared would leave it set.
    updatingControls = true;
    // A page with unsaved edits is not refilled, or the snapshot would overwrite the user's draft.
    if (!routeDirty) updateRoutePage();
    updateCountryPickers();
    if (!bridgeDirty) updateBridgesPage();
    if (!settingsDirty) updateSettingsPage();
    // Drafts of the run before, held while defaults were shown, onto the pages as read.
    const char* heldDropped = judgeHeldDrafts();
    updateSettingSwitches();
    updateAdminSwitch();
    updateActiveRouteLabel();
    updateSettingsStateLabel();
    updateBridgeHint();
    setControlText(106, exitAddressText(state));
    setControlText(107, exitLocationText(state));
    refreshSavedRouteList();
    refreshCircuitList();
    refreshLogList();
    setControlText(224, measurementText(state));
    updateUpdatePanel();
    updatingControls = false;
    // Set after dropDraftsOfOtherSettings has read it, so the first snapshot does not count as
    // replacing earlier settings.
    firstStateReceived = true;
    refreshControls();

    DisplayExtras extras;
    extras.lifetimeRead = lifetimeRead;
    extras.lifetimeWritten = lifetimeWritten;
    extras.rateSamples = downRates.size();
    extras.newestDown = downRates.empty() ? 0 : downRates.back();
    extras.newestUp = upRates.empty() ? 0 : upRates.back();
    extras.feedback = feedback;
    extras.feedbackFailed = feedbackFailed;
    extras.routePlan = &routePlan;
    std::string signature = displaySignature(state, extras);
    // Snapshots that change nothing in the signature cause no repaint of the whole window.
    if (signature != lastDisplaySignature) {
        lastDisplaySignature = std::move(signature);
        if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
    }
    // Last: the notice runs a message loop that applies further snapshots.
    if (const char* notice = draftsDropped ? draftsDropped : heldDropped) showNotice("Ombrix", notice, false);
    // Reads `state` afresh, which may be newer than `snapshot` if the notice was open meanwhile.
    askRouteBlocked();
}

// Returns the notice to show, or null when no draft was lost. A snapshot without an integer
// generation changes nothing. The new generation is remembered even when there is nothing to drop,
// so the next snapshot is compared with it.
const char* NativeUi::Impl::dropDraftsOfOtherSettings(const Json& snapshot) {
    const auto found = snapshot.find(kSettingsGenerationKey);
    if (found == snapshot.end() || !found->is_number_integer()) return nullptr;
    const int generation = jsonInt(snapshot, kSettingsGenerationKey, shownGeneration);
    if (generation == shownGeneration) return nullptr;
    const bool replaced = firstStateReceived && shownGeneration >= 0;
    shownGeneration = generation;
    if (!replaced) return nullptr;
    // Each draft was made on the settings shown before: what is shown now replaces it, so that the
    // page shows what is in force, and nothing made on the old settings is sent later.
    const bool dropped = routeDirty || bridgeDirty || settingsDirty;
    routeDirty = bridgeDirty = settingsDirty = false;
    // Moving the edit counters on makes the results of requests sent earlier out of date: in
    // actionResult their generation no longer matches, so a late preview cannot become the plan
    // and a late apply cannot clear a newer draft.
    ++routeEdits;
    ++bridgeEdits;
    ++settingsEdits;
    settingsSavePending = false;
    settingsOverlay = Json::object();
    routePlan = Json::object();
    if (!dropped) return nullptr;
    // `state` is still the previous snapshot here, so this asks whether the drafts were made while
    // defaults stood in for unread settings.
    return jsonBool(state, "settingsUnread", false) ? kDraftsDroppedNotice : kDraftsOfEarlierSettingsNotice;
}

// Asks once per spell of errors: routeBlockedShown holds back further questions until lastError is
// empty again. routeBlockedRetry marks an accepted answer that could not be sent, and delays the
// next question until the state is no longer busy.
void NativeUi::Impl::askRouteBlocked() {
    const std::string lastError = jsonString(state, "lastError", "");
    if (lastError.empty()) {
        routeBlockedShown = false;
        routeBlockedRetry = false;
    }
    if (routeBlockedShown || (routeBlockedRetry && jsonBool(state, "busy", false))) return;
    const auto question = routeBlockedQuestion(lastError);
    if (!question) return;
    // Set before the dialog opens, because snapshots applied by its message loop come back into
    // this method and would otherwise ask a second time.
    routeBlockedShown = true;
    routeBlockedRetry = false;
    DialogSpec spec;
    spec.title = L"Route cannot be built";
    spec.message = question->message;
    spec.primaryLabel = question->primaryLabel;
    spec.secondaryLabel = L"Keep route";
    spec.icon = 43;
    spec.tone = 8;
    // Asked unprompted while the user may be typing: Enter must not reset anything.
    spec.secondaryFirst = true;
    // This question's answer is made on what is shown now; a command waiting in a confirmation
    // underneath keeps the settings it was made on.
    const int waitingCommand = commandGeneration;
    commandGeneration = shownGeneration;
    const int answer = showThemedDialog(mainWindow, palette, dpi, std::move(spec));
    const bool sent = answer == 1 && sendAction(question->action, Json::object());
    // Restored before either return below, so the waiting command gets its own generation back
    // whatever the answer was.
    commandGeneration = waitingCommand;
    if (answer != 1) return;
    if (!sent) {
        setFeedback(L"Wait for the current operation.");
        routeBlockedShown = false;
        routeBlockedRetry = true;
        if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
    }
}

// Drafts stop being dirty when the request made from them succeeded and nothing was edited since.
// If routeAppliedGen is 4 and routeEdits is now 5, the route stays dirty and the next snapshot
// does not overwrite it.
void NativeUi::Impl::actionResult(const std::string& name, const Json& result) {
    bool savePending = false;
    if (name == "settings.save") {
        savePending = settingsSavePending;
        // Cleared for failures as well, since the save is over either way; the local copy keeps
        // the answer for the check below.
        settingsSavePending = false;
    }
    // Returns before the dirty flags are touched, so a failed action keeps the draft for another
    // try.
    if (result.is_object() && result.contains("_error")) {
        setFeedback(result["_error"].is_string() ? fromUtf8(result["_error"].get<std::string>()) : std::wstring(), true);
        invalidateStatusBar();
        return;
    }
    const bool previewCurrent = routePreviewGen == routeEdits;
    // No value leaves the present line as it is, while an empty text clears it.
    if (auto text = resultFeedback(name, result, jsonBool(state, "running", false), previewCurrent)) setFeedback(*text);
    if (name == "route.preview" && previewCurrent)
        routePlan = result.is_object() && result.contains("plan") ? result["plan"] : result;
    if ((name == "route.apply" || name == "route.reset" || name == "route.build") && routeAppliedGen == routeEdits)
        routeDirty = false;
    if (name == "settings.save" && savePending && settingsSavedGen == settingsEdits) settingsDirty = false;
    if (name == "bridges.apply" && bridgeAppliedGen == bridgeEdits) bridgeDirty = false;
    if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
}

}  // namespace ombrix
