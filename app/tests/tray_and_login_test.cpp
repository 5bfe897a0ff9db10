// The tray icon's texts and menu, its refresh from snapshots, start at sign-in and the clipboard.
#include "app/admin_relaunch.h"
#include "app/launch_at_login.h"
#include "app/tests/app_fixture.h"
#include "app/tray_model.h"
#include "common/connection_status.h"
#include "common/text.h"
#include "ui/status_banner.h"

#include <string>

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// Tooltips are compared whole, so this has to match the name and version that trayTooltip puts in
// front.
const std::wstring kPrefix = L"Ombrix 2.1.11 - ";

// A null exitState leaves the "exit" key out altogether, which is a different case from an exit
// whose state is "unverified".
Json connectedSnapshot(const char* exitState) {
    Json s{{"running", true}, {"ready", true}, {"status", "Connected"}, {"lastError", ""}};
    if (exitState) s["exit"] = Json{{"state", exitState}};
    return s;
}

// Turning administrator mode on relaunches Ombrix elevated: a running Tor, and a start that waits
// for settings.json, go on in the new copy.
TEST(AdminRelaunch, CarriesOnATorThatRunsOrAStartThatWaits) {
    // The running flag alone does not decide: "Waiting for settings" has running false and still
    // gets --connect, while "Stopped", also not running, does not.
    const struct {
        const char* name;
        Json state;
        std::wstring arguments;
    } cases[] = {
        {"running", Json{{"running", true}, {"status", "Connected"}}, L"--admin-enable --connect"},
        {"starting", Json{{"running", true}, {"status", "Starting"}}, L"--admin-enable --connect"},
        {"waiting for settings", Json{{"running", false}, {"status", "Waiting for settings"}},
         L"--admin-enable --connect"},
        {"stopped", Json{{"running", false}, {"status", "Stopped"}}, L"--admin-enable"},
        {"no snapshot yet", Json::object(), L"--admin-enable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adminEnableArguments(c.state), c.arguments);
    }
}

TEST(TrayModel, TooltipFollowsTheVerdict) {
    // The text is chosen in steps: closing wins over everything, then the verdict, and with
    // verdict 0 the status from the snapshot, which reads "Stopped" when it is missing.
    const struct {
        const char* name;
        Json state;
        bool closing;
        std::wstring text;
    } cases[] = {
        {"verified", connectedSnapshot("verified"), false, L"Connected"},
        {"check failed", connectedSnapshot("error"), false, L"Connected"},
        {"checking", connectedSnapshot("checking"), false, L"Switching, verifying the new exit"},
        {"no exit", connectedSnapshot(nullptr), false, L"Switching, verifying the new exit"},
        {"unverified", connectedSnapshot("unverified"), false, L"Connected"},  // verdict 0: the status text
        {"stopped", Json{{"status", "Stopped"}}, false, L"Stopped"},
        {"no status", Json::object(), false, L"Stopped"},
        {"closing", connectedSnapshot("verified"), true, L"Stopping Tor"},
        {"status in UTF-8", Json{{"status", "Démarrage"}}, false, L"D\u00e9marrage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // While closing, the verdict is passed as 0 although the snapshot still says Connected, so
        // "Stopping Tor" can only come from the closing flag.
        const int verdict = c.closing ? 0 : connectionStatus(c.state);
        EXPECT_EQ(trayTooltip(c.state, c.closing, verdict), kPrefix + c.text);
    }
    // The tray icon's szTip field holds 128 characters with the terminator. The 16 of the prefix
    // and 300 of status make 316, which must be cut to 127.
    EXPECT_EQ(trayTooltip(Json{{"status", std::string(300, 'x')}}, false, 0).size(), 127u);
}

// The snapshots the engine publishes while Tor is stopped, restarted and started, and what the
// verdict, the header chip, the banner and the tray make of each.
TEST(TrayModel, EveryPhaseOfAStopOrStartSaysWhatHappens) {
    // The two phases in which the old Tor is ending still carry this verified exit; it must not
    // count as a connection once ready is false.
    const Json verified{{"state", "verified"}, {"ip", "127.2.0.1"}};
    const Json unchecked{{"state", "unchecked"}};
    // ready and connected are false in every phase, so the verdict stays 0 and the texts have to
    // come from status, operation, bootstrap and lastError.
    auto snapshot = [](bool running, const char* status, const char* operation, int bootstrap, const Json& exit) {
        return Json{{"running", running}, {"ready", false},      {"connected", false}, {"status", status},
                    {"operation", operation}, {"bootstrap", bootstrap}, {"exit", exit},       {"lastError", ""}};
    };
    const struct {
        const char* phase;
        Json state;
        // The chip and the tray follow the status, the detail follows the operation. With status
        // "Restarting" and operation "Stopping Tor", chip and tray say "Restarting" and the detail
        // "Stopping Tor". An empty operation while starting gives "Starting Tor", and once Tor
        // runs the chip and the detail also show the bootstrap percentage.
        std::wstring chip, detail, tray;
    } cases[] = {
        {"stop: old Tor ending", snapshot(true, "Stopping", "Stopping Tor", 100, verified), L"Stopping", L"Stopping Tor",
         L"Stopping"},
        {"restart: old Tor ending", snapshot(true, "Restarting", "Stopping Tor", 100, verified), L"Restarting",
         L"Stopping Tor", L"Restarting"},
        {"restart: configuration test", snapshot(false, "Restarting", "Starting Tor", 0, unchecked), L"Restarting",
         L"Starting Tor", L"Restarting"},
        {"start: configuration test", snapshot(false, "Starting", "Starting Tor", 0, unchecked), L"Starting",
         L"Starting Tor", L"Starting"},
        {"start: no operation text", snapshot(false, "Starting", "", 0, unchecked), L"Starting", L"Starting Tor",
         L"Starting"},
        {"launched", snapshot(true, "Starting", "Waiting for Tor control", 0, unchecked), L"Connecting  0%",
         L"Bootstrapping 0%  \u00B7  Waiting for Tor control", L"Starting"},
        {"stopped", snapshot(false, "Stopped", "", 0, unchecked), L"Disconnected",
         L"Tor is stopped. Connect to send your applications through the Tor network.", L"Stopped"},
        {"start waiting for settings.json",
         [&] {
             Json s = snapshot(false, "Waiting for settings", "Waiting for settings.json", 0, unchecked);
             // Here the detail must show this reason and not the operation text, so the user
             // learns what the start is waiting for.
             s["lastError"] = "Tor waits for your saved settings: X is held open by another program; Tor starts on "
                              "them as soon as the file can be read.";
             return s;
         }(),
         L"Waiting to start",
         L"Tor waits for your saved settings: X is held open by another program; Tor starts on them as soon as the "
         L"file can be read.",
         L"Waiting for settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        const int verdict = connectionStatus(c.state);
        EXPECT_EQ(verdict, 0);
        const StatusBanner banner = makeStatusBanner(c.state, true, makePalette(true));
        EXPECT_EQ(headerChipText(banner), c.chip);
        EXPECT_EQ(banner.detail, c.detail);
        EXPECT_EQ(trayTooltip(c.state, false, verdict), kPrefix + c.tray);
    }
}

TEST(TrayModel, MenuItemsFollowRunningReadyAndCooldown) {
    // Identity depends on ready and cooldown, not on running: the row whose running is the text
    // "true" counts as not running, so Start is offered, yet identity stays enabled. A missing
    // cooldown counts as none, while 4 disables the item.
    const struct {
        Json state;
        bool start, stop, identity;
    } cases[] = {
        {Json{{"running", true}, {"ready", true}, {"cooldown", 4}}, false, true, false},
        {Json{{"running", true}, {"ready", true}, {"cooldown", 0}}, false, true, true},
        {Json{{"running", true}, {"ready", false}}, false, true, false},
        {Json{{"running", false}}, true, false, false},
        {Json{{"running", "true"}, {"ready", true}}, true, false, true},  // a text is not a bool
        // A start waiting for settings.json: Disconnect ends the wait, Connect has been asked.
        {Json{{"running", false}, {"status", "Waiting for settings"}}, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.dump());
        const TrayMenuState m = trayMenuState(c.state);
        EXPECT_EQ(m.startEnabled, c.start);
        EXPECT_EQ(m.stopEnabled, c.stop);
        EXPECT_EQ(m.identityEnabled, c.identity);
    }
    EXPECT_EQ(std::wstring(connectionBalloon(true).title), L"Tor connected");
    EXPECT_EQ(std::wstring(connectionBalloon(false).text), L"Open Ombrix to see connection progress.");
}

using TrayFixture = test::AppFixture;

TEST_F(TrayFixture, TooltipFollowsTheVerdictAndWhileDownTheStatusAndSaysStoppingOnExit) {
    startApp();
    // The worker publishes its states from its own thread, so the test pumps messages until the
    // first one has reached the UI before it looks at the tray.
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    EXPECT_EQ(std::wstring(app->trayIcon.szTip), kPrefix + L"Stopped");
    script.setSnapshot(Json{{"running", true}, {"status", "Starting"}, {"settings", {{"updateAsked", true}}}});
    ASSERT_TRUE(pumpUntil([&] { return ui().states.back().value("status", "") == "Starting"; }));
    EXPECT_EQ(std::wstring(app->trayIcon.szTip), kPrefix + L"Starting") << "the verdict stays 0, the text follows";

    Json connected = connectedSnapshot("verified");
    // setSnapshot replaces the whole snapshot, so the settings have to be given again each time.
    connected["settings"] = Json{{"updateAsked", true}};
    script.setSnapshot(connected);
    ASSERT_TRUE(pumpUntil([&] { return app->trayVerdict == 2; }));
    EXPECT_TRUE(app->trayConnected);
    EXPECT_EQ(std::wstring(app->trayIcon.szTip), kPrefix + L"Connected");

    script.hold();  // the window lives until the worker has stopped: keep it busy meanwhile
    // The order matters: hold() first, so that this action blocks in perform, then
    // waitInPerform(), so that the worker is surely busy there when the exit is requested.
    app->handleAction("tor.newIdentity", Json::object());
    script.waitInPerform();
    app->requestExit();
    EXPECT_EQ(std::wstring(app->trayIcon.szTip), kPrefix + L"Stopping Tor");
    EXPECT_FALSE(app->trayConnected);
    // Without this the worker would wait in perform for good and could never finish stopping.
    script.release();
}

TEST_F(TrayFixture, ABalloonOnlyWhenReadinessChangesWhileHidden) {
    // Ready from the first state on: a first state of the fixture's default (stopped) would make
    // the not-ready state below no change at all.
    Json ready = connectedSnapshot("verified");
    ready["settings"] = Json{{"updateAsked", true}};
    // Set before startApp(), so that the very first state the engine gives is already the ready
    // one.
    script.setSnapshot(ready);
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    ASSERT_TRUE(app->state.value("ready", false));
    EXPECT_EQ(app->trayIcon.szInfoTitle[0], L'\0') << "none on the first state";
    Json notReady = ready;
    notReady["ready"] = false;
    script.setSnapshot(notReady);
    // The default is the opposite of the value awaited, so a state without "ready" does not end
    // the wait. The wait for true below uses false for the same reason.
    ASSERT_TRUE(pumpUntil([&] { return app->state.value("ready", true) == false; }));
    EXPECT_EQ(std::wstring(app->trayIcon.szInfoTitle), L"Tor connection changed") << "the window is hidden";
    // Cleared by hand, because the title of the last balloon stays in the structure and would look
    // like a new one in the check below.
    app->trayIcon.szInfoTitle[0] = L'\0';
    // The window is shown before the snapshot changes, so the change back to ready arrives while
    // it is visible.
    ShowWindow(app->window, SW_SHOW);
    script.setSnapshot(ready);
    ASSERT_TRUE(pumpUntil([&] { return app->state.value("ready", false) == true; }));
    EXPECT_EQ(app->trayIcon.szInfoTitle[0], L'\0') << "none while the window is visible";
}

std::wstring runValue() {
    wchar_t data[1024]{};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Ombrix", RRF_RT_REG_SZ,
                     nullptr, data, &size) != ERROR_SUCCESS)
        return L"<none>";
    return data;
}

// The path is quoted because it may contain spaces, and the root folder "D:\" must not end up with
// a second backslash before Ombrix.exe.
TEST(LaunchAtLogin, TheRunValueNamesOmbrixExeWithTray) {
    EXPECT_EQ(launchAtLoginCommand(L"C:\\Program Files\\Ombrix"), L"\"C:\\Program Files\\Ombrix\\Ombrix.exe\" --tray");
    EXPECT_EQ(launchAtLoginCommand(L"D:\\"), L"\"D:\\Ombrix.exe\" --tray");
}

TEST_F(TrayFixture, TheSettingWritesAndRemovesTheRunValue) {
    setLaunchAtLogin(false, L"");
    // Planted before the app starts with a folder that is not the app's own, so the checks below
    // can tell an untouched value from a rewritten one.
    setLaunchAtLogin(true, L"C:\\Old install");  // left over from an earlier install
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    EXPECT_EQ(runValue(), L"\"C:\\Old install\\Ombrix.exe\" --tray") << "off at start: an old value stays";

    // Switching the setting on must replace the old command with one for the app's own folder;
    // switching it off afterwards must delete the value.
    script.setSnapshot(Json{{"settings", {{"launchAtLogin", true}, {"updateAsked", true}}}});
    ASSERT_TRUE(pumpUntil([&] { return app->launchAtLogin; }));
    EXPECT_EQ(runValue(), launchAtLoginCommand(app->appFolder));
    script.setSnapshot(Json{{"settings", {{"launchAtLogin", false}, {"updateAsked", true}}}});
    ASSERT_TRUE(pumpUntil([&] { return !app->launchAtLogin; }));
    EXPECT_EQ(runValue(), L"<none>");
}

TEST_F(TrayFixture, ClipboardCopyPutsUnicodeTextThere) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    // The empty text comes second on purpose: it has to replace the first one, so a copy that
    // skipped empty text would leave the old words there and fail.
    for (const std::string& text : {std::string("Exit 127.0.0.2 — relayDE"), std::string()}) {
        app->handleAction("clipboard.copy", Json{{"text", text}});
        ASSERT_FALSE(ui().results.empty());
        // Nothing is pumped after handleAction, so the result must have been reported before it
        // returned.
        EXPECT_EQ(ui().results.back(), (std::pair<std::string, Json>("clipboard.copy", Json::object())));
        ASSERT_TRUE(OpenClipboard(app->window));
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(toUtf8(static_cast<const wchar_t*>(GlobalLock(data))), text);
        // The handle still belongs to the clipboard, so it is unlocked but not freed. Closing the
        // clipboard then lets the next round's copy open it.
        GlobalUnlock(data);
        CloseClipboard();
    }
    EXPECT_TRUE(ui().notices.empty());
}

}  // namespace
}  // namespace ombrix
