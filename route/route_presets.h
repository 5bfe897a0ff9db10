#pragma once
// Relay-selection presets: RouteModel::evaluatePreset turns a preset and its weights into a
// route plan; these are its public helpers.
#include <string>

#include "common/json.h"

namespace ombrix {

// Marks `plan` inapplicable in place, with `message` added to its warnings and its reasons
// cleared, and returns a copy of it.
Json unavailablePlan(Json& plan, const std::string& message);

}  // namespace ombrix
