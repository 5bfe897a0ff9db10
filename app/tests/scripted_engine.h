#pragma once
// A scripted engine for the worker's tests: records what it is asked, can hold an action until
// released, and fails on request.
#include "app/worker_engine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::test {

struct EngineScript {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> performed;
    int ticks = 0;
    int states = 0;
    bool shutDown = false;
    bool destroyed = false;
    bool holdActions = false;  // perform waits while set
    bool inPerform = false;
    bool failing = false;  // tick and state throw while set
    bool oddFailing = false;  // tick throws something that is no standard exception while set
    std::vector<std::string> reported;  // the failures the worker put in the log
    bool progressAtShutdown = false;  // the worker's progress function was still set
    Json snapshot = Json::object();  // what state() returns, with "n" counting the calls

    void setSnapshot(const Json& value) {
        std::lock_guard lock(mutex);
        snapshot = value;
    }

    void hold() {
        std::lock_guard lock(mutex);
        holdActions = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        holdActions = false;
        changed.notify_all();
    }
    void waitInPerform() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return inPerform; });
    }
};

class ScriptedEngine final : public WorkerEngine {
public:
    explicit ScriptedEngine(EngineScript& script) : script(script) {}
    ~ScriptedEngine() override {
        std::lock_guard lock(script.mutex);
        script.destroyed = true;
    }
    Json perform(const std::string& action, const Json& args) override {
        std::unique_lock lock(script.mutex);
        script.inPerform = true;
        script.changed.notify_all();
        script.changed.wait(lock, [this] { return !script.holdActions; });
        script.inPerform = false;
        script.performed.push_back(action);
        if (action == "bad.action") throw std::runtime_error("Unknown action: bad.action");
        if (action == "odd.action") throw 7;
        if (action == "slow.stop") {
            // Like a stop: a new phase, then 1.2 s of waiting with a progress call every 20 ms.
            lock.unlock();
            progress(true);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
            while (std::chrono::steady_clock::now() < end) {
                progress(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return Json{{"did", action}, {"args", args}};
    }
    Json state() override {
        std::lock_guard lock(script.mutex);
        if (script.failing) throw std::runtime_error("state failed");
        Json state = script.snapshot;
        state["n"] = ++script.states;
        return state;
    }
    void tick() override {
        std::lock_guard lock(script.mutex);
        ++script.ticks;
        script.changed.notify_all();
        if (script.failing) throw std::runtime_error("tick failed");
        if (script.oddFailing) throw 7;
    }
    void reportFailure(const std::string& message) override {
        std::lock_guard lock(script.mutex);
        script.reported.push_back(message);
        script.changed.notify_all();
    }
    void shutdown() override {
        std::lock_guard lock(script.mutex);
        script.shutDown = true;
        script.progressAtShutdown = static_cast<bool>(progress);
    }
    void setProgress(std::function<void(bool phase)> fn) override { progress = std::move(fn); }

private:
    EngineScript& script;
    std::function<void(bool phase)> progress;
};

inline EngineFactory scriptedFactory(EngineScript& script) {
    return [&script]() -> std::unique_ptr<WorkerEngine> { return std::make_unique<ScriptedEngine>(script); };
}

}  // namespace ombrix::test
