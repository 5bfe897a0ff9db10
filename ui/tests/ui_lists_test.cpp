// The circuit, log and saved-route lists in a real window: the circuit selection kept by id and
// the top row kept in view through refreshes, the log's follow mode, and the custom draw of rows
// and empty lists checked in pictures copied from the screen.
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "ui/countries.h"
#include "ui/page_tables.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::Picture;
using test::UiWindow;

// Ids run from first to first + count - 1, and skipId is left out without a replacement, so
// circuitList(-1, 42, "5") gives 41 rows. The default "" never equals a number's text, so nothing
// is skipped. An id divisible by three gets the status EXTENDED, which is why circuit 30 reads
// that way in the detail text.
Json circuitList(int first, int count, const std::string& skipId = "") {
    Json list = Json::array();
    for (int i = first; i < first + count; ++i) {
        const std::string id = std::to_string(i);
        if (id == skipId) continue;
        list.push_back({{"id", id},
                        {"status", i % 3 ? "BUILT" : "EXTENDED"},
                        {"purpose", "GENERAL"},
                        {"path", {{{"country", "DE"}, {"name", "guard" + id}}, {{"country", "NL"}, {"name", "exit" + id}}}}});
    }
    return list;
}

// Moving first by one while keeping count drops the oldest entry and adds a new one at the end, so
// the row count stays the same and only the ids and texts tell two lists apart.
Json logList(int first, int count) {
    Json logs = Json::array();
    for (int i = first; i < first + count; ++i)
        logs.push_back({{"id", i}, {"time", "12:00:00"}, {"level", i % 7 ? "info" : "warn"}, {"message", "entry " + std::to_string(i)}});
    return logs;
}

void selectRow(HWND list, int row) {
    LVITEMW item{};
    // The control changes only the state bits named in stateMask, so the mask has to carry the
    // same bits as state or the message would do nothing.
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int selectedRow(HWND list) {
    // Starting from -1 makes the search include row 0. The result is the first selected row, or -1
    // when none is selected.
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool lastRowInView(HWND list) {
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    const int perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    // The per-page count covers only fully visible rows, so with 400 rows and 20 a page the top
    // index must be at least 380. An empty list counts as not in view.
    return count > 0 && top + perPage >= count;
}

// Both strings are taken by value because the number is appended to them: ("h", "Recent ", 7)
// becomes id h7 and name Recent 7.
Json savedRoute(std::string id, std::string name, int n) {
    const std::string number = std::to_string(n);
    id.append(number);
    name.append(number);
    return {{"id", id}, {"name", name}};
}

std::wstring rowText(HWND list, int row) {
    // Only the first column is read, as iSubItem stays 0. Longer text is cut to the buffer, and
    // the zeroed buffer yields an empty string if the control writes nothing.
    wchar_t buffer[256] = {};
    LVITEMW item{};
    item.pszText = buffer;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// A point of a child control in the main window's client pixels.
POINT inWindow(UiWindow& w, HWND child, int x, int y) {
    POINT at{x, y};
    // The point is converted in place from the child's client pixels to those of the main window,
    // the coordinates that the pictures are read in.
    MapWindowPoints(child, w.window(), &at, 1);
    return at;
}

void expectPixel(const Picture& picture, POINT at, COLORREF expected, const char* what) {
    const COLORREF got = picture.at(at.x, at.y);
    // std::hex stays in force for the expected value too, while the coordinates are printed before
    // it in decimal. A COLORREF has red in its lowest byte, so the hex digits read blue, green,
    // red.
    EXPECT_EQ(got, expected) << what << " at " << at.x << "," << at.y << ": got 0x" << std::hex << got << " expected 0x"
                             << expected;
}

// Pixels of a child's client rectangle, in its own coordinates, that differ from `colour`.
int countOther(UiWindow& w, const Picture& picture, HWND child, const RECT& r, COLORREF colour) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const POINT at = inWindow(w, child, x, y);
            // Points outside the picture are skipped and so never count as differing; a rectangle
            // that is wholly outside gives 0.
            if (at.x >= 0 && at.y >= 0 && at.x < picture.width && at.y < picture.height) n += picture.at(at.x, at.y) != colour;
        }
    return n;
}

// The steps share one window and one growing snapshot, so each depends on the selection, page and
// Follow state left by the one before it.
TEST(UiLists, CircuitSelectionFollowsItsIdAndTheLogFollowsItsEnd) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Json base = {{"running", true}, {"connected", true}, {"ready", true}};
    Json snapshot = base;
    snapshot["circuits"] = circuitList(1, 40);
    snapshot["logs"] = logList(1, 400);
    w.ui().setState(snapshot);
    ui.setPage(2);
    HWND circuits = ui.controlHwnd(302);
    ASSERT_EQ(SendMessageW(circuits, LVM_GETITEMCOUNT, 0, 0), 40);
    selectRow(circuits, 29);  // circuit 30
    // The first call scrolls to the end, the second scrolls back only if row 25 has left the view.
    // The top row must end up above 0, since a list resting at its start could not show whether a
    // refresh kept its place.
    SendMessageW(circuits, LVM_ENSUREVISIBLE, 39, FALSE);
    SendMessageW(circuits, LVM_ENSUREVISIBLE, 25, FALSE);
    const int top = static_cast<int>(SendMessageW(circuits, LVM_GETTOPINDEX, 0, 0));
    ASSERT_GT(top, 0);
    // rfind with position 0 only tests whether the text starts with this prefix; whatever follows
    // is not compared.
    EXPECT_EQ(ui.controlText(305).rfind(L"Circuit 30  \u00b7  EXTENDED  \u00b7  DE guard30 \u2192 NL exit30", 0), 0u);

    // Two new circuits in front and one gone: circuit 30 moves two rows down and stays selected.
    snapshot["circuits"] = circuitList(-1, 42, "5");
    w.ui().setState(snapshot);
    // Circuit 30 was at row 29. Circuits -1 and 0 in front push it down by two and the missing
    // circuit 5 pulls it up by one, which gives row 30.
    EXPECT_EQ(selectedRow(circuits), 30);
    EXPECT_EQ(ui.listCellText(30, 0), L"30");
    const int newTop = static_cast<int>(SendMessageW(circuits, LVM_GETTOPINDEX, 0, 0));
    const int perPage = static_cast<int>(SendMessageW(circuits, LVM_GETCOUNTPERPAGE, 0, 0));
    // Any new top from top - perPage + 1 to top passes, so the list may shift by less than a page
    // but not jump back to its start.
    EXPECT_TRUE(top >= newTop && top < newTop + perPage) << "row " << top << " not in view from " << newTop;
    EXPECT_EQ(ui.controlText(305).rfind(L"Circuit 30", 0), 0u);
    // The same snapshot again does not rebuild: the selection set by hand stays where it is.
    selectRow(circuits, 2);
    w.ui().setState(snapshot);
    EXPECT_EQ(selectedRow(circuits), 2);
    // Circuit 30 is selected again so that the next snapshot removes the selected circuit and not
    // some other one.
    selectRow(circuits, 30);
    // The selected circuit vanishes: nothing is selected and the detail returns to the hint.
    snapshot["circuits"] = circuitList(-1, 42, "30");
    w.ui().setState(snapshot);
    EXPECT_EQ(selectedRow(circuits), -1);
    EXPECT_EQ(ui.controlText(305), L"Select a circuit to inspect, copy or close it.");

    // The log: with Follow on every rebuild shows the newest line; with it off the view stays.
    ui.setPage(3);
    HWND log = ui.controlHwnd(352);
    // The clicks below toggle the box, so they mean off and then on only if it starts checked.
    ASSERT_TRUE(ui.isChecked(351));
    EXPECT_TRUE(lastRowInView(log));
    // The view is moved away from the end first; otherwise the check after the refresh would pass
    // even if nothing had scrolled.
    SendMessageW(log, LVM_ENSUREVISIBLE, 0, FALSE);
    snapshot["logs"] = logList(2, 400);
    w.ui().setState(snapshot);
    EXPECT_TRUE(lastRowInView(log));
    w.click(351);
    ASSERT_FALSE(ui.isChecked(351));
    SendMessageW(log, LVM_ENSUREVISIBLE, 0, FALSE);
    snapshot["logs"] = logList(3, 400);
    w.ui().setState(snapshot);
    EXPECT_EQ(SendMessageW(log, LVM_GETTOPINDEX, 0, 0), 0);
    // The ids now run from 3 to 402, so this shows that the new entries did arrive and that the
    // top row stayed at 0 in spite of a rebuild.
    EXPECT_EQ(ui.logRows.back().text, L"entry 402");
    // Turning Follow on again jumps to the end at once.
    w.click(351);
    EXPECT_TRUE(lastRowInView(log));
}

TEST(UiLists, RowsAndEmptyListsAreDrawnByTheUi) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    // The back end is part of each picture's file name, so a GDI run does not overwrite the
    // pictures of a Direct2D run.
    const std::string backEnd = test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi";
    auto s = [&](int v) { return ui.scale(v); };

    // Empty lists: the card background, the badge and the sentence of each list's state.
    struct EmptyCase {
        const char* name;
        Json snapshot;
        int page, list;
    };
    // The checks below look at colours and pixel counts, not at the wording, so which sentence a
    // state shows can be seen only in the saved pictures.
    const EmptyCase empties[] = {
        {"circuits-stopped", Json::object(), 2, 302},
        {"circuits-connected", {{"running", true}, {"connected", true}}, 2, 302},
        {"log", Json::object(), 3, 352},
        {"bookmarks", Json::object(), 1, 218},
    };
    for (const EmptyCase& c : empties) {
        SCOPED_TRACE(c.name);
        w.ui().setState(c.snapshot);
        ui.setPage(c.page);
        if (c.list == 218) {
            // Windows sends no CBN_SELCHANGE when a program sets a combo box's selection, so the
            // notification is handed to onCommand directly.
            ui.selectComboItem(ids::kRouteModeCombo, 2);
            ui.onCommand(ids::kRouteModeCombo, CBN_SELCHANGE);
        }
        HWND list = ui.controlHwnd(c.list);
        ASSERT_TRUE(IsWindowVisible(list));
        Picture picture = w.capture();
        picture.saveBmp(test::picturesDir() / ("list-empty-" + std::string(c.name) + "-" + backEnd + ".bmp"));
        RECT r{};
        GetClientRect(list, &r);
        // A visible column header covers the top of the list's client area. Its height is taken
        // off so that the centre is that of the area below: with a height of 400 and a header of
        // 24, mid is 212 and not 200.
        HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        if (header && IsWindowVisible(header)) {
            RECT h{};
            GetWindowRect(header, &h);
            r.top += h.bottom - h.top;
        }
        const int cx = (r.left + r.right) / 2, mid = (r.top + r.bottom) / 2;
        expectPixel(picture, inWindow(w, list, r.left + s(4), r.top + s(4)), pal.cardBg, "list background");
        // The point lies 18 units left of the centre, outside the 22-unit square searched for the
        // icon next, so it meets the plain badge fill.
        expectPixel(picture, inWindow(w, list, cx - s(18), mid - s(24)), pal.softFill, "badge");
        EXPECT_GT(countOther(w, picture, list, RECT{cx - s(11), mid - s(35), cx + s(11), mid - s(13)}, pal.softFill), 8)
            << "no icon in the badge";
        EXPECT_GT(countOther(w, picture, list, RECT{r.left + s(20), mid + s(6), r.right - s(20), mid + s(30)}, pal.cardBg), 50)
            << "no sentence under the badge";
    }

    // Rows: the card background, a divider under each row and the accent bar of the selected one.
    Json snapshot = {{"running", true}, {"connected", true}};
    snapshot["circuits"] = circuitList(1, 6);
    snapshot["logs"] = logList(1, 30);
    snapshot["bookmarks"] = {{{"id", "b1"}, {"name", "Through Germany"}, {"entry", {"DE"}}, {"exit", {"NL"}}},
                             {{"id", "b2"}, {"name", "Nordic"}, {"exit", {"SE", "NO"}}}};
    w.ui().setState(snapshot);
    struct RowCase {
        const char* name;
        int page, list, selected;
    };
    // The bookmarks case sets no route mode itself; it relies on the mode chosen in the loop over
    // the empty lists.
    for (RowCase c : {RowCase{"circuits", 2, 302, 1}, RowCase{"log", 3, 352, 2}, RowCase{"bookmarks", 1, 218, 0}}) {
        SCOPED_TRACE(c.name);
        ui.setPage(c.page);
        HWND list = ui.controlHwnd(c.list);
        SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
        selectRow(list, c.selected);
        w.pump();
        Picture picture = w.capture();
        picture.saveBmp(test::picturesDir() / ("list-rows-" + std::string(c.name) + "-" + backEnd + ".bmp"));
        RECT selected{}, other{};
        // LVM_GETITEMRECT reads the wanted part of the row from the left field before it
        // overwrites the rectangle, so the field has to be set before each call.
        selected.left = other.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, c.selected, reinterpret_cast<LPARAM>(&selected));
        // The comparison row must be an unselected one, so every list here needs at least two
        // rows.
        const int otherRow = c.selected == 0 ? 1 : 0;
        SendMessageW(list, LVM_GETITEMRECT, otherRow, reinterpret_cast<LPARAM>(&other));
        const int cy = (selected.top + selected.bottom) / 2;
        expectPixel(picture, inWindow(w, list, selected.left + s(7), cy), pal.accent, "selection bar");
        // Offset 7 falls on the accent bar and offset 12 already on the tint, so the two checks
        // together bound the bar's right edge.
        expectPixel(picture, inWindow(w, list, selected.left + s(12), cy), blend(pal.cardBg, pal.accent, 18), "selection tint");
        expectPixel(picture, inWindow(w, list, other.left + s(7), (other.top + other.bottom) / 2), pal.cardBg,
                    "row background");
        RECT client{};
        GetClientRect(list, &client);
        // This point is measured from the client area and not from the row's bounds, because the
        // columns may end before the right border.
        expectPixel(picture, inWindow(w, list, client.right - s(8), cy), blend(pal.cardBg, pal.accent, 18),
                    "selection reaches the right border");
        // The saved-route list is expected to show the card background at this spot, where the
        // other two show the blended border colour.
        const COLORREF divider = c.list == 218 ? pal.cardBg : blend(pal.cardBg, pal.border, 70);
        expectPixel(picture, inWindow(w, list, other.left + s(30), other.bottom - 1), divider, "divider");
        // Something of the row's own content was painted over the background.
        EXPECT_GT(countOther(w, picture, list, RECT{other.left + s(16), other.top, other.left + s(300), other.bottom},
                             pal.cardBg),
                  50);
    }
}

// A snapshot with far longer lists than the engine keeps (a damaged or hostile settings file): the
// saved-route list and the country pickers take only the rows they can usefully show.
TEST(UiLists, OverlongSnapshotListsInsertOnlyTheRowsThatCanBeShown) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    Json snapshot = Json::object();
    // The reference points into the snapshot, so the entries are added in place and no second copy
    // of the long list is made.
    Json& history = snapshot["history"] = Json::array();
    for (int i = 0; i < 100000; ++i) history.push_back(savedRoute("h", "Recent ", i));
    Json& bookmarks = snapshot["bookmarks"] = Json::array();
    for (int i = 0; i < 150; ++i) bookmarks.push_back(savedRoute("b", "Mark ", i));
    Json codes = Json::array();
    // The index wraps round the country table, so the long list repeats its codes.
    for (int i = 0; i < 300000; ++i) codes.push_back(kCountries[static_cast<size_t>(i) % kCountries.size()].code);
    snapshot["availableCountries"] = {{"entry", codes}, {"middle", codes}, {"exit", codes}};

    w.ui().setState(snapshot);
    ui.setPage(1);
    ui.selectComboItem(ids::kRouteModeCombo, 2);
    ui.onCommand(ids::kRouteModeCombo, CBN_SELCHANGE);
    HWND saved = ui.controlHwnd(218);
    EXPECT_EQ(SendMessageW(saved, LVM_GETITEMCOUNT, 0, 0), 100);
    // The captions give the number of rows kept, not the number in the snapshot: 100 of 150
    // bookmarks and 50 of 100,000 recent routes.
    EXPECT_EQ(ui.controlText(258), L"Bookmarks  100");
    EXPECT_EQ(ui.controlText(259), L"Recent  50");
    ui.selectComboItem(ids::kSavedListCombo, 1);
    ui.onCommand(ids::kSavedListCombo, CBN_SELCHANGE);
    EXPECT_EQ(SendMessageW(saved, LVM_GETITEMCOUNT, 0, 0), 50);
    EXPECT_EQ(rowText(saved, 0), L"Recent 0");
    // Rows are kept from the front of the history, so the last of the 50 is number 49.
    EXPECT_EQ(rowText(saved, 49), L"Recent 49");
    // The list of rows behind the control is cut to the same length as the control itself.
    ASSERT_EQ(ui.savedRouteRows.size(), 50u);

    for (int id : {204, 205, 206}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(SendMessageW(ui.controlHwnd(id), CB_GETCOUNT, 0, 0), 249);
    }
    EXPECT_EQ(ui.controlText(ui.labelId("exitCountry")), L"Exit relay  \u00b7  249 countries");
    // Within the bound nothing is cut.
    snapshot["availableCountries"]["exit"] = {"DE", "NL"};
    w.ui().setState(snapshot);
    // The picker goes from 249 entries to 2, so a later snapshot replaces the earlier entries and
    // does not add to them.
    EXPECT_EQ(SendMessageW(ui.controlHwnd(206), CB_GETCOUNT, 0, 0), 2);
    const std::string backEnd = test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi";
    w.capture().saveBmp(test::picturesDir() / ("list-overlong-recent-" + backEnd + ".bmp"));
}

}  // namespace
}  // namespace ombrix
