// Commands, intake and view state in a real window: clicks by message, confirmations answered by
// key, snapshots as JSON, requests read from the recording callback.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/text.h"
#include "tests/support/test_env.h"
#include "ui/intake_models.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::DialogScript;
using test::UiWindow;

using test::dialogKey;
using test::dialogWait;

std::vector<std::string> names(UiWindow& w) {
    std::vector<std::string> out;
    for (auto& a : w.actions()) out.push_back(a.name);
    return out;
}

TEST(UiCommands, NothingBeforeTheFirstSnapshot) {
    UiWindow w(1100, 740);
    w.click(124);
    w.click(100);
    EXPECT_EQ(w.impl().page, 0);
    EXPECT_TRUE(w.actions().empty());
}

TEST(UiCommands, ConnectDisconnectAndBusy) {
    UiWindow w(1100, 740);
    w.ui().setState(Json::object());
    w.click(100);
    ASSERT_EQ(names(w), std::vector<std::string>{"tor.start"});
    EXPECT_EQ(w.actions()[0].args, Json::object());
    w.ui().setState({{"running", true}});
    {
        DialogScript script({dialogWait(), dialogKey(VK_RETURN)});
        w.click(101);
    }
    EXPECT_EQ(names(w), (std::vector<std::string>{"tor.start", "tor.stop"}));

    w.actions().clear();
    w.ui().setState({{"running", true}, {"busy", true}, {"settings", {{"minimizeToTray", true}}}});
    EXPECT_TRUE(w.impl().isChecked(457));
    w.click(102);
    w.click(457);  // the switch flips, the refused save flips it back
    EXPECT_TRUE(w.impl().isChecked(457));
    EXPECT_TRUE(w.impl().settingsOverlay.empty());
    EXPECT_TRUE(w.actions().empty());
}

TEST(UiCommands, SaveSettingsChecksPortsAndSendsTheSettingsKeys) {
    UiWindow w(1100, 740);
    w.ui().setState({{"settings", {{"socksPort", 9050}, {"controlPort", 9051}}}});
    // A port out of range, and the control port's number for SOCKS: refused with a question to check.
    for (const wchar_t* port : {L"0443", L"9051"}) {
        w.type(453, port);
        EXPECT_TRUE(w.impl().settingsDirty);
        wchar_t title[64]{};
        DialogScript script({[&](HWND dialog) {
                                 ASSERT_NE(dialog, nullptr);
                                 GetWindowTextW(dialog, title, 64);
                             },
                             dialogKey(VK_RETURN)});
        w.click(460);
        EXPECT_TRUE(script.finished()) << toUtf8(port);
        EXPECT_STREQ(title, L"Please check this") << toUtf8(port);
        EXPECT_TRUE(w.actions().empty()) << toUtf8(port);
        EXPECT_FALSE(w.impl().settingsSavePending) << toUtf8(port);
    }
    w.type(453, L"9150");
    w.click(460);
    ASSERT_EQ(names(w), std::vector<std::string>{"settings.save"});
    const Json settings = w.actions()[0].args["settings"];
    EXPECT_EQ(settings.size(), 5u);
    EXPECT_EQ(settings["socksPort"], 9150);
    EXPECT_EQ(settings["controlPort"], 9051);
    EXPECT_EQ(settings["theme"], "dark");
    EXPECT_TRUE(settings["autoCheckSeconds"].is_number_integer());
    EXPECT_TRUE(w.impl().settingsSavePending);
    // The result clears the draft only when nothing changed since.
    w.ui().actionResult("settings.save", Json::object());
    EXPECT_FALSE(w.impl().settingsDirty);
}

TEST(UiCommands, ExactPathAndDraftsSurviveSnapshots) {
    UiWindow w(1100, 740);
    const Json snapshot = {{"ready", true}, {"route", {{"preset", "advanced"}, {"path", "SE FR"}, {"hops", 2}}}};
    w.ui().setState(snapshot);
    EXPECT_EQ(w.impl().controlText(214), L"SE FR");
    w.type(214, L"NL,DE");
    EXPECT_TRUE(w.impl().routeDirty);
    for (int i = 0; i < 10; ++i) w.ui().setState(snapshot);
    EXPECT_EQ(w.impl().controlText(214), L"NL,DE");
    {
        DialogScript script({dialogWait(), dialogKey(VK_RETURN)});
        w.click(215);
    }
    ASSERT_EQ(names(w), std::vector<std::string>{"route.build"});
    EXPECT_EQ(w.actions()[0].args, Json({{"path", "NL,DE"}, {"hops", 2}}));

    // A preview that comes back after another edit is dropped.
    w.click(207);
    w.type(214, L"NL DE SE");
    w.ui().actionResult("route.preview", {{"plan", {{"route", {{"exit", {"SE"}}}}}}});
    EXPECT_TRUE(w.impl().routePlan.empty());
    EXPECT_EQ(w.impl().feedback, L"Route choices changed. Preview again for the current selection.");
}

TEST(UiCommands, CloseCircuitClosesTheCircuitThatWasAsked) {
    UiWindow w(1100, 740);
    auto circuits = [](std::vector<const char*> ids) {
        Json list = Json::array();
        for (const char* id : ids) list.push_back({{"id", id}, {"status", "BUILT"}});
        return Json{{"running", true}, {"connected", true}, {"ready", true}, {"circuits", list}};
    };
    w.ui().setState(circuits({"11", "22"}));
    HWND list = w.impl().controlHwnd(302);
    LVITEMW item{};
    item.stateMask = item.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    {
        // While the question is open a snapshot puts circuit 22 into the selected row.
        DialogScript script({[&](HWND) { w.ui().setState(circuits({"22", "11", "33"})); }, dialogKey(VK_TAB), dialogKey(VK_RETURN)});
        w.click(303);
    }
    ASSERT_EQ(names(w), std::vector<std::string>{"tor.closeCircuit"});
    EXPECT_EQ(w.actions()[0].args, Json({{"id", "11"}}));
}

TEST(UiCommands, RouteBlockedQuestionStartsOnKeepRoute) {
    UiWindow w(1100, 740);
    const Json blocked = {{"running", true}, {"lastError", "The applied route cannot be built: saved entry guards"}};
    {
        DialogScript script({dialogWait(), dialogKey(VK_RETURN)});  // Enter while typing elsewhere keeps the route
        w.ui().setState(blocked);
        EXPECT_TRUE(script.finished());
    }
    EXPECT_TRUE(w.actions().empty());
    w.ui().setState(blocked);  // not asked again for the same error
    EXPECT_TRUE(w.actions().empty());
}

TEST(UiCommands, RouteBlockedChoiceRefusedWhileBusyIsAskedAgain) {
    UiWindow w(1100, 740);
    Json blocked = {{"running", true}, {"busy", true}, {"lastError", "The applied route cannot be built"}};
    {
        DialogScript script({dialogWait(), dialogKey(VK_TAB), dialogKey(VK_RETURN)});
        w.ui().setState(blocked);
    }
    EXPECT_TRUE(w.actions().empty());
    EXPECT_EQ(w.impl().feedback, L"Wait for the current operation.");
    w.ui().setState(blocked);  // still busy: not asked yet
    blocked["busy"] = false;
    {
        DialogScript script({dialogWait(), dialogKey(VK_TAB), dialogKey(VK_RETURN)});
        w.ui().setState(blocked);
    }
    EXPECT_EQ(names(w), std::vector<std::string>{"route.reset"});
}

TEST(UiCommands, CopyButtonsWorkWhileBusy) {
    UiWindow w(1100, 740);
    // Before the engine's first snapshot the SOCKS port is not known: nothing to copy.
    EXPECT_FALSE(IsWindowEnabled(w.impl().controlHwnd(133)));
    w.click(133);
    EXPECT_TRUE(w.actions().empty());
    w.ui().setState({{"busy", true}, {"socksPort", 9150}, {"exit", {{"ip", "203.0.113.9"}}}});
    w.click(105);
    w.click(133);
    ASSERT_EQ(names(w), (std::vector<std::string>{"clipboard.copy", "clipboard.copy"}));
    EXPECT_EQ(w.actions()[0].args["text"], "203.0.113.9");
    EXPECT_EQ(w.actions()[1].args["text"], "127.0.0.1:9150");
}

TEST(UiCommands, RefusedDispatchClearsWorking) {
    UiWindow w(1100, 740);
    w.ui().setState(Json::object());
    w.impl().action = [](const std::string&, const Json&) { throw std::runtime_error("Ombrix is shutting down."); };
    {
        DialogScript script({dialogWait(), dialogKey(VK_RETURN)});
        w.click(100);
    }
    EXPECT_EQ(w.impl().feedback, L"");
}

TEST(UiCommands, LogListSelectsAndCopiesEveryRow) {
    UiWindow w(1100, 740);
    Json logs = Json::array();
    for (int i = 0; i < 400; ++i) logs.push_back({{"time", "12:00"}, {"level", "info"}, {"message", "line " + std::to_string(i)}});
    w.ui().setState({{"logs", logs}});
    w.click(123);
    HWND list = w.impl().controlHwnd(352);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 400);
    BYTE keys[256]{};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(list, WM_KEYDOWN, 'A', 0);
    SendMessageW(list, WM_KEYDOWN, 'C', 0);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 400);
    ASSERT_FALSE(w.actions().empty());
    EXPECT_EQ(w.actions().back().name, "clipboard.copy");
    const std::string text = w.actions().back().args["text"];
    EXPECT_EQ(text.rfind("12:00 [info] line 0\r\n", 0), 0u);
    EXPECT_NE(text.find("line 399\r\n"), std::string::npos);
    size_t lines = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 400u);
    // The other two lists stay single-select.
    EXPECT_NE(GetWindowLongPtrW(w.impl().controlHwnd(302), GWL_STYLE) & LVS_SINGLESEL, 0);
    EXPECT_NE(GetWindowLongPtrW(w.impl().controlHwnd(218), GWL_STYLE) & LVS_SINGLESEL, 0);
}

TEST(UiCommands, ViewStateRoundTripInTheWindow) {
    Json stored;
    {
        UiWindow w(1100, 740);
        w.ui().setState(Json::object());
        w.click(125);
        w.type(453, L"9999");
        w.type(221, L"\u6771\u4eac route");
        w.impl().lifetimeRead = 3.5 * 1048576;
        stored = w.ui().viewState();
    }
    EXPECT_EQ(stored["lifetime"]["read"].get<double>(), 3145728.0);
    UiWindow w(1100, 740);
    w.ui().setState(Json::object());
    w.ui().restoreViewState(stored);
    EXPECT_EQ(w.impl().page, 5);
    EXPECT_TRUE(w.impl().settingsDirty);
    EXPECT_EQ(w.impl().controlText(453), L"9999");
    EXPECT_EQ(w.impl().controlText(221), L"\u6771\u4eac route");
    w.ui().setState({{"settings", {{"socksPort", 9050}}}});
    EXPECT_EQ(w.impl().controlText(453), L"9999");  // the restored draft is spared
    Json totalsOnly = stored;
    totalsOnly["settingsDirty"] = false;
    w.ui().restoreViewState(totalsOnly);
    EXPECT_EQ(w.impl().lifetimeRead, 3145728.0);  // totals are added once per process

    // Kept on other settings than those shown now (settings.json changed in between): the draft
    // is not restored, and the user is told once.
    UiWindow later(1100, 740);
    later.ui().setState({{"settings", {{"socksPort", 27150}}}});
    {
        DialogScript script({dialogWait(), dialogKey(VK_ESCAPE)});
        later.ui().restoreViewState(stored);
        EXPECT_TRUE(script.finished()) << "the dropped draft was not told";
    }
    EXPECT_FALSE(later.impl().settingsDirty);
    EXPECT_EQ(later.impl().controlText(453), L"27150");
    EXPECT_EQ(later.impl().controlText(221), L"\u6771\u4eac route");  // not a draft: kept
}

// A draft kept on the user's settings, restored while defaults are shown for a settings.json that
// cannot be read yet: it waits untold (and is kept in the view state written meanwhile), then comes
// back once the file is read; when the file read holds other settings, it is dropped and told then.
TEST(UiCommands, ADraftKeptBetweenRunsWaitsForTheSavedSettings) {
    const Json users = {{"settingsGeneration", 1}, {"settingsUnread", false}, {"settings", {{"socksPort", 27150}}}};
    Json stored;
    {
        UiWindow w(1100, 740);
        w.ui().setState(users);
        w.click(125);
        w.type(453, L"27160");
        stored = w.ui().viewState();
    }
    const Json unread = {{"settingsGeneration", 1}, {"settingsUnread", true}, {"settings", {{"socksPort", 9050}}}};
    for (const bool sameSettings : {true, false}) {
        SCOPED_TRACE(sameSettings);
        UiWindow w(1100, 740);
        w.ui().setState(unread);
        bool told = false;
        {
            DialogScript guard({test::dialogUnexpected(told)});
            w.ui().restoreViewState(stored);
            w.ui().setState(unread);
        }
        EXPECT_FALSE(told) << "judged against the defaults shown";
        EXPECT_EQ(w.impl().page, 5);
        EXPECT_FALSE(w.impl().settingsDirty);
        EXPECT_EQ(w.impl().controlText(453), L"9050");
        const Json written = w.ui().viewState();
        EXPECT_EQ(written["settingsDirty"], true);
        EXPECT_EQ(written["fields"]["453"], "27160");
        EXPECT_EQ(written["draftBasis"], stored["draftBasis"]);

        Json read = users;
        read["settingsGeneration"] = 2;
        if (!sameSettings) read["settings"]["socksPort"] = 27170;  // changed by hand meanwhile
        DialogScript script({dialogWait(), dialogKey(VK_ESCAPE)});
        w.ui().setState(read);
        EXPECT_EQ(script.finished(), !sameSettings) << "told when dropped, and only then";
        EXPECT_EQ(w.impl().settingsDirty, sameSettings);
        EXPECT_EQ(w.impl().controlText(453), sameSettings ? L"27160" : L"27170");
        // Judged once: later snapshots leave the page to the user.
        w.ui().setState(read);
        EXPECT_EQ(w.impl().controlText(453), sameSettings ? L"27160" : L"27170");
    }
}

// Drafts of the run before on the Route and Settings pages, held while defaults are shown for a
// settings.json that cannot be read yet. A change of the Settings page then replaces its held
// draft, and the status line says so; the Route draft stays held. The view state written keeps the
// newer change beside the Route draft. Once the user's settings are read, in this run or the next,
// the Route draft comes back and the change made on the defaults is dropped, and told.
TEST(UiCommands, ANewerChangeOfAPageWinsOverItsHeldDraft) {
    const Json users = {{"settingsGeneration", 1}, {"settingsUnread", false}, {"settings", {{"socksPort", 27150}}}};
    const Json unread = {{"settingsGeneration", 1}, {"settingsUnread", true}, {"settings", {{"socksPort", 9050}}}};
    Json read = users;
    read["settingsGeneration"] = 2;
    Json stored;
    {
        UiWindow w(1100, 740);
        w.ui().setState(users);
        w.type(214, L"DE, NL, US");
        w.click(125);
        w.type(453, L"27160");
        stored = w.ui().viewState();
    }
    const auto expectUsersSettingsAndTheRouteDraft = [&](UiWindow& w) {
        EXPECT_FALSE(w.impl().settingsDirty);
        EXPECT_EQ(w.impl().controlText(453), L"27150");
        EXPECT_TRUE(w.impl().routeDirty);
        EXPECT_EQ(w.impl().controlText(214), L"DE, NL, US");
    };
    Json written;
    {
        UiWindow w(1100, 740);
        w.ui().setState(unread);
        w.ui().restoreViewState(stored);
        EXPECT_EQ(w.impl().feedback, L"");
        w.type(453, L"27170");
        EXPECT_TRUE(w.impl().settingsDirty);
        EXPECT_EQ(w.impl().feedback, kHeldDraftReplacedFeedback);
        EXPECT_TRUE(w.impl().feedbackFailed) << "shown before a lastError saying why Tor waits";
        const std::string backEnd = test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi";
        const bool wasDark = w.impl().dark;
        for (const bool dark : {true, false}) {
            if (w.impl().dark != dark) w.useTheme(dark);
            w.capture().saveBmp(test::picturesDir() / ("held-draft-replaced-by-a-newer-change-" +
                                                       std::string(dark ? "dark-" : "light-") + backEnd + ".bmp"));
        }
        if (w.impl().dark != wasDark) w.useTheme(wasDark);
        // Told once: the page's next change has no held draft left to replace.
        w.impl().setFeedback({});
        w.type(453, L"27171");
        EXPECT_EQ(w.impl().feedback, L"");
        written = w.ui().viewState();
        EXPECT_EQ(written["settingsDirty"], true);
        EXPECT_EQ(written["fields"]["453"], "27171");
        EXPECT_EQ(written["draftBases"]["settings"], settingsBasis(unread));
        EXPECT_EQ(written["routeDirty"], true);
        EXPECT_EQ(written["fields"]["214"], "DE, NL, US");
        EXPECT_EQ(written["draftBases"]["route"], stored["draftBasis"]);

        // Read in this run.
        DialogScript script({dialogWait(), dialogKey(VK_ESCAPE)});
        w.ui().setState(read);
        EXPECT_TRUE(script.finished()) << "the dropped change was not told";
        expectUsersSettingsAndTheRouteDraft(w);
    }
    // The next run, on the user's settings read at once, or after another hold.
    for (const bool heldAgain : {false, true}) {
        SCOPED_TRACE(heldAgain);
        UiWindow w(1100, 740);
        w.ui().setState(heldAgain ? unread : users);
        DialogScript script({dialogWait(), dialogKey(VK_ESCAPE)});
        w.ui().restoreViewState(written);
        EXPECT_EQ(script.finished(), !heldAgain);
        if (heldAgain) {
            EXPECT_FALSE(w.impl().routeDirty || w.impl().settingsDirty);
            w.ui().setState(read);
            EXPECT_TRUE(script.finished()) << "the dropped change was not told";
        }
        expectUsersSettingsAndTheRouteDraft(w);
    }
}

TEST(UiCommands, BadSnapshotsAndTextAreSafe) {
    UiWindow w(1100, 740);
    auto listCount = [&](int id) { return SendMessageW(w.impl().controlHwnd(id), LVM_GETITEMCOUNT, 0, 0); };
    // Members of the wrong type read as absent.
    const Json mistyped = {{"circuits", "many"}, {"logs", 5}, {"route", {{"entry", {1, nullptr}}}}, {"bootstrap", 1e308}};
    EXPECT_NO_THROW(w.ui().setState(mistyped));
    EXPECT_EQ(listCount(302), 0);
    EXPECT_EQ(listCount(352), 0);
    EXPECT_EQ(w.impl().controlText(204), L"");
    // Ill-formed UTF-8 shows as replacement characters.
    EXPECT_NO_THROW(w.ui().setState(
        {{"status", std::string("\xff\xfe\xc3")}, {"logs", {{{"message", std::string("\xed\xa0\x80")}}}}}));
    ASSERT_EQ(w.impl().logRows.size(), 1u);
    EXPECT_NE(w.impl().logRows[0].text.find(L'\ufffd'), std::wstring::npos);
    // Only text codes reach the country pickers.
    EXPECT_NO_THROW(w.ui().setState({{"availableCountries", {{"exit", {"de", 7, "XX"}}}}, {"cooldown", -2147483647}}));
    EXPECT_EQ(SendMessageW(w.impl().controlHwnd(206), CB_GETCOUNT, 0, 0), 2);
    // A snapshot that is not an object is ignored: the last one stays shown.
    EXPECT_NO_THROW(w.ui().setState(Json::array()));
    EXPECT_EQ(SendMessageW(w.impl().controlHwnd(206), CB_GETCOUNT, 0, 0), 2);

    // Very long text with control characters, and right-to-left text, keep to the view state whole.
    const std::wstring name = std::wstring(100000, L'\u0416') + L"\x01\x02", path = L"\u0645\u0635\u0631\tNL";
    w.type(221, name);
    w.type(214, path);
    const Json view = w.ui().viewState();
    EXPECT_EQ(view["fields"]["221"], toUtf8(name));
    EXPECT_EQ(view["fields"]["214"], toUtf8(path));
    EXPECT_NO_THROW(view.dump());
}

}  // namespace
}  // namespace ombrix
