// The worker with the real engine on the private Tor network: every snapshot it hands the UI
// while Tor is started, stopped or restarted says what is happening, and none says "Protected"
// while tor.exe is not running and ready.
#include "app/engine_worker.h"
#include "app/tray_model.h"
#include "common/connection_status.h"
#include "common/text.h"
#include "engine/tests/testnet_engine.h"
#include "ui/json_getters.h"
#include "ui/status_banner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Posted {
    Json event;
    Clock::time_point at;
};

// Takes every event as the UI thread's drain would, with the time it arrived.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Posted> events;
    EngineWorker* worker = nullptr;

    EngineWorker::Notify notify() {
        return [this](EngineWorker::Signal signal) {
            if (signal != EngineWorker::Signal::eventsQueued) return;
            std::lock_guard lock(mutex);
            for (Json& event : worker->takeEvents()) events.push_back({std::move(event), Clock::now()});
            changed.notify_all();
        };
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    Json lastState() {
        std::lock_guard lock(mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->event.contains("state")) return it->event["state"];
        return Json::object();
    }
    // Waits until a state event from index `from` on satisfies the predicate.
    bool waitState(size_t from, const std::function<bool(const Json&)>& done, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].event.contains("state") && done(events[i].event["state"])) return true;
            return false;
        });
    }
    // The state events from `from` up to and including the first one after the result of `action`.
    std::vector<Posted> statesThroughResult(size_t from, const std::string& action, std::chrono::seconds limit) {
        std::vector<Posted> states;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] {
            states.clear();
            bool resultSeen = false;
            for (size_t i = from; i < events.size(); ++i) {
                const Json& e = events[i].event;
                if (e.value("action", "") == action) resultSeen = true;
                if (!e.contains("state")) continue;
                states.push_back({e["state"], events[i].at});
                if (resultSeen) return true;
            }
            return false;
        });
        return states;
    }
};

const Palette kPalette = makePalette(true);

std::string chipText(const Json& state) { return toUtf8(headerChipText(makeStatusBanner(state, true, kPalette))); }

// One line per snapshot: time since the request, what the engine says and what the UI would show.
void printPhases(const char* action, const std::vector<Posted>& states, Clock::time_point requested) {
    std::printf("%s: %zu snapshots\n", action, states.size());
    for (const Posted& p : states) {
        const Json& s = p.event;
        std::printf("  +%5lld ms  running=%d ready=%d pid=%-6lld status=%-17s chip=%-16s tray=%s  (%s)\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(p.at - requested).count()),
                    jsonBool(s, "running", false), jsonBool(s, "ready", false),
                    static_cast<long long>(jsonInt(s, "pid", 0)), jsonString(s, "status", "").c_str(), chipText(s).c_str(),
                    toUtf8(trayTooltip(s, false, connectionStatus(s))).c_str(), jsonString(s, "operation", "").c_str());
    }
}

class WorkerOnTestnet : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.worker = &worker;
        worker.start(torEngineFactory(tor.install.folder.native()));
        ASSERT_TRUE(recorder.waitState(0, [](const Json&) { return true; }, 30s));
    }
    void TearDown() override {
        worker.requestStop();
        worker.join();
    }

    // Runs the action and returns the snapshots the UI gets until the one after its result.
    std::vector<Posted> run(const char* action, const Json& args = Json::object()) {
        const size_t from = recorder.size();
        const Clock::time_point requested = Clock::now();
        std::printf("%s requested while the UI shows %s\n", action, chipText(recorder.lastState()).c_str());
        worker.queueRequest(action, args);
        std::vector<Posted> states = recorder.statesThroughResult(from, action, 90s);
        printPhases(action, states, requested);
        return states;
    }
    void waitProtected() {
        const Clock::time_point since = Clock::now();
        ASSERT_TRUE(recorder.waitState(recorder.size() ? recorder.size() - 1 : 0,
                                       [](const Json& s) { return connectionStatus(s) == 2; }, 120s))
            << "Tor did not become connected with a verified exit: " << recorder.lastState().dump();
        std::printf("connected with a verified exit after %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count()));
    }

    test::TestnetEngine tor{"worker-phases"};
    Recorder recorder;
    EngineWorker worker{recorder.notify()};
};

// During the action nothing may read "Protected", and the first snapshot already names the phase.
void expectTruthful(const std::vector<Posted>& states, const char* firstStatus, const char* firstChip) {
    ASSERT_GE(states.size(), 2u) << "a snapshot during the action and one after its result";
    EXPECT_EQ(jsonString(states.front().event, "status", ""), firstStatus) << states.front().event.dump();
    EXPECT_EQ(chipText(states.front().event), firstChip);
    for (const Posted& p : states) {
        EXPECT_NE(connectionStatus(p.event), 2) << p.event.dump();
        EXPECT_NE(chipText(p.event), "Protected");
    }
}

TEST_F(WorkerOnTestnet, StartStopAndRestartNeverShowProtectedWhileTorIsDown) {
    const std::vector<Posted> started = run("tor.start");
    expectTruthful(started, "Starting", "Starting");
    waitProtected();

    const long long oldPid = jsonInt(recorder.lastState(), "pid", 0);
    const std::vector<Posted> restarted = run("tor.restart");
    expectTruthful(restarted, "Restarting", "Restarting");
    // While the old tor.exe is stopped it still runs, and is not ready; the new one has another pid.
    EXPECT_TRUE(jsonBool(restarted.front().event, "running", false));
    EXPECT_FALSE(jsonBool(restarted.front().event, "ready", true));
    EXPECT_NE(jsonInt(restarted.back().event, "pid", 0), oldPid);
    waitProtected();

    // A change that would restart Tor but is refused by the check before the stop: "Restarting"
    // while it is checked, then Tor, never touched, is shown as it is: still connected.
    run("route.apply", {{"preset", "manual"}, {"entry", {"SE"}}});
    waitProtected();
    const long long pid = jsonInt(recorder.lastState(), "pid", 0);
    const std::vector<Posted> refused =
        run("bridges.apply", {{"enabled", true},
                              {"type", "obfs4"},
                              {"lines", "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=" +
                                            std::string(70, 'A') + " iat-mode=0"}});
    ASSERT_GE(refused.size(), 2u);
    EXPECT_EQ(chipText(refused.front().event), "Restarting");
    EXPECT_EQ(jsonString(refused.back().event, "status", ""), "Connected");
    EXPECT_EQ(jsonInt(refused.back().event, "pid", 0), pid);
    EXPECT_EQ(connectionStatus(refused.back().event), 2);

    const std::vector<Posted> stopped = run("tor.stop");
    expectTruthful(stopped, "Stopping", "Stopping");
    EXPECT_EQ(jsonString(stopped.back().event, "status", ""), "Stopped");
    EXPECT_EQ(chipText(stopped.back().event), "Disconnected");
}

}  // namespace
}  // namespace ombrix
