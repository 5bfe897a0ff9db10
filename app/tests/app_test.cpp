// The App on its window with a scripted engine and the recording UI: fan-out, dispatch, notices,
// the orderly exit, the end of a session and the event drain's faults.
#include "app/tests/app_fixture.h"

#include "common/text.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;

int numberOf(const Json& state) { return state.value("n", 0); }

TEST_F(AppFixture, EverySnapshotCarriesTheAppMembersAndBusyFollowsThePendingActions) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    const Json first = ui().states.front();
    EXPECT_EQ(first["busy"], false);
    ASSERT_TRUE(first["admin"].is_object());
    for (const char* key : {"elevated", "registered", "available", "reason"}) EXPECT_TRUE(first["admin"].contains(key)) << key;
    EXPECT_EQ(first["update"]["state"], "idle");
    EXPECT_EQ(first["update"].size(), 10u);

    script.hold();
    app->handleAction("tor.start", Json::object());
    app->handleAction("tor.checkExit", Json::object());
    EXPECT_EQ(ui().states.back()["busy"], true) << "the UI shows busy at once";
    script.waitInPerform();
    app->postEvent(Json{{"state", {{"n", 100}, {"settings", {{"updateAsked", true}}}}}});
    ASSERT_TRUE(pumpUntil([&] { return numberOf(ui().states.back()) == 100; }));
    EXPECT_EQ(ui().states.back()["busy"], true) << "a snapshot applied while actions wait";
    script.release();
    ASSERT_TRUE(pumpUntil([&] { return ui().results.size() == 2 && ui().states.back()["busy"] == false; }));
    EXPECT_EQ(ui().results[0].first, "tor.start");
    EXPECT_EQ(ui().results[1].first, "tor.checkExit");
    EXPECT_TRUE(ui().notices.empty()) << "results without _error show no notice";
}

TEST_F(AppFixture, AFailedActionGivesItsResultThenOneNotice) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    app->handleAction("bad.action", Json::object());
    ASSERT_TRUE(pumpUntil([&] { return !ui().notices.empty(); }));
    ASSERT_EQ(ui().results.size(), 1u);
    EXPECT_EQ(ui().results[0].second, (Json{{"_error", "Unknown action: bad.action"}}));
    EXPECT_EQ(ui().notices[0], (std::pair<std::string, std::string>("Ombrix", "Unknown action: bad.action")));
    pumpFor(200ms);
    EXPECT_EQ(ui().notices.size(), 1u);
}

TEST_F(AppFixture, The33rdWaitingRequestIsRefusedWithANotice) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    script.hold();
    app->handleAction("first", Json::object());
    script.waitInPerform();
    for (int i = 0; i < 32; ++i) app->handleAction("queued", Json::object());
    EXPECT_TRUE(ui().notices.empty());
    app->handleAction("refused", Json::object());
    ASSERT_EQ(ui().notices.size(), 1u);
    EXPECT_EQ(ui().notices[0].second, "Wait for the current operation.");
    EXPECT_EQ(app->worker.pendingActions(), 33);
    script.release();
    ASSERT_TRUE(pumpUntil([&] { return ui().results.size() == 33; }));
}

TEST_F(AppFixture, AnEngineThatCannotBeBuiltEndsInTheFatalNoticeAndExitCode1) {
    AppServices services;
    services.engine = []() -> std::unique_ptr<WorkerEngine> {
        throw std::runtime_error("create_directories: Access is denied.");
    };
    startApp(std::move(services));
    ASSERT_TRUE(pumpUntil([&] { return quit; }));
    EXPECT_EQ(quitCode, 1);
    ASSERT_EQ(ui().notices.size(), 1u);
    EXPECT_EQ(ui().notices[0], (std::pair<std::string, std::string>("Ombrix controller",
                                                                    "create_directories: Access is denied.")));
    EXPECT_FALSE(IsWindow(app->window));
}

TEST_F(AppFixture, ClosingHidesWithCloseToTrayAndOtherwiseStopsTorAndExits) {
    startApp();
    ShowWindow(app->window, SW_SHOW);
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    SendMessageW(app->window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(app->window)) << "close-to-tray is on by default";
    EXPECT_FALSE(app->closing);
    pumpFor(150ms);
    EXPECT_FALSE(quit);

    Json snapshot = Json{{"running", true}, {"settings", {{"minimizeToTray", false}, {"updateAsked", true}}}};
    script.setSnapshot(snapshot);
    ASSERT_TRUE(pumpUntil([&] { return ui().states.back()["running"] == true; }));
    script.hold();  // keep the worker busy, so the stopping state can be seen
    app->handleAction("tor.newIdentity", Json::object());
    script.waitInPerform();
    SendMessageW(app->window, WM_CLOSE, 0, 0);
    EXPECT_EQ(test::windowTitleOf(app->window), L"Ombrix - Stopping Tor...");
    EXPECT_FALSE(IsWindowEnabled(app->window));
    EXPECT_TRUE(IsWindow(app->window)) << "the window stays until the worker has stopped Tor";
    const size_t results = ui().results.size();
    app->handleAction("tor.start", Json::object());  // dropped while closing
    script.release();
    ASSERT_TRUE(pumpUntil([&] { return quit; }));
    EXPECT_EQ(quitCode, 0);
    std::lock_guard lock(script.mutex);
    EXPECT_TRUE(script.shutDown);
    EXPECT_TRUE(script.destroyed);
    EXPECT_EQ(std::count(script.performed.begin(), script.performed.end(), "tor.start"), 0);
    EXPECT_LE(ui().results.size(), results + 1);
}

// A window closed before the first snapshot follows the user's close-to-tray setting once that
// snapshot brings it, instead of the default.
TEST_F(AppFixture, AClosedWindowBeforeTheFirstSnapshotFollowsTheSavedSetting) {
    for (const bool toTray : {false, true}) {
        SCOPED_TRACE(toTray ? "close to tray" : "close exits");
        script.setSnapshot(Json{{"running", false},
                                {"settings", {{"minimizeToTray", toTray}, {"updateAsked", true}, {"updateCheck", false}}}});
        startApp();
        ShowWindow(app->window, SW_SHOW);
        SendMessageW(app->window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindowVisible(app->window)) << "nothing is decided before the snapshot";
        if (toTray) {
            ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
            EXPECT_FALSE(IsWindowVisible(app->window));
            EXPECT_FALSE(app->closing);
            app->requestExit();
        }
        ASSERT_TRUE(pumpUntil([&] { return quit; }));
        EXPECT_EQ(quitCode, 0);
        app.reset();
    }
}

// A cancelled sign-out must leave the program working; only a confirmed end of the session stops
// Tor, within a bounded wait.
TEST_F(AppFixture, ACancelledSessionEndChangesNothing) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    EXPECT_EQ(SendMessageW(app->window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(app->window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_FALSE(app->worker.stopping());
    app->handleAction("tor.start", Json::object());
    ASSERT_TRUE(pumpUntil([&] { return ui().results.size() == 1; }));
    EXPECT_EQ(ui().results[0].second["did"], "tor.start");
    const int before = numberOf(ui().states.back());
    ASSERT_TRUE(pumpUntil([&] { return numberOf(ui().states.back()) > before + 1; })) << "snapshots keep coming";
    EXPECT_EQ(ui().states.back()["busy"], false);

    const auto t0 = std::chrono::steady_clock::now();
    SendMessageW(app->window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
    EXPECT_TRUE(app->worker.finished());
    std::lock_guard lock(script.mutex);
    EXPECT_TRUE(script.shutDown);
}

// One event that fails to apply must not take the rest of its batch with it: here a lost
// "updateDone" would leave the install flag set (dropping every later action) and a lost
// "action" would lose the user's result.
TEST_F(AppFixture, AnEventThatFailsIsReportedAndTheRestOfTheBatchIsApplied) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    app->installing = true;
    app->updateTaskRunning = true;
    ui().beforeSetState = [](const Json& snapshot) {
        if (snapshot.contains("poison")) throw std::runtime_error("The snapshot could not be shown.");
    };
    app->postEvent(Json{{"state", {{"poison", true}, {"settings", {{"updateAsked", true}}}}}});
    app->postEvent(Json{{"updateDone", {{"ok", false}, {"message", "HTTP 404."}}}});
    app->postEvent(Json{{"action", "tor.stop"}, {"result", {{"stopped", true}}}});
    ASSERT_TRUE(pumpUntil([&] { return !ui().results.empty(); }));
    EXPECT_EQ(ui().results[0], (std::pair<std::string, Json>("tor.stop", Json{{"stopped", true}})));
    EXPECT_FALSE(app->installing);
    EXPECT_EQ(app->updateState["message"], "Update failed: HTTP 404.");
    ASSERT_FALSE(ui().notices.empty());
    EXPECT_EQ(ui().notices[0], (std::pair<std::string, std::string>("Ombrix", "The snapshot could not be shown.")));
    app->handleAction("tor.start", Json::object());
    ASSERT_TRUE(pumpUntil([&] { return ui().results.size() == 2; })) << "actions are no longer dropped";
}

// A notice opened while an event is applied runs its own message loop, which drains newer
// events; the snapshots must still reach the UI oldest first.
TEST_F(AppFixture, EventsUnderAModalNoticeAreAppliedInThePostedOrder) {
    startApp();
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty(); }));
    ui().noticeLoopMs = 1200;  // two or more snapshots arrive while the notice is open
    app->handleAction("bad.action", Json::object());
    ASSERT_TRUE(pumpUntil([&] { return !ui().notices.empty() && numberOf(ui().states.back()) >= 6; }));
    int last = 0;
    for (const Json& state : ui().states) {
        EXPECT_GE(numberOf(state), last) << "an older snapshot after a newer one";
        last = numberOf(state);
    }
    // The busy state pushed by the dispatch reuses the snapshot it had; the rest are fresh ones.
    EXPECT_GE(ui().states.size(), 5u);
}

TEST_F(AppFixture, FirstStateRestoresTheViewAndConnectsOnce) {
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir / "native-ui.json") << R"({"ui": {"page": "route"}, "window": {"width": 1000}})";
    startApp();
    app->connectOnStart = true;
    ASSERT_TRUE(pumpUntil([&] { return ui().results.size() == 1; }));
    EXPECT_EQ(ui().restoredView, (Json{{"page", "route"}}));
    EXPECT_EQ(ui().results[0].first, "tor.start");
    pumpFor(700ms);
    EXPECT_EQ(ui().results.size(), 1u) << "later snapshots never queue it again";

    // The first state starts the preferences writer: the file now holds the UI's view state.
    ASSERT_TRUE(pumpUntil([&] {
        return PrefsFile(dataDir).read().value("ui", Json()) == Json{{"page", "overview"}};
    }, 3s));
    EXPECT_TRUE(PrefsFile(dataDir).read()["window"].is_object());
}

// A DPI change fits the window to the new monitor but saves the size the user chose; back at the
// old DPI the window has that size again. Only a resize by the user changes what is saved.
TEST_F(AppFixture, ADpiChangeNeitherShrinksTheSavedSizeNorTheWindowForGood) {
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir / "native-ui.json") << R"({"window": {"width": 900, "height": 700}})";
    startApp();  // the fixture's window is 900 x 700 pixels at 96 DPI
    ASSERT_TRUE(pumpUntil([&] { return app->stateReceived; }));
    const auto size = [&] {
        RECT r{};
        GetWindowRect(app->window, &r);
        return std::pair<long, long>{r.right - r.left, r.bottom - r.top};
    };
    const auto saved = [&] {
        app->savePrefs();
        const Json window = PrefsFile(dataDir).read().value("window", Json::object());
        return std::pair<int, int>{window.value("width", 0), window.value("height", 0)};
    };
    const auto dpiChange = [&](int dpi, RECT suggested) {
        SendMessageW(app->window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    };
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ASSERT_LT(work.bottom - work.top, 1400) << "the screen must be too small for the window at 192 DPI";

    dpiChange(192, RECT{0, 0, 1800, 1400});
    EXPECT_EQ(size().second, work.bottom - work.top) << "fitted to the work area";
    EXPECT_EQ(saved(), (std::pair<int, int>{900, 700}));

    // Windows suggests the fitted size scaled back; the window takes the chosen size instead.
    const auto [fittedWidth, fittedHeight] = size();
    dpiChange(96, RECT{0, 0, fittedWidth / 2, fittedHeight / 2});
    EXPECT_EQ(size(), (std::pair<long, long>{900, 700}));
    EXPECT_EQ(saved(), (std::pair<int, int>{900, 700}));

    // The user's own resize is what is saved from then on, also across a DPI change.
    SetWindowPos(app->window, nullptr, 0, 0, 1000, 760, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    EXPECT_EQ(saved(), (std::pair<int, int>{1000, 760}));
    dpiChange(144, RECT{0, 0, 1500, 1140});
    dpiChange(96, RECT{0, 0, 1000, 760});
    EXPECT_EQ(size(), (std::pair<long, long>{1000, 760}));
    EXPECT_EQ(saved(), (std::pair<int, int>{1000, 760}));
}

}  // namespace
}  // namespace ombrix
