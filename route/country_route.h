#pragma once
// Country routes: {"entry", "middle", "exit"} arrays of country codes that restrict where Tor
// picks each hop.
#include <string>

#include "common/json.h"

namespace ombrix {

// All three lists empty: Tor's own relay selection.
Json emptyRoute();

// Validated copy with exactly the three keys, codes trimmed, upper-cased and de-duplicated.
Json normalizeCountryRoute(const Json& route);

// A country array as a quoted Tor node list: "{DE},{NL}".
std::string torNodeList(const Json& codes);

}  // namespace ombrix
