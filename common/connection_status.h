#pragma once
#include "common/json.h"

namespace ombrix {

// True only when value is an object holding boolean true under key.
bool jsonTrue(const Json& value, const char* key);

// Verdict of a state snapshot shared by the tray icon and the status banner:
// 0 not connected (not running, not ready, an error, or exit "unverified");
// 2 connected (exit "verified", or "error": a failed check does not count against the connection);
// 1 connected while the exit check is pending.
int connectionStatus(const Json& snapshot);

// The status while a start waits for settings.json to be read: Tor does not run yet.
inline constexpr const char* kWaitingForSettingsStatus = "Waiting for settings";
bool waitingForSettings(const Json& snapshot);
// Tor runs, or a start waits for settings.json: Disconnect is offered in Connect's place.
bool torEngaged(const Json& snapshot);

}  // namespace ombrix
