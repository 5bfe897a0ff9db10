/*
 * Reads a loosely typed state snapshot and reduces it to flags and a verdict. A missing key or a
 * value of the wrong type counts as absent instead of raising an error.
 */
#include "common/connection_status.h"

namespace ombrix {

bool jsonTrue(const Json& value, const char* key) {
    if (!value.is_object()) return false;
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

bool waitingForSettings(const Json& snapshot) {
    if (!snapshot.is_object()) return false;
    const auto status = snapshot.find("status");
    return status != snapshot.end() && status->is_string() &&
           status->get_ref<const std::string&>() == kWaitingForSettingsStatus;
}

bool torEngaged(const Json& snapshot) { return jsonTrue(snapshot, "running") || waitingForSettings(snapshot); }

int connectionStatus(const Json& snapshot) {
    if (!jsonTrue(snapshot, "running") || !jsonTrue(snapshot, "ready")) return 0;
    auto error = snapshot.find("lastError");
    // Tested before the exit state, so a non-empty lastError gives 0 even when exit is "verified".
    if (error != snapshot.end() && error->is_string() && !error->get_ref<const std::string&>().empty()) return 0;
    // Stays empty when exit or its state is missing or mistyped; that, like any unlisted state,
    // ends as 1. A snapshot with just running and ready true therefore gives 1.
    std::string exitState;
    auto exit = snapshot.find("exit");
    if (exit != snapshot.end() && exit->is_object()) {
        auto state = exit->find("state");
        if (state != exit->end() && state->is_string()) exitState = state->get<std::string>();
    }
    if (exitState == "verified" || exitState == "error") return 2;
    if (exitState == "unverified") return 0;
    return 1;
}

}  // namespace ombrix
