// Tor failing in the middle of an action, through the facade on the private Tor network: frozen
// and then killed while "route.build" waits for it, a guard reset whose state file cannot be
// replaced, a restart whose start is refused. Each action fails with its error, and Tor comes
// back by itself through the automatic restart and ends Connected; a stop the user asks for
// still keeps it stopped.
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
    EXPECT_EQ(tor->engine->state()["route"]["preset"], "tor_default");
    EXPECT_TRUE(contains(messagesAfter(tor->engine->state(), logsBefore),
                         "Tor did not answer while its default routing was restored."));
    expectBackByItself(logsBefore);
    // Nothing told the user that Tor was stopped as if asked to.
    EXPECT_FALSE(contains(messagesAfter(tor->engine->state(), logsBefore), "Tor stopped. Guard state is preserved."));
    EXPECT_NE(linuxTor(), pid);
}

TEST_F(TorFailingInActions, AGuardResetWhoseStateFileCannotBeReplaced) {
    const fs::path stateFile = tor->data / L"tor-data" / L"state";
    tor->tickUntil([&](const Json&) { return fs::exists(stateFile); }, 60s);
    // Immutable, as a file held by another program: it can be read but not replaced.
    const std::string unixState = tor->install.unixFolder + "/data/tor-data/state";
    ASSERT_EQ(test::runLinuxScript("chattr +i " + test::shellQuoted(unixState), 10s).status, 0);
    struct Release {
        std::string path;
        ~Release() { test::runLinuxScript("chattr -i " + test::shellQuoted(path), 10s); }
    } release{unixState};
    const std::string before = test::readBytes(stateFile);
    const long long logsBefore = lastLogId(tor->engine->state());

    const std::string error = test::errorOf([] { tor->engine->perform("tor.resetGuards", Json::object()); });
    std::printf("tor.resetGuards failed with: %s\n", error.c_str());
    EXPECT_NE(error, "");
    EXPECT_EQ(test::readBytes(stateFile), before);
    EXPECT_TRUE(contains(messagesAfter(tor->engine->state(), logsBefore),
                         "The guard reset failed after Tor was stopped."));
    // Tor comes back with the state file it had, while that file is still immutable.
    expectBackByItself(logsBefore);
}

TEST_F(TorFailingInActions, ARestartWhoseStartIsRefusedThenAUserStop) {
    // Another program takes the SOCKS port in the moment between the stop and the start, and
    // holds it for some seconds: the restart's start fails, the automatic restart waits it out.
    std::unique_ptr<test::HeldPort> holder;
    tor->engine->setProgress([&](bool phase) {
        if (phase && !holder && tor->engine->state()["operation"] == "Starting Tor")
            holder = std::make_unique<test::HeldPort>(tor->socksPort);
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
