#pragma once
// The worker thread that owns the Tor engine, with the two queues between it and the UI thread:
// action requests in (at most 32 waiting), app events out. One mutex guards both queues, one
// condition variable wakes the worker. No window code: the owner is told through `Signal` and
// turns it into a posted window message.
#include "app/worker_engine.h"
#include "common/json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix {

class EngineWorker {
public:
    enum class Signal { eventsQueued, finished };
    // Called on the posting thread (worker or update thread); must not block.
    using Notify = std::function<void(Signal)>;

    static constexpr size_t kMaxWaitingRequests = 32;
    static constexpr auto kWaitSlice = std::chrono::milliseconds(80);
    static constexpr auto kStateInterval = std::chrono::milliseconds(500);

    explicit EngineWorker(Notify notify);
    ~EngineWorker();  // stops and joins
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // Starts the thread, which builds the engine with factory. Throws std::system_error.
    void start(EngineFactory factory);

    // Queues {"action", "args"}; throws "Wait for the current operation." when 32 wait already
    // (the worker is then not woken and the pending count is unchanged).
    void queueRequest(const std::string& action, const Json& args);

    // Appends an app event and signals eventsQueued. Any thread.
    void postEvent(Json event);

    // The whole event queue, taken with one lock.
    std::deque<Json> takeEvents();

    // Sets the stop flag and wakes the worker; queued requests are not run. Idempotent.
    void requestStop();
    // Waits at most `limit` for the worker to finish; true when it has (or never started).
    bool waitFinished(std::chrono::milliseconds limit);
    void join();

    bool started() const { return startedOnce; }
    bool finished() const { return workerDone.load(); }
    bool stopping() const { return stopWorker.load(); }
    int pendingActions() const { return pending.load(); }

private:
    void run(EngineFactory factory);
    void loop(WorkerEngine& engine);
    void push(Json event);

    Notify notify;
    std::atomic<bool> stopWorker{false};
    std::atomic<bool> workerDone{false};
    std::atomic<int> pending{0};
    std::mutex queueMutex;
    std::condition_variable workerWake;
    std::deque<Json> requestQueue;
    std::deque<Json> eventQueue;
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool startedOnce = false;
    std::thread thread;
};

}  // namespace ombrix
