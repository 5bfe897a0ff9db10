// Clicks, selections and edits of the child controls: page switches, the three drafts, the
// confirmations and the requests sent to the App.
#include <windows.h>
#include <commdlg.h>

#include <stdexcept>

#include "common/build_config.h"
#include "common/shell_open.h"
#include "common/text.h"
#include "ui/formatters.h"
#include "ui/input_rules.h"
#include "ui/intake_models.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Turns notifications from the child controls into page switches, draft edits and requests to the
// App. onCommand is the entry point: it drops notifications that arrive during the program's own
// updates, turns clicks on combo-bound buttons into combo selections, then offers the event to
// onSelectionChange and, for clicks, to onClick. Edits of the route, settings and bridge drafts
// pass through the mark...Dirty methods, which raise a flag and a counter; a draft is sent when
// its button is clicked. Handlers reject input by throwing, and onCommand shows the message.
// Control ids key the tables that onClick and confirmFor search.
struct Confirmation {
    int id;
    const wchar_t* title;
    const wchar_t* message;
    const wchar_t* primary;
    bool danger;
};

// Keyed by control id. An id listed in kConfirmedSends needs a row here too, because confirmFor
// answers false without one and its request would be held back.
const Confirmation kConfirmations[] = {
    {101, L"Disconnect from Tor?", L"Applications using this Tor instance will lose their connections.", L"Disconnect",
     false},
    {103, L"Restart Tor?",
     L"This interrupts existing connections and starts Tor again. Saved entry guards are preserved.", L"Restart", false},
    {132, L"Clear all-time totals?",
     L"The sent and received totals start again from zero. Session traffic is not affected.", L"Clear", false},
    {208, L"Apply single-country routing?",
     L"This experimental profile narrows entry, middle and exit to one country, reducing jurisdiction diversity. It "
     L"does not guarantee a faster connection.",
     L"Apply", true},
    {215, L"Build custom circuit?",
     L"Custom paths narrow relay choices. Every new connection gets its own circuit through one fixed entry guard. Two "
     L"hops reduce separation; extra hops add latency and are not automatically safer.",
     L"Build", false},
    {216, L"Restore Tor default?", L"Remove country preferences and the custom path controller for new connections?",
     L"Restore", false},
    {303, L"Close circuit?",
     L"Connections using this circuit will be interrupted. Tor builds replacements as needed.", L"Close circuit", true},
    {403, L"Apply bridge settings?",
     L"Tor verifies the configuration before restarting. Existing connections will be interrupted.", L"Apply", false},
    {462, L"Reset saved entry guards?",
     L"Last-resort recovery only. Tor will stop, discard saved guard state and restart. Choosing fresh guards has an "
     L"anonymity cost. Ordinary New identity does not require this.",
     L"Reset guards", true},
    {506, L"Restart Ombrix as administrator?",
     L"Windows asks for permission once. After that Ombrix always starts with administrator rights, without asking, "
     L"so updates install themselves.\n\nOmbrix restarts now and Tor reconnects. While this is on, Ombrix only starts "
     L"the Tor it was installed with.",
     L"Restart", false},
};

// Actions sent without a request of their own: {control id, action}.
const std::pair<int, const char*> kPlainSends[] = {
    {100, "tor.start"}, {102, "tor.newIdentity"}, {104, "tor.checkExit"}, {209, "route.measure"},
    {354, "log.clear"}, {461, "app.openDataFolder"}, {465, "countries.refresh"},
};

// Actions sent after their confirmation: {control id, action}.
const std::pair<int, const char*> kConfirmedSends[] = {
    {101, "tor.stop"}, {103, "tor.restart"}, {216, "route.reset"}, {462, "tor.resetGuards"},
};

}  // namespace

// False means either that the user declined or that the id has no question, so callers take it as
// "do not go ahead".
bool NativeUi::Impl::confirmFor(int id) {
    for (const Confirmation& c : kConfirmations)
        if (c.id == id) return confirm(c.title, c.message, c.danger, c.primary);
    return false;
}

// Row 7 is the preset whose countries come from the pickers; routeRequest tests for the same row,
// so the two must change together.
bool NativeUi::Impl::isManualPreset() const { return comboSelection(ids::kProfileCombo) == 7; }

// A missing slider reads as 0, which callers cannot tell from a slider standing at 0.
int NativeUi::Impl::sliderPosition(int id) const {
    HWND slider = controlHwnd(id);
    return slider ? static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)) : 0;
}

// Setting a position in code does not notify the parent, so a caller that changes the sliders must
// also refresh their labels, as the preset case of onSelectionChange does.
void NativeUi::Impl::setSliderPosition(int id, int position) {
    HWND slider = controlHwnd(id);
    if (!slider || SendMessageW(slider, TBM_GETPOS, 0, 0) == position) return;
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    // The trackbar repaints only around its own thumb; the fill and the larger drawn thumb span more.
    InvalidateRect(slider, nullptr, FALSE);
}

// The search starts at -1, meaning before the first row, so row 0 can be found as well. The result
// is -1 both when nothing is selected and when the list does not exist; callers must check for it
// before indexing.
int NativeUi::Impl::selectedListRow(int listId) const {
    HWND list = controlHwnd(listId);
    return list ? static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) : -1;
}

int NativeUi::Impl::selectedSavedRoute() const { return selectedListRow(218); }

// Reads the picker's text rather than its selected item, so typed codes count and one picker can
// hold several. Text that yields no codes gives an empty array.
Json NativeUi::Impl::parseCountryList(int id) const {
    Json codes = Json::array();
    for (const std::string& code : parseCountryCodes(controlText(id))) codes.push_back(code);
    return codes;
}

int NativeUi::Impl::validatePort(int id, const std::wstring& label) const { return parsePort(controlText(id), label); }

// Builds the route draft from the controls as they stand, for the preview, the apply and the
// manual bookmark alike. Country texts left in the pickers are ignored unless row 7 is chosen:
// with row 3 selected and "DE" still in control 206, "exit" goes out as an empty array.
Json NativeUi::Impl::routeRequest() const {
    // With nothing selected the combo reports -1, which the clamp turns into row 0 so that the
    // kPresets index stays in range.
    const int row = std::clamp(comboSelection(ids::kProfileCombo), 0, 7);
    Json request = {{"preset", kPresets[static_cast<size_t>(row)].key},
                    {"performance", sliderPosition(202)},
                    {"safety", sliderPosition(203)}};
    const bool manual = row == 7;
    request["entry"] = manual ? parseCountryList(204) : Json::array();
    request["middle"] = manual ? parseCountryList(205) : Json::array();
    request["exit"] = manual ? parseCountryList(206) : Json::array();
    return request;
}

// Both ends are included, and ids in the range that have no window are skipped.
void NativeUi::Impl::invalidateControls(int first, int last) {
    for (int id = first; id <= last; ++id)
        if (HWND hwnd = controlHwnd(id)) InvalidateRect(hwnd, nullptr, FALSE);
}

// Common path for route edits. Emptying routePlan matters beyond the display: the bookmark case in
// onClick takes an empty plan as a sign to use the route in the App's state instead.
void NativeUi::Impl::markRouteDirty() {
    routeDirty = true;
    ++routeEdits;
    draftEdited(DraftPage::Route);
    routePlan = Json::object();  // a preview of an older draft no longer applies
    updateActiveRouteLabel();
    if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
}

void NativeUi::Impl::markSettingsDirty() {
    settingsDirty = true;
    // The save in onClick copies this count into settingsSavedGen. If it saves at 4 and the user
    // then types, the count becomes 5, and the difference shows that the draft is newer than what
    // was sent.
    ++settingsEdits;
    draftEdited(DraftPage::Settings);
    updateSettingsStateLabel();
}

void NativeUi::Impl::markBridgeDirty() {
    bridgeDirty = true;
    ++bridgeEdits;
    draftEdited(DraftPage::Bridges);
}

// Copies the selected saved route into the manual preset as an unsaved draft; nothing is sent
// here. The sliders are not set from the route, so routeRequest will send their current positions
// with it.
void NativeUi::Impl::loadSavedRoute() {
    const int row = selectedSavedRoute();
    // Covers the -1 of an empty selection as well as a row past the end of the stored routes.
    if (row < 0 || row >= static_cast<int>(savedRouteRows.size())) return;
    const Json route = savedRouteRows[static_cast<size_t>(row)];
    // While this is set, onCommand returns at once, so notifications raised by the writes below do
    // not each count as a user edit. The one markRouteDirty call further down records the whole
    // load as a single edit.
    updatingControls = true;
    selectComboItem(ids::kProfileCombo, 7);
    setControlText(204, joinStrings(jsonArray(route, "entry"), L", "));
    setControlText(205, joinStrings(jsonArray(route, "middle"), L", "));
    setControlText(206, joinStrings(jsonArray(route, "exit"), L", "));
    updatingControls = false;
    invalidateControls(240, 247);
    markRouteDirty();
    // The combo is moved by code, without the CBN_SELCHANGE that onSelectionChange relies on, so
    // the mode variable is set by hand to match it.
    routeMode = 0;
    selectComboItem(ids::kRouteModeCombo, 0);
    refreshControls();
    setFeedback(L"Route loaded. Apply route to use these choices.");
}

void NativeUi::Impl::browseTorExe() {
    // The dialog uses one buffer for both the starting path and the answer. It is grown to 32768
    // characters for long paths, and its last character is forced to null so that even an overlong
    // text stays terminated.
    std::wstring buffer = controlText(451);
    buffer.resize(32768, L'\0');
    buffer.back() = L'\0';
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = mainWindow;
    // Label and pattern pairs are separated by nulls and the list ends with two; the literal's own
    // terminator supplies the second.
    dialog.lpstrFilter = L"Tor executable\0tor.exe\0Executables\0*.exe\0";
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrTitle = L"Choose tor.exe";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return;
    // Passing c_str() cuts the text at the first null, leaving out the unused rest of the buffer.
    setControlText(451, buffer.c_str());
    markSettingsDirty();
}

// Saves one switch at once, apart from the settings draft. onCommand has already flipped the
// switch, so isChecked gives the new value. The overlay holds that value while the request goes
// out; if sendAction returns false, both the overlay entry and the switch go back.
void NativeUi::Impl::onSettingSwitch(int id) {
    const SettingSwitch* row = nullptr;
    for (const SettingSwitch& s : kSettingSwitches)
        if (s.id == id) row = &s;
    if (!row) return;
    const bool value = isChecked(id);
    Json settings = {{row->key, value}};
    // Sent whichever way switch 505 is turned, so switching it off also counts as an answer.
    if (id == 505) settings["updateAsked"] = true;
    if (!settingsOverlay.is_object()) settingsOverlay = Json::object();
    settingsOverlay[row->key] = value;
    if (!sendAction("settings.save", Json{{"settings", settings}})) {
        settingsOverlay.erase(row->key);
        setChecked(id, !value);
    }
}

// The switch has already flipped when this runs. The question is asked just when turning it on
// without elevation; declining puts the switch back to off. Turning it off, or on while already
// elevated, goes straight to the action.
void NativeUi::Impl::onAdminSwitch() {
    const bool on = isChecked(506);
    if (on && !jsonBool(jsonObject(state, "admin"), "elevated", false) && !confirmFor(506)) {
        setChecked(506, false);
        return;
    }
    action(on ? "admin.enable" : "admin.disable", Json::object());
}

// Acts on two states and ignores the others, such as a check in progress. With an update
// available, a copy that is not installed opens the setup link, an installed and elevated one
// starts the install, and an installed one without elevation does nothing.
void NativeUi::Impl::onUpdateButton() {
    if (!updateChecksOn(state)) return;
    const UpdateView view = readUpdateView();
    if (view.state == "available") {
        if (!view.installedCopy) openLink(view.setupUrl);
        else if (view.elevated) action("update.install", Json::object());
    } else if (view.state == "idle") {
        action("update.check", Json{{"offer", false}});
    }
}

// Differs from onUpdateButton in that an available update leads to a dialog rather than directly
// to a download or install, and a check started here carries "offer" as true.
void NativeUi::Impl::onUpdateBadge() {
    if (!updateChecksOn(state)) return;
    const UpdateView view = readUpdateView();
    if (view.state == "available") offerUpdateDialog(toUtf8(view.latest));
    else if (view.state == "idle") action("update.check", Json{{"offer", true}});
}

// A link that linkAllowed rejects is dropped silently, while one refused during opening produces a
// notice. When openTarget is set it replaces openForUser, so the caller can supply its own way of
// opening.
void NativeUi::Impl::openLink(const std::wstring& url) {
    if (!linkAllowed(url)) return;
    const OpenOutcome outcome = openTarget ? openTarget(url) : openForUser(url, mainWindow);
    if (outcome == OpenOutcome::Refused) showNotice("Ombrix", toUtf8(refusedOpenText(url)), false);
}

void NativeUi::Impl::copyText(const std::wstring& text) {
    // Straight to the App: copying is allowed while an operation runs.
    action("clipboard.copy", Json{{"text", toUtf8(text)}});
}

// True means the event is finished, and onCommand then returns without its closing
// refreshControls. Cases whose change affects other controls must therefore refresh them here.
// False lets onCommand go on to its focus and click handling.
bool NativeUi::Impl::onSelectionChange(int id, int code) {
    const bool select = code == CBN_SELCHANGE, change = code == EN_CHANGE;
    switch (id) {
    case ids::kRouteModeCombo:
        if (!select) return false;
        routeMode = std::clamp(comboSelection(id), 0, 2);
        refreshControls();
        if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
        return true;
    case ids::kProfileCombo: {
        if (!select) return false;
        // Each preset row carries its own pair of slider positions. They are set before
        // updateSliderLabels runs so that the labels are made from the new values.
        const auto [performance, safety] = kPresetSliders[static_cast<size_t>(std::clamp(comboSelection(id), 0, 7))];
        setSliderPosition(202, performance);
        setSliderPosition(203, safety);
        invalidateControls(240, 247);
        markRouteDirty();
        updateSliderLabels();
        refreshControls();
        return true;
    }
    case 204:
    case 205:
    case 206:
        // Picking an entry arrives as CBN_SELCHANGE and typing as CBN_EDITCHANGE; both alter the
        // draft.
        if (!select && code != CBN_EDITCHANGE) return false;
        markRouteDirty();
        return true;
    case ids::kHopsCombo:
        if (!select) return false;
        invalidateControls(250, 255);
        markRouteDirty();
        return true;
    case 214:
        if (!change) return false;
        markRouteDirty();
        return true;
    case ids::kSavedListCombo:
        if (!select) return false;
        refreshSavedRouteList();
        refreshControls();
        return true;
    case 300:
    case ids::kCircuitFilterCombo:
        // The two ids share a body but notify differently: 300 is an edit field and reports
        // EN_CHANGE, the filter is a combo and reports CBN_SELCHANGE.
        if (id == 300 ? !change : !select) return false;
        refreshCircuitList();
        refreshControls();
        return true;
    case ids::kLogLevelCombo:
        if (!select) return false;
        refreshLogList();
        return true;
    case ids::kTransportCombo:
    case 402:
        if (id == 402 ? !change : !select) return false;
        markBridgeDirty();
        invalidateControls(410, 413);
        return true;
    case 451:
    case 453:
    case 454:
        if (!change) return false;
        markSettingsDirty();
        return true;
    case ids::kIntervalCombo:
    case ids::kThemeCombo:
        if (!select) return false;
        markSettingsDirty();
        return true;
    default: return false;
    }
}

// The two tables are searched before the switch, so an id listed in either one never reaches a
// case below.
void NativeUi::Impl::onClick(int id) {
    for (auto [sendId, name] : kPlainSends)
        if (id == sendId) {
            sendAction(name, Json::object());
            return;
        }
    for (auto [sendId, name] : kConfirmedSends)
        if (id == sendId) {
            // A start that waits for settings.json has no connections to lose.
            const bool nothingRuns = id == 101 && !jsonBool(state, "running", false);
            // With Tor not running, control 101 sends "tor.stop" without a question. The exception
            // is tied to that id; 103, 216 and 462 ask in either case.
            if (nothingRuns || confirmFor(id)) sendAction(name, Json::object());
            return;
        }
    switch (id) {
    case 105: copyText(fromUtf8(jsonString(jsonObject(state, "exit"), "ip", ""))); return;
    case 132:
        if (!confirmFor(id)) return;
        lifetimeRead = lifetimeWritten = 0;
        setFeedback(L"All-time traffic totals cleared.");
        return;
    case 133: copyText(socksEndpoint(state)); return;
    case 134: setPage(1); return;
    case 207: sendAction("route.preview", routeRequest()); return;
    case 208: {
        // Built before the question, so that a confirmed apply sends the draft as it was at the
        // click.
        const Json request = routeRequest();
        if (isManualPreset()) checkCountryAvailability(request);
        // Row 5 is the preset that the text for 208 describes; the other rows are applied without
        // a question.
        if (comboSelection(ids::kProfileCombo) == 5 && !confirmFor(208)) return;
        sendAction("route.apply", request);
        return;
    }
    case 215: {
        const std::string path = toUtf8(controlText(214));
        const int hops = exactPathHops(path, comboSelection(ids::kHopsCombo));
        if (confirmFor(215)) sendAction("route.build", Json{{"path", path}, {"hops", hops}});
        return;
    }
    case 219: loadSavedRoute(); return;
    case 220: {
        const int row = selectedSavedRoute();
        if (row < 0 || row >= static_cast<int>(savedRouteRows.size())) return;
        sendAction(comboSelection(ids::kSavedListCombo) == 0 ? "bookmark.delete" : "history.delete",
                   Json{{"id", jsonString(savedRouteRows[static_cast<size_t>(row)], "id", "")}});
        return;
    }
    case 222: {
        const std::string name = toUtf8(controlText(221));
        // Leaves through the handler in onCommand, which shows this text and skips the refresh.
        if (name.empty()) throw std::runtime_error("Enter a bookmark name first.");
        const bool noPlan = routePlan.is_null() || (routePlan.is_object() && routePlan.empty());
        // Picks one of three sources: the pickers for the manual preset, the App's current route
        // when there is no preview, otherwise the previewed route. After a change to preset 2, for
        // example, markRouteDirty has emptied the preview, so the bookmark takes its countries
        // from the state until a new plan arrives.
        const Json route = isManualPreset() ? routeRequest() : noPlan ? jsonObject(state, "route") : jsonObject(routePlan, "route");
        sendAction("bookmark.save", Json{{"name", name},
                                         {"entry", jsonArray(route, "entry")},
                                         {"middle", jsonArray(route, "middle")},
                                         {"exit", jsonArray(route, "exit")}});
        return;
    }
    case 303: {
        const int row = selectedListRow(302);
        if (row < 0) return;
        // Read the id before asking: snapshots during the question may put another circuit in that row.
        const std::string circuitId = toUtf8(listCellText(row, 0));
        if (confirmFor(303)) sendAction("tor.closeCircuit", Json{{"id", circuitId}});
        return;
    }
    case 304: {
        const int row = selectedListRow(302);
        if (row >= 0) copyText(listCellText(row, 2));
        return;
    }
    case 351:
        // The check for an empty list protects the unsigned size() - 1, which would wrap to a huge
        // row number. With 200 rows it scrolls to row 199.
        if (isChecked(351) && !logRows.empty())
            if (HWND list = controlHwnd(352)) SendMessageW(list, LVM_ENSUREVISIBLE, logRows.size() - 1, FALSE);
        return;
    case 353: copyText(logText(false)); return;
    case 400: markBridgeDirty(); return;
    case 403: {
        // Without a running Tor there are no connections to interrupt, so the question is left
        // out.
        if (jsonBool(state, "running", false) && !confirmFor(403)) return;
        const size_t type = static_cast<size_t>(std::clamp(comboSelection(ids::kTransportCombo), 0, 3));
        sendAction("bridges.apply",
                   Json{{"enabled", isChecked(400)}, {"type", kTransports[type].key}, {"lines", toUtf8(controlText(402))}});
        return;
    }
    case 452: browseTorExe(); return;
    case 456:
    case 457:
    case 458:
    case 464:
    case 505: onSettingSwitch(id); return;
    // Ports are checked before anything is recorded, so an exception here leaves the pending flag
    // and the saved count untouched.
    case 460: {
        const int socks = validatePort(453, L"The SOCKS5 port");
        const int control = validatePort(454, L"The control port");
        if (socks == control) throw std::runtime_error("The SOCKS5 and control ports must be different.");
        HWND intervals = controlHwnd(ids::kIntervalCombo);
        const int item = comboSelection(ids::kIntervalCombo);
        // The interval is stored as item data, not read from the caption. No combo or no selection
        // gives 0 instead of the error value the message would return.
        const int seconds = intervals && item >= 0 ? static_cast<int>(SendMessageW(intervals, CB_GETITEMDATA, item, 0)) : 0;
        const Json settings = {{"torPath", toUtf8(controlText(451))},
                               {"socksPort", socks},
                               {"controlPort", control},
                               {"autoCheckSeconds", seconds},
                               {"theme", themeKeyOfIndex(comboSelection(ids::kThemeCombo))}};
        settingsSavedGen = settingsEdits;
        // True already while sendAction runs, then replaced by whether the request went out, so a
        // refused send does not leave a save pending.
        settingsSavePending = true;
        settingsSavePending = sendAction("settings.save", Json{{"settings", settings}});
        return;
    }
    case ids::kUpdateButton: onUpdateButton(); return;
    case 501: openLink(widenAscii(kMakerSiteUrl)); return;
    case 502: openLink(L"mailto:" + widenAscii(kSupportEmail)); return;
    case ids::kUpdateBadge: onUpdateBadge(); return;
    case 506: onAdminSwitch(); return;
    default: return;
    }
}

// Routes one notification. Those raised while updatingControls is set, or before the first state
// has arrived, are dropped, since they do not reflect a choice made on real data.
void NativeUi::Impl::onCommand(int id, int code) {
    if (updatingControls || !firstStateReceived) return;
    // What the user acts on is what is shown now, whatever arrives during a confirmation.
    commandGeneration = shownGeneration;
    try {
        if (id >= ids::kNavFirst && id <= ids::kNavLast) {
            setPage(id - ids::kNavFirst);
            return;
        }
        const Control* c = findControl(id);
        // Cards and segments stand for rows of a combo. A click on the button with indexInGroup 2
        // selects row 2 and re-enters as if the user had picked it there, so the logic lives once,
        // under the combo's id. The inner call carries CBN_SELCHANGE and cannot take this branch
        // again.
        if (code == BN_CLICKED && c && c->boundComboId != 0 && c->indexInGroup >= 0) {
            selectComboItem(c->boundComboId, c->indexInGroup);
            onCommand(c->boundComboId, CBN_SELCHANGE);
            return;
        }
        if (onSelectionChange(id, code)) return;
        if (code == EN_SETFOCUS || code == EN_KILLFOCUS) {
            if (c && mainWindow) {
                // The area is widened by 2 scaled pixels on each side so that what the main window
                // draws around the control is repainted too.
                RECT ring = c->frame;
                InflateRect(&ring, scale(2), scale(2));
                InvalidateRect(mainWindow, &ring, FALSE);
            }
            return;
        }
        if (code != BN_CLICKED) return;
        // Switches are drawn by the program and keep their own checked flag, so it is flipped
        // here. This must come before onClick, whose handlers read the new value and flip it back
        // if the change is declined or cannot be sent.
        if (c && c->kind() == ControlType::Switch) setChecked(id, !isChecked(id));
        onClick(id);
    } catch (const std::exception& error) {
        // The message goes to the user as it stands, so exceptions thrown in the handlers should
        // carry readable text.
        showValidationError(fromUtf8(error.what()));
        return;
    }
    refreshControls();
    if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
}

}  // namespace ombrix
