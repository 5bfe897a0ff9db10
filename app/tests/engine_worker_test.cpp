// The worker thread and its queues, driven through a scripted engine.
#include "app/engine_worker.h"
#include "app/tests/scripted_engine.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects every event the worker posts, as the UI thread's drain would.
struct Collector {
    // Guards the events, times and signal count below, which the worker's notifications write
    // while the test waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> events;
    // Runs parallel to the state events: entry k belongs to the k-th event with a "state" member.
    // It holds the time the event was taken from the queue, not the time it was posted.
    std::vector<Clock::time_point> stateTimes;
    int finishedSignals = 0;
    // Set after construction, since the worker needs the notify callback first and the callback
    // needs the worker. It must be set before the worker starts.
    EngineWorker* worker = nullptr;

    EngineWorker::Notify notify() {
        return [this](EngineWorker::Signal signal) {
            std::lock_guard lock(mutex);
            if (signal == EngineWorker::Signal::finished) {
                ++finishedSignals;
            } else {
                // One signal may stand for several events, so the whole queue is taken. Doing so
                // under the lock keeps events in posted order and in step with stateTimes.
                for (Json& event : worker->takeEvents()) {
                    if (event.contains("state")) stateTimes.push_back(Clock::now());
                    events.push_back(std::move(event));
                }
            }
            changed.notify_all();
        };
    }
    // The predicate runs with the mutex held, so it can read the members directly but must not
    // lock the mutex again. False means the time ran out.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(); });
    }
    // Takes no lock itself: it is meant for use inside a waitFor predicate or after the worker has
    // been joined.
    size_t count(const char* member) {
        size_t n = 0;
        for (const Json& e : events) n += e.contains(member);
        return n;
    }
};

// The worker is declared last and is therefore destroyed first, while the script and the collector
// it uses still exist, also when an assertion ends a test early.
struct WorkerFixture : ::testing::Test {
    test::EngineScript script;
    Collector collector;
    EngineWorker worker{collector.notify()};
    WorkerFixture() { collector.worker = &worker; }
};

TEST_F(WorkerFixture, RunsRequestsInOrderEachFollowedByAState) {
    worker.start(test::scriptedFactory(script));
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("state") >= 1; }));
    worker.queueRequest("tor.start", Json::object());
    worker.queueRequest("bad.action", Json{{"x", 1}});
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("action") == 2; }));
    // The second result alone is not enough: stopping now could cut off the state that follows it,
    // which the loop below looks for.
    ASSERT_TRUE(collector.waitFor([&] {
        return !collector.events.empty() && collector.events.back().contains("state");
    }));
    worker.requestStop();
    // After the join no thread adds events any more, so the list can be read without the lock.
    worker.join();

    std::vector<Json> actions;
    for (size_t i = 0; i < collector.events.size(); ++i) {
        const Json& e = collector.events[i];
        if (!e.contains("action")) continue;
        actions.push_back(e);
        ASSERT_LT(i + 1, collector.events.size());
        EXPECT_TRUE(collector.events[i + 1].contains("state")) << "a state follows every result";
    }
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["action"], "tor.start");
    EXPECT_EQ(actions[0]["result"]["did"], "tor.start");
    EXPECT_EQ(actions[1]["action"], "bad.action");
    EXPECT_EQ(actions[1]["result"], (Json{{"_error", "Unknown action: bad.action"}}));
    EXPECT_EQ(worker.pendingActions(), 0);
    EXPECT_TRUE(collector.events.front().contains("state")) << "the first event is the engine's first state";
}

TEST_F(WorkerFixture, RefusesThe33rdWaitingRequest) {
    worker.start(test::scriptedFactory(script));
    script.hold();
    worker.queueRequest("hold", Json::object());
    script.waitInPerform();  // the worker is busy with the first one; 32 may now wait
    for (int i = 0; i < 32; ++i) worker.queueRequest("queued." + std::to_string(i), Json::object());
    // The count includes the running request: 1 held in the engine plus 32 waiting.
    EXPECT_EQ(worker.pendingActions(), 33);
    EXPECT_EQ(test::errorOf([&] { worker.queueRequest("one.more", Json::object()); }),
              "Wait for the current operation.");
    EXPECT_EQ(worker.pendingActions(), 33) << "a refused request is not counted";

    script.release();
    // The second result means the first waiting request has left the queue.
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("action") >= 2; }));
    EXPECT_NO_THROW(worker.queueRequest("accepted.again", Json::object()));
    // 34 results: the held request, the 32 that waited and the one accepted after the release.
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("action") == 34; }));
    worker.requestStop();
    worker.join();
    std::lock_guard lock(script.mutex);
    ASSERT_EQ(script.performed.size(), 34u);
    // Index 0 is "hold", so queued.0 to queued.31 fill places 1 to 32 in the order they were
    // requested.
    EXPECT_EQ(script.performed[1], "queued.0");
    EXPECT_EQ(script.performed[32], "queued.31");
    EXPECT_EQ(script.performed[33], "accepted.again");
}

TEST_F(WorkerFixture, PostsAStateAboutEvery500msWhenIdle) {
    worker.start(test::scriptedFactory(script));
    ASSERT_TRUE(collector.waitFor([&] { return collector.stateTimes.size() >= 4; }, 5s));
    worker.requestStop();
    worker.join();
    for (size_t i = 1; i < collector.stateTimes.size(); ++i) {
        auto gap = collector.stateTimes[i] - collector.stateTimes[i - 1];
        // The times are taken when events are drained, so a gap may come out slightly under 500
        // ms.
        EXPECT_GE(gap, 490ms);
        EXPECT_LT(gap, 1500ms) << "the wait is sliced at 80 ms, so the interval cannot drift far";
    }
    std::lock_guard lock(script.mutex);
    // Four states span about 1.5 s, which holds some 18 passes of 80 ms; 10 leaves room for a slow
    // machine.
    EXPECT_GE(script.ticks, 10) << "the engine ticks on every pass, about every 80 ms";
}

TEST_F(WorkerFixture, ALongActionPostsItsPhaseAtOnceAndThenEvery500ms) {
    worker.start(test::scriptedFactory(script));
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("state") >= 1; }));
    // Taken before the request is queued, so that idle states from before it can be told apart
    // from those of the action.
    const Clock::time_point requested = Clock::now();
    worker.queueRequest("slow.stop", Json::object());
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("action") == 1; }));
    worker.requestStop();
    worker.join();

    // The states posted while the action ran: the phase at once, then the waits' states.
    std::vector<Clock::time_point> during;
    {
        std::lock_guard lock(collector.mutex);
        size_t stateIndex = 0;
        for (const Json& e : collector.events) {
            if (e.contains("action")) break;
            if (!e.contains("state")) continue;
            // The index moves only on state events, which keeps it matched to stateTimes when
            // other events lie between them.
            const Clock::time_point at = collector.stateTimes[stateIndex++];
            if (at >= requested) during.push_back(at);
        }
    }
    // With the phase posted at about 0 ms, the next states fall at about 500 and 1000 ms, and a
    // fourth would come only after the 1.2 s wait has ended.
    ASSERT_GE(during.size(), 3u) << "the phase, and one for each 500 ms of the 1.2 s wait";
    EXPECT_LT(during.front() - requested, 500ms) << "posted when the engine names the phase, not at the end";
    for (size_t i = 1; i < during.size(); ++i) EXPECT_GE(during[i] - during[i - 1], 490ms);
    std::lock_guard lock(script.mutex);
    EXPECT_FALSE(script.progressAtShutdown) << "nothing is posted from the shutdown's own stop";
}

TEST_F(WorkerFixture, StopShutsTheEngineDownWithoutRunningWaitingRequests) {
    worker.start(test::scriptedFactory(script));
    script.hold();
    worker.queueRequest("hold", Json::object());
    script.waitInPerform();
    worker.queueRequest("never.run", Json::object());
    // The stop is requested while the first action is still held. Released first, the worker could
    // take "never.run" from the queue before it saw the stop.
    worker.requestStop();
    script.release();
    EXPECT_TRUE(worker.waitFinished(5s));
    worker.join();
    EXPECT_TRUE(worker.finished());
    std::lock_guard lock(script.mutex);
    // The action already running is finished, not abandoned; only the waiting one is dropped.
    EXPECT_EQ(script.performed, std::vector<std::string>{"hold"});
    EXPECT_TRUE(script.shutDown);
    EXPECT_TRUE(script.destroyed);
    EXPECT_EQ(collector.finishedSignals, 1);
    EXPECT_EQ(collector.count("fatal"), 0u);
}

// Failing ticks and snapshots, and an action that throws something odd, leave the worker running.
TEST_F(WorkerFixture, FailuresInTheLoopDoNotEndTheWorker) {
    {
        std::lock_guard lock(script.mutex);
        // Set before the start so that the very first tick and snapshot fail too. The inner scope
        // gives the lock back before the worker needs it.
        script.failing = true;
    }
    worker.start(test::scriptedFactory(script));
    worker.queueRequest("odd.action", Json::object());
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("action") == 1; }));
    // While snapshots fail no state follows the result, so the last event is the action's own.
    EXPECT_EQ(collector.events.back()["result"], (Json{{"_error", "The action failed after an unexpected error."}}));
    {
        std::lock_guard lock(script.mutex);
        script.failing = false;
    }
    worker.queueRequest("tor.start", Json::object());
    // A state can arrive only once snapshots succeed again, so this shows that the loop has
    // recovered as well as the action.
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("action") == 2 && collector.count("state") >= 1; }));
    EXPECT_FALSE(worker.finished());
    worker.requestStop();
    worker.join();
    EXPECT_EQ(collector.count("fatal"), 0u);
    std::lock_guard lock(script.mutex);
    EXPECT_GE(script.ticks, 2);
    EXPECT_TRUE(script.shutDown);
}

// Failing ticks and snapshots repeat on every pass; the log gets each distinct failure once.
TEST_F(WorkerFixture, FailuresInTheLoopAreLoggedOncePerDistinctText) {
    {
        std::lock_guard lock(script.mutex);
        script.failing = true;
    }
    worker.start(test::scriptedFactory(script));
    // Locks the script's mutex itself, so the caller must have released it. The worker's ticks
    // wake the wait through the script's condition variable.
    const auto ticksAtLeast = [&](int n) {
        std::unique_lock lock(script.mutex);
        return script.changed.wait_for(lock, 10s, [&] { return script.ticks >= n; });
    };
    std::unique_lock lock(script.mutex);
    // Two reports are due in this phase, one for the failing tick and one for the failing
    // snapshot.
    ASSERT_TRUE(script.changed.wait_for(lock, 10s, [&] { return script.reported.size() >= 2; }));
    lock.unlock();
    // Snapshots are taken about every 500 ms: two seconds hold several failed ones.
    std::this_thread::sleep_for(2s);
    lock.lock();
    script.failing = false;
    script.oddFailing = true;
    // Read under the same lock that switches the kind of failure, so the ten further ticks awaited
    // below all run with the new one.
    const int ticks = script.ticks;
    lock.unlock();
    ASSERT_TRUE(ticksAtLeast(ticks + 10));
    lock.lock();
    script.oddFailing = false;
    lock.unlock();
    ASSERT_TRUE(collector.waitFor([&] { return collector.count("state") >= 1; }));
    worker.requestStop();
    worker.join();

    EXPECT_EQ(collector.count("fatal"), 0u);
    lock.lock();
    std::vector<std::string> reported = script.reported;
    // Sorted because the order in which ticks and snapshots first fail does not matter here. A
    // repeated report would still show up as an extra entry.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{
                            "A background step failed and is tried again: tick failed",
                            "A background step failed and is tried again: unexpected error",
                            "The current state could not be published and is tried again: state failed",
                        }));
}

TEST_F(WorkerFixture, AnEngineThatCannotBeBuiltEndsInOneFatalEvent) {
    // The factory runs on the worker's thread, so its exception does not reach the caller of
    // start; it comes back as the "fatal" event, and the worker then finishes.
    worker.start([]() -> std::unique_ptr<WorkerEngine> {
        throw std::runtime_error("create_directories: Access is denied.");
    });
    EXPECT_TRUE(worker.waitFinished(5s));
    worker.join();
    ASSERT_TRUE(collector.waitFor([&] { return collector.finishedSignals == 1; }));
    ASSERT_EQ(collector.events.size(), 1u);
    EXPECT_EQ(collector.events[0], (Json{{"fatal", "create_directories: Access is denied."}}));
}

TEST(EngineWorker, NeverStartedFinishesAtOnce) {
    EngineWorker worker([](EngineWorker::Signal) {});
    // With no thread started there is nothing to wait for, so even a zero wait succeeds.
    EXPECT_TRUE(worker.waitFinished(0ms));
    // The event queue works without a running engine. The notify callback does nothing here, so
    // the event stays queued until it is taken by hand, and taking it empties the queue.
    worker.postEvent(Json{{"updateProgress", 5}});
    auto taken = worker.takeEvents();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(worker.takeEvents().empty());
}

}  // namespace
}  // namespace ombrix
