// The circuits, log and saved-route lists filled from the snapshot, rebuilt only when their
// signature changes, keeping the selection by id.
#include "common/text.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Brings the three lists up to date with the snapshot in state. Each refresh compares a signature
// with the stored one, stops if they are equal, and otherwise replaces the model before it touches
// the window. The circuit and log lists are told just a row count and ask for their text later
// through LVN_GETDISPINFOW, while the saved-route list receives real rows, with column 0 inserted
// first and further cells set at the returned index. While the circuit or saved-route rows change,
// rebuildingList keeps LVN_ITEMCHANGED from acting on them.
void insertRow(HWND list, int row, const std::vector<std::wstring>& cells) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(cells[0].c_str());
    const int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    for (size_t column = 1; column < cells.size(); ++column) {
        LVITEMW sub{};
        sub.iSubItem = static_cast<int>(column);
        sub.pszText = const_cast<wchar_t*>(cells[column].c_str());
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
    }
}

void clearSelection(HWND list) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Index -1 addresses all items at once; the mask names both states while state stays 0, so
    // both are cleared.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

void selectRow(HWND list, int row) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

void NativeUi::Impl::refreshCircuitList() {
    const Json& circuits = jsonArray(state, "circuits");
    size_t built = 0;
    // The counts cover the whole snapshot before filtering and are set ahead of the signature
    // test. Whatever is not BUILT counts as building, as in filter 2 of circuitShown: 5 circuits
    // with 3 built show "Building  2".
    for (const Json& c : circuits) built += jsonString(c, "status", "") == "BUILT" ? 1 : 0;
    setControlText(310, L"All  " + std::to_wstring(circuits.size()));
    setControlText(311, L"Built  " + std::to_wstring(built));
    setControlText(312, L"Building  " + std::to_wstring(circuits.size() - built));
    const std::wstring search = controlText(300);
    // No selection in the combo gives a negative index, which is treated as filter 0.
    const int filter = std::max(0, comboSelection(ids::kCircuitFilterCombo));
    std::string signature = circuitListSignature(circuits, search, filter);
    if (signature == circuitSignature) return;
    circuitSignature = std::move(signature);
    HWND list = controlHwnd(302);
    // The selected id and the top row are read before the models are replaced, because afterwards
    // the same row index can stand for another circuit.
    const int selected = selectedListRow(302);
    const std::wstring selectedId = selected >= 0 ? listCellText(selected, 0) : std::wstring();
    const int top = list ? static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)) : 0;
    circuitRows = Json::array();
    circuitCells.clear();
    const std::wstring needle = lowerCase(search);
    int reselect = -1;
    for (const Json& c : circuits) {
        if (!circuitShown(c, filter, needle)) continue;
        const std::wstring id = fromUtf8(jsonString(c, "id", ""));
        // The size before the push is the index this circuit is about to get: with three rows kept
        // so far, it becomes row 3.
        if (selected >= 0 && id == selectedId) reselect = static_cast<int>(circuitRows.size());
        // The cells follow the column order used by LVN_GETDISPINFOW. circuitCells and circuitRows
        // grow together, so one row index is valid in both.
        circuitCells.push_back({id, fromUtf8(jsonString(c, "status", "")), circuitPathText(c),
                                fromUtf8(jsonString(c, "purpose", "GENERAL"))});
        circuitRows.push_back(c);
    }
    if (list) {
        rebuildingList = true;
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        // The list tracks selection by index, so the old one is cleared before the count changes;
        // otherwise it could stay on a different circuit.
        clearSelection(list);
        SendMessageW(list, LVM_SETITEMCOUNT, circuitCells.size(), LVSICF_NOSCROLL);
        if (reselect >= 0) selectRow(list, reselect);
        if (top >= 0 && top < static_cast<int>(circuitRows.size())) SendMessageW(list, LVM_ENSUREVISIBLE, top, FALSE);
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list, nullptr, TRUE);
        rebuildingList = false;
    }
    // Selection changes made during the rebuild were ignored by onNotify, so the detail line is
    // updated here, also when the selected circuit is gone.
    updateCircuitDetail();
}

void NativeUi::Impl::updateCircuitDetail() {
    const int row = selectedListRow(302);
    setControlText(305, row < 0 ? std::wstring(L"Select a circuit to inspect, copy or close it.")
                                : L"Circuit " + listCellText(row, 0) + L"  \u00b7  " + listCellText(row, 1) +
                                      L"  \u00b7  " + listCellText(row, 2));
}

void NativeUi::Impl::refreshLogList() {
    const Json& logs = jsonArray(state, "logs");
    const int filter = std::max(0, comboSelection(ids::kLogLevelCombo));
    std::string signature = logListSignature(logs, filter);
    if (signature == logSignature) return;
    logSignature = std::move(signature);
    logRows = logRowsOf(logs, filter);
    HWND list = controlHwnd(352);
    if (!list) return;
    // LVSICF_NOSCROLL keeps the scroll position when the count changes; the next step moves to the
    // end if control 351 is checked.
    SendMessageW(list, LVM_SETITEMCOUNT, logRows.size(), LVSICF_NOSCROLL);
    // The test for an empty log comes first because size() - 1 is unsigned and would wrap around
    // at zero.
    if (isChecked(351) && !logRows.empty()) SendMessageW(list, LVM_ENSUREVISIBLE, logRows.size() - 1, FALSE);
    InvalidateRect(list, nullptr, FALSE);
}

void NativeUi::Impl::refreshSavedRouteList() {
    // These hold the cut copies that bookmarks and history may refer to, so they have to live
    // until the end of the function.
    Json cutBookmarks, cutHistory;
    const Json& bookmarks = leadingElements(jsonArray(state, "bookmarks"), kShownBookmarks, cutBookmarks);
    const Json& history = leadingElements(jsonArray(state, "history"), kShownRecentRoutes, cutHistory);
    setControlText(258, L"Bookmarks  " + std::to_wstring(bookmarks.size()));
    setControlText(259, L"Recent  " + std::to_wstring(history.size()));
    const int kind = comboSelection(ids::kSavedListCombo);
    // No selection counts as bookmarks here and as segment 0 in the signature.
    const Json& shown = kind > 0 ? history : bookmarks;
    std::string signature = savedRouteListSignature(shown, std::max(0, kind));
    if (signature == savedRouteSignature) return;
    savedRouteSignature = std::move(signature);
    const int selected = selectedSavedRoute();
    const std::string selectedId = selected >= 0 && selected < static_cast<int>(savedRouteRows.size())
                                       ? jsonString(savedRouteRows[static_cast<size_t>(selected)], "id", "")
                                       : std::string();
    // An entry without an id yields an empty string, the same as no selection. The separate flag
    // stops such an entry from being selected when nothing was selected before.
    const bool hadSelection = selected >= 0 && selected < static_cast<int>(savedRouteRows.size());
    savedRouteRows = shown;
    HWND list = controlHwnd(218);
    if (!list) return;
    rebuildingList = true;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    int reselect = -1, row = 0;
    for (const Json& route : savedRouteRows) {
        // The item text is just the name; paintSavedRouteRow draws the visible row from
        // savedRouteRows at the same index.
        insertRow(list, row, {fromUtf8(jsonString(route, "name", "Country route"))});
        if (hadSelection && jsonString(route, "id", "") == selectedId) reselect = row;
        ++row;
    }
    if (reselect >= 0) selectRow(list, reselect);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    rebuildingList = false;
}

}  // namespace ombrix
