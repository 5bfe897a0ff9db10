#pragma once
// The records of the state snapshot with their first values.
#include "common/json.h"

#include <filesystem>

namespace ombrix {

// EngineSettings; torPath is the packaged appFolder\Tor\tor.exe.
Json defaultSettings(const std::filesystem::path& appFolder);
// RouteRecord of Tor's own relay choice.
Json defaultRoute();
Json defaultExitStatus();
// A fresh exit record marked "stale": the identity changed and the exit is to be checked again.
Json staleExitStatus();
Json defaultBridges();
Json defaultMeasurementStatus();
Json defaultTransferCounters();
Json emptyCountryLists();

}  // namespace ombrix
