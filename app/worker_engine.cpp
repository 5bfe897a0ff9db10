/*
 * Forwards the worker's calls to a TorEngine one for one and supplies the factory that builds it,
 * so the engine comes into being when the factory is called, not when it is made.
 */
#include "app/worker_engine.h"

#include "engine/tor_engine.h"

namespace ombrix {

namespace {

class TorWorkerEngine final : public WorkerEngine {
public:
    explicit TorWorkerEngine(std::wstring appFolder) : engine(std::move(appFolder)) {}
    Json perform(const std::string& action, const Json& args) override { return engine.perform(action, args); }
    Json state() override { return engine.state(); }
    void tick() override { engine.tick(); }
    void shutdown() override { engine.shutdown(); }
    void reportFailure(const std::string& message) override { engine.reportFailure(message); }
    void setProgress(std::function<void(bool phase)> progress) override { engine.setProgress(std::move(progress)); }

private:
    TorEngine engine;
};

}  // namespace

EngineFactory torEngineFactory(std::wstring appFolder) {
    return [folder = std::move(appFolder)]() -> std::unique_ptr<WorkerEngine> {
        // Copies folder instead of moving it, so the factory can be called again and still pass
        // the same path.
        return std::make_unique<TorWorkerEngine>(folder);
    };
}

}  // namespace ombrix
