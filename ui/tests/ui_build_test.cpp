// Page construction in a real window: every control with its id, class, caption, default and
// Tab position; pages switch; the usual way out (sendAction); a UI that is never built.
#include <gtest/gtest.h>

#include <set>

#include "ui/page_tables.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::UiWindow;

// Every control in creation order, which is also the Tab order. Labels are 1000-1018.
struct Expected {
    // The dialog control id: GetDlgCtrlID returns it for the child window and findControl looks
    // the control up by it, so one number ties the row to both.
    int id;
    ControlType type;
    // A null caption means the text is not checked here, while an empty string is a real
    // expectation: the control must then have no text.
    const wchar_t* caption;
};
using T = ControlType;
// The row count is compared with the number of controls and with the number of child windows, so a
// new control needs a row at exactly its creation position. Chips stand right after the combo they
// belong to, as 230 to 232 do after 200.
const Expected kControls[] = {
    {1000, T::Label, L"Overview"}, {1001, T::Label, L"Your Tor connection at a glance"},
    {100, T::Button, L"Connect"}, {101, T::Button, L"Disconnect"}, {102, T::Button, L"New identity"},
    {103, T::Button, L""}, {120, T::Button, L"Overview"}, {121, T::Button, L"Route"}, {122, T::Button, L"Circuits"},
    {123, T::Button, L"Log"}, {124, T::Button, L"Bridges"}, {125, T::Button, L"Settings"}, {126, T::Button, L"About"},
    {504, T::Button, L"v2.1.11"}, {500, T::Button, L"Check for updates"}, {501, T::Button, nullptr},
    {502, T::Button, nullptr}, {503, T::Edit, nullptr}, {106, T::Label, L"Not checked"}, {107, T::Label, L""},
    {104, T::Button, L""}, {105, T::Button, L""}, {133, T::Button, L""}, {132, T::Button, L""},
    {134, T::Button, L"Edit route"},
    {200, T::Combo, nullptr}, {230, T::Button, L"Profiles"}, {231, T::Button, L"Exact path"}, {232, T::Button, L"Saved"},
    {1002, T::Label, L""}, {201, T::Combo, nullptr}, {240, T::Button, L"Tor default"}, {241, T::Button, L"Balanced"},
    {242, T::Button, L"Fastest"}, {243, T::Button, L"Diverse"}, {244, T::Button, L"Stable"},
    {245, T::Button, L"One country"}, {246, T::Button, L"Custom"}, {247, T::Button, L"Manual"}, {465, T::Button, L""},
    {211, T::Label, L"Performance \u00B7 55%"}, {212, T::Label, L"Safety & diversity \u00B7 45%"},
    {202, T::Slider, L""}, {203, T::Slider, L""}, {1003, T::Label, L"Entry guard"}, {1004, T::Label, L"Middle relay"},
    {1005, T::Label, L"Exit relay"}, {204, T::Combo, L""}, {205, T::Combo, L""}, {206, T::Combo, L""},
    {207, T::Button, L"Preview"}, {209, T::Button, L"Measure"}, {224, T::Label, L""}, {208, T::Button, L"Apply route"},
    {1006, T::Label, nullptr}, {1007, T::Label, L"CIRCUIT LENGTH"}, {213, T::Combo, nullptr}, {250, T::Button, L"2 hops"},
    {251, T::Button, L"3 \u00B7 Tor"}, {252, T::Button, L"4 hops"}, {253, T::Button, L"5 hops"},
    {254, T::Button, L"6 hops"}, {255, T::Button, L"7 hops"}, {1008, T::Label, L"EXACT PATH (OPTIONAL)"},
    {214, T::Edit, L""}, {1009, T::Label, nullptr}, {216, T::Button, L"Restore Tor default"},
    {215, T::Button, L"Build path"}, {217, T::Combo, nullptr}, {258, T::Button, L"Bookmarks"}, {259, T::Button, L"Recent"},
    {218, T::ListView, L""}, {219, T::Button, L"Load"}, {220, T::Button, L"Delete"},
    {1010, T::Label, L"SAVE THE CURRENT CHOICES AS A BOOKMARK"}, {221, T::Edit, L""}, {222, T::Button, L"Save route"},
    {300, T::Edit, L""}, {301, T::Combo, nullptr}, {310, T::Button, L"All"}, {311, T::Button, L"Built"},
    {312, T::Button, L"Building"}, {302, T::ListView, L""},
    {305, T::Label, L"Select a circuit to inspect or close it."}, {304, T::Button, L"Copy path"},
    {303, T::Button, L"Close circuit"}, {350, T::Combo, nullptr}, {360, T::Button, L"All"}, {361, T::Button, L"Warnings"},
    {362, T::Button, L"Errors"}, {351, T::Switch, L"Follow"}, {353, T::Button, L"Copy"}, {354, T::Button, L"Clear"},
    {352, T::ListView, L""}, {400, T::Switch, L"Use bridges"}, {401, T::Combo, nullptr}, {410, T::Button, L"obfs4"},
    {411, T::Button, L"WebTunnel"}, {412, T::Button, L"Snowflake"}, {413, T::Button, L"meek-azure"},
    {402, T::Edit, L""}, {1011, T::Label, nullptr}, {403, T::Button, L"Apply bridges"}, {1012, T::Label, L""},
    {460, T::Button, L"Save settings"}, {1013, T::Label, L"TOR EXECUTABLE"}, {451, T::Edit, L""},
    {452, T::Button, L"Browse"}, {1014, T::Label, L"SOCKS5 PORT"}, {453, T::Edit, L"9050"},
    {1015, T::Label, L"CONTROL PORT"}, {454, T::Edit, L"9051"}, {1016, T::Label, L"AUTOMATIC EXIT CHECK"},
    {455, T::Combo, nullptr}, {485, T::Button, nullptr}, {486, T::Button, nullptr}, {487, T::Button, nullptr},
    {488, T::Button, nullptr}, {489, T::Button, nullptr}, {490, T::Button, nullptr}, {1017, T::Label, L"LOCAL DATA"},
    {463, T::Edit, L""}, {461, T::Button, L"Open folder"}, {462, T::Button, L"Reset guards"}, {1018, T::Label, nullptr},
    {464, T::Switch, L"Start with Windows"}, {506, T::Switch, L"Run as administrator"},
    {456, T::Switch, L"Connect on launch"}, {457, T::Switch, L"Close to tray"}, {458, T::Switch, L"Notifications"},
    {505, T::Switch, L"Check for updates"}, {459, T::Combo, nullptr}, {480, T::Button, L"System"},
    {481, T::Button, L"Light"}, {482, T::Button, L"Dark"},
};

// The buffer starts zeroed, so a failed GetClassNameW gives an empty string, which matches none of
// the expected classes.
std::wstring classOf(HWND window) {
    wchar_t name[64]{};
    GetClassNameW(window, name, 64);
    return name;
}

// Buttons and switches are both Windows buttons, so the class name cannot tell them apart; the
// test compares kind() as well for that reason.
const wchar_t* expectedClass(ControlType type) {
    switch (type) {
    case T::Label: return L"Static";
    case T::Edit: return L"Edit";
    case T::Combo: return L"ComboBox";
    case T::Button:
    case T::Switch: return L"Button";
    case T::Slider: return L"msctls_trackbar32";
    case T::ListView: return L"SysListView32";
    }
    // Reached only for a value without a case above; the empty name then fails the class
    // comparison instead of passing unnoticed.
    return L"";
}

// Checks three views of the same controls against the table: the UI's own collection, the child
// windows in Z-order, and the class and text of the real windows.
TEST(UiBuild, EveryControlInTabOrderWithClassAndCaption) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    ASSERT_EQ(ui.controls.size(), std::size(kControls));
    std::vector<int> order;
    // GW_CHILD gives the child at the top of the Z-order and GW_HWNDNEXT the one below it. Dialog
    // navigation follows this order with Tab, so the walk yields the Tab order without pressing a
    // key.
    for (HWND child = GetWindow(w.window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        order.push_back(GetDlgCtrlID(child));
    // This has to stop the test on a mismatch, because the loop below indexes the collected ids by
    // table row and would read past their end if there were fewer.
    ASSERT_EQ(order.size(), std::size(kControls));
    for (size_t i = 0; i < std::size(kControls); ++i) {
        const Expected& e = kControls[i];
        SCOPED_TRACE("control " + std::to_string(e.id));
        EXPECT_EQ(order[i], e.id) << "Tab position " << i;
        const Control* c = ui.findControl(e.id);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->hwnd, nullptr);
        EXPECT_EQ(c->kind(), e.type);
        // Window class names ignore case in Windows, so the comparison does too.
        EXPECT_EQ(_wcsicmp(classOf(c->hwnd).c_str(), expectedClass(e.type)), 0) << classOf(c->hwnd).c_str();
        if (e.caption) {
            EXPECT_EQ(ui.controlText(e.id), e.caption);
        }
    }
    // Labels 1000-1018 by their keys, in the order of the label table.
    const char* keys[] = {"pageTitle", "pageSubtitle", "activeRoute", "entry", "middle", "exitCountry",
                          "advancedIntro", "hops", "path", "pathHint", "bookmarkName", "bridgeHint",
                          "settingsState", "torPath", "socks", "control", "checkInterval", "data", "guardHint"};
    // The id follows from the position in the list: "pathHint" is at index 9 and must be 1009. A
    // label inserted in the middle shifts the ids of those after it, here and in the table above.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(ui.labelId(keys[i]), 1000 + i) << keys[i];
    // An unknown key gives 0, which lies outside the label range and so cannot be mistaken for a
    // label.
    EXPECT_EQ(ui.labelId("unknown"), 0);
}

TEST(UiBuild, DefaultsVariantsAndSecondBuild) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    EXPECT_EQ(ui.comboSelection(ids::kProfileCombo), 0);
    // Selections count from zero, so 1 is the second entry; the second hop chip in the table reads
    // "3 · Tor".
    EXPECT_EQ(ui.comboSelection(ids::kHopsCombo), 1);
    EXPECT_EQ(ui.comboSelection(ids::kThemeCombo), 0);
    EXPECT_EQ(ui.comboSelection(ids::kIntervalCombo), 0);
    HWND intervals = ui.controlHwnd(ids::kIntervalCombo);
    ASSERT_EQ(SendMessageW(intervals, CB_GETCOUNT, 0, 0), 5);
    const int seconds[] = {0, 30, 60, 300, 600};
    // The seconds are kept as item data beside the visible text, so code can find an interval by
    // its value: 300 is at index 3, whatever its caption says.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SendMessageW(intervals, CB_GETITEMDATA, i, 0), seconds[i]);
    EXPECT_TRUE(ui.isChecked(351));
    // The switch state is read twice, from the UI's own record and from the button window, as the
    // two must agree.
    EXPECT_EQ(SendMessageW(ui.controlHwnd(351), BM_GETCHECK, 0, 0), BST_CHECKED);
    // The slider positions match the percentages in the captions of labels 211 and 212, and
    // together make 100.
    EXPECT_EQ(SendMessageW(ui.controlHwnd(202), TBM_GETPOS, 0, 0), 55);
    EXPECT_EQ(SendMessageW(ui.controlHwnd(203), TBM_GETPOS, 0, 0), 45);
    // Variants of a few buttons, chips bound to their combos, and the hidden backing combos.
    EXPECT_EQ(ui.findControl(100)->look(), ButtonVariant::Success);
    EXPECT_EQ(ui.findControl(101)->look(), ButtonVariant::Danger);
    EXPECT_EQ(ui.findControl(134)->look(), ButtonVariant::Ghost);
    EXPECT_TRUE(ui.findControl(134)->iconAfterText);
    EXPECT_EQ(ui.findControl(504)->look(), ButtonVariant::UpdateBadge);
    EXPECT_EQ(ui.findControl(247)->boundComboId, ids::kProfileCombo);
    // The index counts from zero within the chip row: the profile chips start at 240, so 247 has
    // index 7.
    EXPECT_EQ(ui.findControl(247)->indexInGroup, 7);
    EXPECT_EQ(ui.findControl(247)->fontRole, 4);
    EXPECT_EQ(ui.findControl(490)->fontRole, 2);
    for (int combo : {200, 201, 213, 217, 301, 350, 401, 455, 459}) {
        // Being invisible proves little by itself, since controls of a page that is not shown are
        // hidden too. The flag is what says that the combo stays hidden even on its own page, with
        // chips shown in its place.
        EXPECT_TRUE(ui.findControl(combo)->hiddenBacking) << combo;
        EXPECT_FALSE(IsWindowVisible(ui.controlHwnd(combo))) << combo;
    }
    EXPECT_FALSE(ui.findControl(204)->hiddenBacking);
    EXPECT_TRUE(GetWindowLongPtrW(ui.controlHwnd(453), GWL_STYLE) & ES_NUMBER);
    EXPECT_TRUE(GetWindowLongPtrW(ui.controlHwnd(503), GWL_STYLE) & ES_READONLY);
    // An owner-data list stores no row text and asks its owner for it. The style has to be given
    // when the list is created and cannot be switched on later.
    EXPECT_TRUE(GetWindowLongPtrW(ui.controlHwnd(352), GWL_STYLE) & LVS_OWNERDATA);
    // Chip texts come from the interval combo; the sixth chip has no item yet.
    EXPECT_EQ(ui.controlText(486), L"30 s");
    EXPECT_EQ(ui.controlText(490), L"");

    // A second build must change nothing. The control count shows that none was added, and the
    // next label id, still 1000 + 19 = 1019, shows that no label was numbered again.
    size_t before = ui.controls.size();
    w.ui().buildUi();
    EXPECT_EQ(ui.controls.size(), before);
    EXPECT_EQ(ui.nextLabelId, 1019);
}

// Follows three values through the interval combo. 300 is among the five items and just selects
// index 3. 45 is not, so it is added as a sixth item at index 5, which gives chip 490 its text. 90
// is not there either, but with six items nothing more is added and the selection falls back to
// index 0.
TEST(UiBuild, IntervalItemAddedOnceAndChipsLaidOut) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    ui.setAutoCheckInterval(300);
    EXPECT_EQ(ui.comboSelection(ids::kIntervalCombo), 3);
    EXPECT_EQ(SendMessageW(ui.controlHwnd(ids::kIntervalCombo), CB_GETCOUNT, 0, 0), 5);
    // A chip without an item is laid out one pixel wide; the same measure must grow once the sixth
    // item exists.
    EXPECT_EQ(ui.findControl(490)->frame.right - ui.findControl(490)->frame.left, 1);
    ui.setAutoCheckInterval(45);
    EXPECT_EQ(ui.comboSelection(ids::kIntervalCombo), 5);
    EXPECT_EQ(ui.controlText(490), L"45 s");
    EXPECT_GT(ui.findControl(490)->frame.right - ui.findControl(490)->frame.left, 1);  // laid out again
    ui.setAutoCheckInterval(90);  // six items already: "Off"
    EXPECT_EQ(ui.comboSelection(ids::kIntervalCombo), 0);
    EXPECT_EQ(SendMessageW(ui.controlHwnd(ids::kIntervalCombo), CB_GETCOUNT, 0, 0), 6);
}

TEST(UiBuild, SetPageShowsExactlyOnePage) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    struct Case {
        int requested, shown;
    };
    // The last two cases are out of range and end on the nearest page: 9 becomes 6 and -1 becomes
    // 0.
    for (Case c : {Case{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {9, 6}, {-1, 0}}) {
        SCOPED_TRACE("page " + std::to_string(c.requested));
        ui.setPage(c.requested);
        EXPECT_EQ(ui.page, c.shown);
        EXPECT_EQ(ui.controlText(ui.labelId("pageTitle")), kPages[static_cast<size_t>(c.shown)].title);
        int visibleOnPage = 0;
        for (const auto& [id, control] : ui.controls) {
            bool visible = IsWindowVisible(control.hwnd) != FALSE;
            // Controls with page -1 belong to no single page, so they are left out of this check
            // and may be visible on any of them.
            if (control.page != -1 && control.page != c.shown) {
                EXPECT_FALSE(visible) << id;
            }
            visibleOnPage += visible && control.page == c.shown;
        }
        // Without this the loop would also pass if every control of the requested page were
        // hidden.
        EXPECT_GT(visibleOnPage, 0);
    }
    // Route sub-pages: only the chosen one's controls show.
    ui.setPage(1);
    for (int mode : {0, 1, 2}) {
        // The mode is written straight into the field, which moves no window by itself;
        // refreshControls then applies it to the controls.
        ui.routeMode = mode;
        ui.refreshControls();
        // One button stands for each sub-page, and their ids are 7 apart: mode 0 expects 208, mode
        // 1 expects 215 and mode 2 expects 222, with the other two hidden.
        for (int id : {208, 215, 222}) EXPECT_EQ(IsWindowVisible(ui.controlHwnd(id)) != FALSE, id == (208 + mode * 7)) << id;
    }
}

TEST(UiBuild, NavigationCommandsSwitchPages) {
    UiWindow w(1100, 740);
    // Clicks do nothing before the first snapshot, so an empty one has to come first or the page
    // would stay at 0.
    w.ui().setState(Json::object());
    // Navigation ids start at 120, so 124 stands for page 4. The switch happens inside the UI,
    // which is why no action may be recorded.
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(124, BN_CLICKED), reinterpret_cast<LPARAM>(w.impl().controlHwnd(124)));
    EXPECT_EQ(w.impl().page, 4);
    EXPECT_TRUE(w.actions().empty());
}

TEST(UiBuild, SendActionStampsRefusesWhileBusyAndShowsWorking) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    // The two edit counters get different values, so a stamp taken from the wrong one would show:
    // a preview must record 4 and applying bridges must record 2.
    ui.routeEdits = 4;
    ui.bridgeEdits = 2;
    EXPECT_TRUE(ui.sendAction("route.preview", Json::object()));
    EXPECT_EQ(ui.routePreviewGen, 4);
    EXPECT_EQ(ui.routeAppliedGen, 0);
    EXPECT_EQ(ui.feedback, L"Working\u2026");
    EXPECT_TRUE(ui.sendAction("bridges.apply", Json{{"enabled", true}}));
    EXPECT_EQ(ui.bridgeAppliedGen, 2);
    // The request is still sent and counts as the third action, but its name does not match
    // "route.apply", so no stamp is made.
    EXPECT_TRUE(ui.sendAction("Route.Apply", Json::object()));  // names compare whole, with case
    EXPECT_EQ(ui.routeAppliedGen, 0);
    ASSERT_EQ(w.actions().size(), 3u);
    EXPECT_EQ(w.actions()[1].name, "bridges.apply");
    EXPECT_EQ(w.actions()[1].args, Json({{"enabled", true}}));

    w.ui().setState(Json{{"busy", true}});
    // Text other than the working message and a new edit count are set first, so that a refused
    // request which still touched the feedback or the stamp would be noticed.
    ui.feedback = L"Saved.";
    ui.routeEdits = 9;
    EXPECT_FALSE(ui.sendAction("route.apply", Json::object()));
    EXPECT_EQ(ui.routeAppliedGen, 0);
    EXPECT_EQ(ui.feedback, L"Saved.");
    EXPECT_EQ(w.actions().size(), 3u);
}

// Connect and Disconnect share one place: Disconnect while Tor runs and while a start waits for
// settings.json, which it ends at once, as nothing runs that could lose its connections.
TEST(UiBuild, ConnectOrDisconnectFollowsWhetherTorRunsOrWaits) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const struct {
        const char* name;
        Json state;
        bool disconnectShown;
    } cases[] = {
        {"stopped", {{"running", false}, {"status", "Stopped"}}, false},
        {"running", {{"running", true}, {"status", "Connecting"}}, true},
        {"waiting for settings.json", {{"running", false}, {"status", "Waiting for settings"}}, true},
    };
    // The states go into one window one after another, so the changes between them are covered
    // too. The last case must stay last: the click after the loop relies on the UI still waiting
    // for settings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.ui().setState(c.state);
        w.pump();
        EXPECT_EQ(IsWindowVisible(ui.controlHwnd(101)) != FALSE, c.disconnectShown);
        EXPECT_EQ(IsWindowVisible(ui.controlHwnd(100)) != FALSE, !c.disconnectShown);
        EXPECT_EQ(IsWindowEnabled(ui.controlHwnd(101)) != FALSE, c.disconnectShown);
    }
    w.actions().clear();
    // No dialog script is set up here, unlike for Disconnect while Tor runs, where a question has
    // to be answered before tor.stop is sent.
    w.click(101);
    w.pump();
    ASSERT_EQ(w.actions().size(), 1u) << "asked a question first";
    EXPECT_EQ(w.actions()[0].name, "tor.stop");
}

TEST(UiBuild, AUiNeverBuiltCreatesAndDestroysNothing) {
    // The last argument leaves the UI unbuilt: the main window and the UI object exist, but no
    // controls do.
    UiWindow w(800, 600, 0, false);
    NativeUi::Impl& ui = w.impl();
    EXPECT_TRUE(ui.controls.empty());
    EXPECT_EQ(GetWindow(w.window(), GW_CHILD), nullptr);
    w.ui().setState(Json{{"running", true}});  // ignored before the build
    EXPECT_FALSE(ui.firstStateReceived);
    w.ui().layoutUi();
    EXPECT_EQ(ui.rects.statusBarRect.right, 0);
    EXPECT_EQ(ui.dpi, 96);
    // The window was asked for at 800 wide, yet the field keeps its starting 1100: layoutUi
    // returned without measuring anything.
    EXPECT_EQ(ui.clientWidth, 1100);
    EXPECT_EQ(ui.palette.windowBg, makePalette(true).windowBg);
}

TEST(UiBuild, DestroyingTheUiRemovesItsWindows) {
    UiWindow w(1100, 740);
    EXPECT_NE(GetWindow(w.window(), GW_CHILD), nullptr);
    // The handle is taken before the UI goes, as it is read through the UI's own object. The
    // tooltip is not among the child windows, so the child check below would not notice one left
    // behind and it is tested separately.
    HWND tooltip = w.impl().tooltipWindow;
    EXPECT_TRUE(IsWindow(tooltip));
    w.destroyUi();
    EXPECT_EQ(GetWindow(w.window(), GW_CHILD), nullptr);
    EXPECT_FALSE(IsWindow(tooltip));
}

}  // namespace
}  // namespace ombrix
