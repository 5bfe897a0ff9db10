#pragma once
// What the worker thread needs of the Tor engine: its operations. The product builds the real
// engine behind it; the worker's own tests build a scripted one.
#include "common/json.h"

#include <functional>
#include <memory>
#include <string>

namespace ombrix {

class WorkerEngine {
public:
    virtual ~WorkerEngine() = default;
    virtual Json perform(const std::string& action, const Json& args) = 0;
    virtual Json state() = 0;
    virtual void tick() = 0;
    virtual void shutdown() = 0;
    // Puts a failure of the worker's own (a tick or a snapshot that failed) in the log the user
    // sees, as an error line.
    virtual void reportFailure(const std::string& message) = 0;
    // How the engine reaches the worker from inside a long perform or tick (see
    // TorEngine::setProgress); an engine that never takes long ignores it.
    virtual void setProgress(std::function<void(bool phase)>) {}
};

// Called on the worker thread; may throw (the worker then ends with a "fatal" event).
using EngineFactory = std::function<std::unique_ptr<WorkerEngine>()>;

// The Tor engine for the program in appFolder.
EngineFactory torEngineFactory(std::wstring appFolder);

}  // namespace ombrix
