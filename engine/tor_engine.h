#pragma once
// The Tor engine: runs tor.exe, owns settings.json, torrc and Tor's data folder, and publishes
// its state as one JSON snapshot. Built, driven and destroyed by the worker thread only.
#include "common/json.h"

#include <functional>
#include <memory>
#include <string>

namespace ombrix {

class TorEngine {
public:
    class Impl;

    // appFolder is the program folder (the packaged Tor lies in its "Tor" folder).
    explicit TorEngine(std::wstring appFolder);
    ~TorEngine();
    TorEngine(const TorEngine&) = delete;
    TorEngine& operator=(const TorEngine&) = delete;

    Json perform(const std::string& action, const Json& args);
    Json state();
    void tick();
    void shutdown();
    // A failure of the owner's own around the engine (a snapshot that could not be taken or
    // published), logged as an error line where the user reads the engine's log.
    void reportFailure(const std::string& message);

    // Called from inside perform and tick while Tor is stopped or started, so that the owner can
    // publish the state during the seconds that takes: phase true when the status has just
    // changed, false at the waits in between. Its errors are ignored.
    using Progress = std::function<void(bool phase)>;
    void setProgress(Progress progress);

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace ombrix
