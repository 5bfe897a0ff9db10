#include "app/engine_worker.h"

#include <set>
#include <stdexcept>

namespace ombrix {

namespace {

// Distinct failures told at most; past that a new kind is no longer told, so that a failure whose
// text changes on every pass cannot fill the log.
constexpr std::size_t kToldFailures = 64;

const char kTickFailed[] = "A background step failed and is tried again: ";
const char kStateFailed[] = "The current state could not be published and is tried again: ";

// One failed tick or snapshot must not end the worker and with it the program; the next pass
// tries again. The user reads of it in the engine's log, once per distinct text: the same failure
// on every pass would bury everything else.
template <class Step>
void survive(WorkerEngine& engine, std::set<std::string>& told, const char* what, Step step) {
    std::string message = what;
    try {
        step();
        return;
    } catch (const std::exception& failure) {
        message += failure.what();
    } catch (...) {
        message += "unexpected error";
    }
    if (told.size() >= kToldFailures || told.contains(message)) return;
    try {
        engine.reportFailure(message);
        told.insert(std::move(message));
    } catch (...) {
        // Told on a later pass, when the engine can take it.
    }
}

}  // namespace

EngineWorker::EngineWorker(Notify notifyOwner) : notify(std::move(notifyOwner)) {}

EngineWorker::~EngineWorker() {
    requestStop();
    join();
}

void EngineWorker::start(EngineFactory factory) {
    thread = std::thread([this, factory = std::move(factory)]() mutable { run(std::move(factory)); });
    startedOnce = true;
}

void EngineWorker::queueRequest(const std::string& action, const Json& args) {
    {
        std::lock_guard lock(queueMutex);
        if (requestQueue.size() >= kMaxWaitingRequests) throw std::runtime_error("Wait for the current operation.");
        requestQueue.push_back(Json{{"action", action}, {"args", args}});
        ++pending;
    }
    workerWake.notify_one();
}

void EngineWorker::push(Json event) {
    {
        std::lock_guard lock(queueMutex);
        eventQueue.push_back(std::move(event));
    }
    notify(Signal::eventsQueued);
}

void EngineWorker::postEvent(Json event) { push(std::move(event)); }

std::deque<Json> EngineWorker::takeEvents() {
    std::deque<Json> taken;
    std::lock_guard lock(queueMutex);
    taken.swap(eventQueue);
    return taken;
}

void EngineWorker::requestStop() {
    {
        // Under the lock, so a worker between its test and its wait cannot miss the wake-up.
        std::lock_guard lock(queueMutex);
        stopWorker = true;
    }
    workerWake.notify_all();
}

bool EngineWorker::waitFinished(std::chrono::milliseconds limit) {
    if (!started()) return true;
    std::unique_lock lock(doneMutex);
    return doneWake.wait_for(lock, limit, [this] { return workerDone.load(); });
}

void EngineWorker::join() {
    if (thread.joinable()) thread.join();
}

void EngineWorker::run(EngineFactory factory) {
    std::unique_ptr<WorkerEngine> engine;
    try {
        engine = factory();
        loop(*engine);
        engine->shutdown();
        engine.reset();
    } catch (const std::exception& failure) {
        engine.reset();  // its destructor stops Tor and swallows its own errors
        push(Json{{"fatal", failure.what()}});
    } catch (...) {
        engine.reset();
        push(Json{{"fatal", "The Tor controller stopped after an unexpected error."}});
    }
    {
        std::lock_guard lock(doneMutex);
        workerDone = true;
    }
    doneWake.notify_all();
    notify(Signal::finished);
}

void EngineWorker::loop(WorkerEngine& engine) {
    using Clock = std::chrono::steady_clock;
    std::set<std::string> told;
    survive(engine, told, kStateFailed, [&] { push(Json{{"state", engine.state()}}); });
    Clock::time_point lastState = Clock::now();

    // A stop or a start takes seconds inside one perform or tick; without these states the UI
    // would go on showing the connection of before.
    engine.setProgress([&](bool phase) {
        const Clock::time_point now = Clock::now();
        if (!phase && now - lastState < kStateInterval) return;
        push(Json{{"state", engine.state()}});
        lastState = now;
    });
    struct ProgressScope {
        WorkerEngine& engine;
        ~ProgressScope() { engine.setProgress(nullptr); }
    } progressScope{engine};

    while (!stopWorker) {
        Json request;
        bool haveRequest = false;
        {
            std::unique_lock lock(queueMutex);
            workerWake.wait_until(lock, Clock::now() + kWaitSlice,
                                  [this] { return stopWorker.load() || !requestQueue.empty(); });
            if (stopWorker) break;
            if (!requestQueue.empty()) {
                request = std::move(requestQueue.front());
                requestQueue.pop_front();
                haveRequest = true;
            }
        }

        if (haveRequest) {
            const std::string name = request["action"].get<std::string>();
            Json result;
            try {
                result = engine.perform(name, request["args"]);
            } catch (const std::exception& failure) {
                result = Json{{"_error", failure.what()}};
            } catch (...) {
                result = Json{{"_error", "The action failed after an unexpected error."}};
            }
            --pending;
            push(Json{{"action", name}, {"result", std::move(result)}});
        }

        survive(engine, told, kTickFailed, [&] { engine.tick(); });

        const Clock::time_point now = Clock::now();
        if (haveRequest || now - lastState >= kStateInterval) {
            survive(engine, told, kStateFailed, [&] { push(Json{{"state", engine.state()}}); });
            lastState = now;
        }
    }
}

}  // namespace ombrix
