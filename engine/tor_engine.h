#pragma once
// The Tor engine: runs tor.exe, owns settings.json, torrc and Tor's data folder, and publishes
// its state as one JSON snapshot. Built, driven and destroyed by the worker thread only.
#include "common/json.h"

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

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace ombrix
