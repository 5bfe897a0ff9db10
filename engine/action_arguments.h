#pragma once
// Checks of action arguments made before an action changes anything. Each throws a runtime error
// with a sentence that names the argument and says what it must be.
#include "common/json.h"

#include <string>

namespace ombrix {

// Arguments nested deeper than stored JSON may be, or holding a name or text that is not valid
// UTF-8 (which settings.json could not store), are refused as a whole.
void refuseUnstorableArguments(const Json& args);

// The text argument name; missing or of another type is refused.
std::string textArgument(const Json& args, const char* name);
// The text argument name, or fallback when it is missing.
std::string textArgument(const Json& args, const char* name, const std::string& fallback);
// The whole-number argument name, or fallback when it is missing.
int wholeArgument(const Json& args, const char* name, int fallback);

// The keys of a route request that the route planner and normalizeRoute read: "preset" text,
// "performance" and "safety" numbers, "entry", "middle" and "exit" lists.
void checkRouteRequest(const Json& args);

// A saved route's "path" (at most 1000 bytes, as a saved route may hold) and "hops" (2 to 7).
void checkSavedPath(const Json& route);

}  // namespace ombrix
