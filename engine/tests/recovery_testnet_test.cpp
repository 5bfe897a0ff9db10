// Tor failing in the middle of an action, through the facade on the private Tor network: frozen
// and then killed while "route.build" waits for it, a guard reset whose state file cannot be
// replaced, and a restart, a guard reset, a settings roll-back and a route change whose start is
// refused. Each action fails with its own error, the log says what really failed, and Tor comes
// back by itself through the automatic restart and ends Connected; a stop the user asks for still
// keeps it stopped.
#include "common/files.h"
#include "common/text.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "tools/torbridge/tests/linux_processes.h"
#include "tools/torbridge/tests/linux_shell.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The messages logged after the entry with the id.
std::vector<std::string> messagesAfter(const Json& state, long long id) {
    std::vector<std::string> found;
    for (const Json& entry : state["logs"])
        if (entry["id"].get<long long>() > id) found.push_back(entry["message"]);
    return found;
}

bool contains(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

long long lastLogId(const Json& state) { return state["logs"].empty() ? 0 : state["logs"].back()["id"].get<long long>(); }

bool containsStart(const std::vector<std::string>& messages, const std::string& lead) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(lead, 0) == 0; });
}

std::string portInUse(int port) {
    return "Port " + std::to_string(port) + " is already in use. Select another port in Settings.";
}

// Takes the port as another program would, once the Tor that is going has let go of it: a Tor
// ended without its control connection is killed, and its ports stay taken a moment longer.
std::unique_ptr<test::HeldPort> holdPort(int port) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        try {
            return std::make_unique<test::HeldPort>(port);
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() >= deadline) throw;
            std::this_thread::sleep_for(20ms);
        }
    }
}


// One engine for the suite; every test leaves Tor connected.
class TorFailingInActions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tor = new test::TestnetEngine("recovery");
        tor->build();
        tor->engine->perform("tor.start", Json::object());
        tor->waitStatus("Connected", 120s);
    }
    static void TearDownTestSuite() {
        delete tor;
        tor = nullptr;
    }

    // The Linux tor behind the stand-in of this test's install; 0 when there is not exactly one.
    static int linuxTor() {
        const std::vector<int> found = test::linuxProcessesWith(tor->install.unixFolder + "/data/torrc.bridge");
        return found.size() == 1 ? found[0] : 0;
    }

    // After the failed action Tor is coming back by itself: "Restarting", then the automatic
    // restart with its first delay, then Connected without any further action.
    static void expectBackByItself(long long logsBefore) {
        const Json failed = tor->engine->state();
        EXPECT_EQ(failed["status"], "Restarting") << failed["lastError"];
        std::vector<std::string> seen;
        const Json state = tor->waitStatus("Connected", 90s, &seen);
        const std::vector<std::string> messages = messagesAfter(state, logsBefore);
        EXPECT_TRUE(contains(messages, "Automatic restart in 2 seconds (attempt 1).")) << state["logs"].dump(1);
        EXPECT_EQ(state["lastError"], "");
        std::string path;
        for (const std::string& status : seen) path += status + " ";
        std::printf("after the failure: %s\n", path.c_str());
    }

    static test::TestnetEngine* tor;
};

test::TestnetEngine* TorFailingInActions::tor = nullptr;

TEST_F(TorFailingInActions, FrozenAndKilledWhileRouteBuildWaits) {
    // A country route in settings.json, which the failed build replaces by Tor's default: that
    // save fails too, as settings.json cannot be replaced, and is told beside the build's failure.
    std::string exitCountry;
    for (const test::TestnetRelay& relay : test::testnetRelays())
        if (relay.role == "exit" && exitCountry.empty()) exitCountry = relay.country;
    tor->engine->perform("route.apply", {{"preset", "manual"}, {"exit", {exitCountry}}});
    test::ImmutableFile settings(tor->install.unixFolder + "/data/settings.json");
    ASSERT_TRUE(settings.locked()) << settings.output();
    const int pid = linuxTor();
    ASSERT_NE(pid, 0) << "no Linux tor of this install";
    const long long logsBefore = lastLogId(tor->engine->state());
    ASSERT_EQ(test::runLinuxScript("kill -STOP " + std::to_string(pid), 10s).status, 0);
    // While the action waits for the frozen Tor's answer, Tor dies.
    auto killer = std::async(std::launch::async, [pid] {
        std::this_thread::sleep_for(3s);
        return test::runLinuxScript("kill -KILL " + std::to_string(pid), 10s).status;
    });
    const std::string error =
        test::errorOf([] { tor->engine->perform("route.build", {{"path", "SE,DE"}, {"hops", 2}}); });
    EXPECT_EQ(killer.get(), 0);
    EXPECT_EQ(error, "Tor closed its control connection");
    const Json failed = tor->engine->state();
    EXPECT_EQ(failed["route"]["preset"], "tor_default");
    EXPECT_EQ(failed["lastError"], error);
    const std::vector<std::string> told = messagesAfter(failed, logsBefore);
    EXPECT_TRUE(contains(told, "Tor did not answer while its default routing was restored."));
    const std::string unsaved = "Cannot save " + pathToUtf8(tor->data / L"settings.json") + ": ";
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [&](const std::string& m) { return m.rfind(unsaved, 0) == 0; }), 1)
        << failed["logs"].dump(1);
    settings.release();
    expectBackByItself(logsBefore);
    EXPECT_EQ(Json::parse(test::readBytes(tor->data / L"settings.json"))["route"]["preset"], "tor_default");
    // Nothing told the user that Tor was stopped as if asked to.
    EXPECT_FALSE(contains(messagesAfter(tor->engine->state(), logsBefore), "Tor stopped. Guard state is preserved."));
    EXPECT_NE(linuxTor(), pid);
}

TEST_F(TorFailingInActions, AGuardResetWhoseStateFileCannotBeReplaced) {
    const fs::path stateFile = tor->data / L"tor-data" / L"state";
    tor->tickUntil([&](const Json&) { return fs::exists(stateFile); }, 60s);
    // Immutable, as a file held by another program: it can be read but not replaced.
    const std::string unixState = tor->install.unixFolder + "/data/tor-data/state";
    test::ImmutableFile locked(unixState);
    ASSERT_TRUE(locked.locked()) << locked.output();
    const std::string before = test::readBytes(stateFile);
    const long long logsBefore = lastLogId(tor->engine->state());

    const std::string error = test::errorOf([] { tor->engine->perform("tor.resetGuards", Json::object()); });
    EXPECT_EQ(error, "Cannot save " + pathToUtf8(stateFile));
    EXPECT_EQ(test::readBytes(stateFile), before);
    const std::vector<std::string> told = messagesAfter(tor->engine->state(), logsBefore);
    EXPECT_TRUE(contains(told, "The guard reset failed; Tor keeps its saved guards.")) << tor->engine->state()["logs"].dump(1);
    EXPECT_FALSE(containsStart(told, "Explicit guard recovery removed"));
    // Tor comes back with the state file it had, while that file is still immutable.
    expectBackByItself(logsBefore);
}

// The guard records are removed, and then Tor's start is refused (another program takes the SOCKS
// port in that moment): the log says that the reset was done and the start failed, not that the
// reset failed.
TEST_F(TorFailingInActions, AGuardResetWhoseStartIsRefused) {
    std::unique_ptr<test::HeldPort> holder;
    tor->engine->setProgress([&](bool phase) {
        if (phase && !holder && tor->engine->state()["operation"] == "Starting Tor")
            holder = holdPort(tor->socksPort);
    });
    const long long logsBefore = lastLogId(tor->engine->state());
    const std::string error = test::errorOf([] { tor->engine->perform("tor.resetGuards", Json::object()); });
    tor->engine->setProgress(nullptr);
    ASSERT_TRUE(holder);
    EXPECT_EQ(error, portInUse(tor->socksPort));
    const std::vector<std::string> told = messagesAfter(tor->engine->state(), logsBefore);
    EXPECT_TRUE(containsStart(told, "Explicit guard recovery removed ")) << tor->engine->state()["logs"].dump(1);
    EXPECT_TRUE(contains(told, "Tor could not be started again after the guard reset."));
    EXPECT_FALSE(containsStart(told, "The guard reset failed"));
    holder.reset();
    expectBackByItself(logsBefore);
}

// settings.save with a new SOCKS port that another program holds: the new start fails, the
// previous settings come back, and their start is refused as well (the old port taken in that
// moment). Tor is not left stopped: it comes back by itself on the previous settings.
TEST_F(TorFailingInActions, ASettingsRollBackWhoseStartIsRefused) {
    const int oldPort = tor->socksPort;
    int newPort = test::unusedLoopbackPort();
    while (newPort == oldPort || newPort == tor->controlPort) newPort = test::unusedLoopbackPort();
    test::HeldPort taken(newPort);
    std::unique_ptr<test::HeldPort> holder;
    int starts = 0;
    tor->engine->setProgress([&](bool phase) {
        if (phase && tor->engine->state()["operation"] == "Starting Tor" && ++starts == 2)
            holder = holdPort(oldPort);
    });
    const long long logsBefore = lastLogId(tor->engine->state());
    const std::string error =
        test::errorOf([&] { tor->engine->perform("settings.save", {{"settings", {{"socksPort", newPort}}}}); });
    tor->engine->setProgress(nullptr);
    ASSERT_TRUE(holder) << "the previous settings were not started again";
    EXPECT_EQ(error, portInUse(newPort));
    const Json failed = tor->engine->state();
    EXPECT_EQ(failed["settings"]["socksPort"], oldPort);
    EXPECT_TRUE(contains(messagesAfter(failed, logsBefore),
                         "Could not restart the previous configuration: " + portInUse(oldPort)));
    EXPECT_EQ(Json::parse(test::readBytes(tor->data / L"settings.json"))["settings"]["socksPort"], oldPort);
    holder.reset();
    expectBackByItself(logsBefore);
    EXPECT_EQ(tor->engine->state()["socksPort"], oldPort);
}

// A route change while Tor runs without its control connection restarts Tor; when that start is
// refused, Tor is not left stopped.
TEST_F(TorFailingInActions, ARouteChangeWhoseRestartIsRefused) {
    // The control connection is cut from the Linux side; the next tick notices, and before the
    // tick after it connects again, the route changes.
    const test::LinuxRun cut = test::runLinuxScript(
        "ss -K dst 127.0.0.1 dport = :" + std::to_string(tor->controlPort) + " >/dev/null", 10s);
    ASSERT_EQ(cut.status, 0) << cut.output;
    Json state;
    for (int attempt = 0; attempt < 50; ++attempt) {
        tor->engine->tick();
        state = tor->engine->state();
        if (state["lastError"] != "") break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(state["lastError"], "") << "the cut connection was not noticed";
    std::unique_ptr<test::HeldPort> holder;
    tor->engine->setProgress([&](bool phase) {
        if (phase && !holder && tor->engine->state()["operation"] == "Starting Tor")
            holder = holdPort(tor->socksPort);
    });
    const long long logsBefore = lastLogId(tor->engine->state());
    const std::string error = test::errorOf([] { tor->engine->perform("route.apply", {{"preset", "tor_default"}}); });
    tor->engine->setProgress(nullptr);
    ASSERT_TRUE(holder) << "route.apply did not restart Tor: " << error;
    EXPECT_EQ(error, portInUse(tor->socksPort));
    EXPECT_TRUE(contains(messagesAfter(tor->engine->state(), logsBefore),
                         "Tor could not be started again with the new route."));
    holder.reset();
    expectBackByItself(logsBefore);
}

TEST_F(TorFailingInActions, ARestartWhoseStartIsRefusedThenAUserStop) {
    // Another program takes the SOCKS port in the moment between the stop and the start, and
    // holds it for some seconds: the restart's start fails, the automatic restart waits it out.
    std::unique_ptr<test::HeldPort> holder;
    tor->engine->setProgress([&](bool phase) {
        if (phase && !holder && tor->engine->state()["operation"] == "Starting Tor")
            holder = holdPort(tor->socksPort);
    });
    const long long logsBefore = lastLogId(tor->engine->state());
    const std::string error = test::errorOf([] { tor->engine->perform("tor.restart", Json::object()); });
    tor->engine->setProgress(nullptr);
    ASSERT_TRUE(holder);
    EXPECT_EQ(error, "Port " + std::to_string(tor->socksPort) + " is already in use. Select another port in Settings.");
    const auto released = std::chrono::steady_clock::now() + 5s;
    tor->tickUntil([&](const Json&) { return std::chrono::steady_clock::now() >= released; }, 10s);
    EXPECT_EQ(tor->engine->state()["status"], "Restarting");
    holder.reset();
    expectBackByItself(logsBefore);
    // The start that the held port refused again waited longer.
    EXPECT_TRUE(contains(messagesAfter(tor->engine->state(), logsBefore), "Automatic restart in 4 seconds (attempt 2)."));

    // The user's stop is final: no automatic restart follows.
    tor->engine->perform("tor.stop", Json::object());
    const auto end = std::chrono::steady_clock::now() + 8s;
    const Json state = tor->tickUntil([&](const Json&) { return std::chrono::steady_clock::now() >= end; }, 15s);
    EXPECT_EQ(state["status"], "Stopped");
    EXPECT_EQ(state["pid"], 0);
    tor->engine->perform("tor.start", Json::object());
    tor->waitStatus("Connected", 120s);
}

}  // namespace
}  // namespace ombrix
