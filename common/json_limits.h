#pragma once
// Bounds on the nesting of JSON documents that come from disk, from a peer or from a request.
// nlohmann's copy, comparison and serialisation recurse once per level, so a document nested
// without bound could exhaust the stack; every document the program writes stays far below this.
#include "common/json.h"

#include <string>
#include <string_view>

namespace ombrix {

constexpr int kJsonNestingLimit = 64;

// Parses text (comments off). A container nested deeper than limit throws std::runtime_error with
// tooDeepMessage; any other fault throws the parser's own exception.
Json parseJsonBounded(std::string_view text, const std::string& tooDeepMessage, int limit = kJsonNestingLimit);

// True when no container in value lies deeper than limit levels (a scalar is 0 levels, [] is 1).
// Walks without recursion, so it is safe on any value.
bool jsonNestingWithin(const Json& value, int limit = kJsonNestingLimit);

}  // namespace ombrix
