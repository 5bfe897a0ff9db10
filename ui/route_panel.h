#pragma once
// What the Route page's Preview card shows, from the last route plan and the draft: the hint, the
// draft's country codes read from the pickers, the three route chips, the clamped scores and the
// warning and reason lines. Window-free, so it is tested as tables.
#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace ombrix {

// A plan counts as absent when it is null or an empty object or array.
bool routePlanEmpty(const Json& plan);

// The hint above the draft diagram while there is no plan.
const wchar_t* routeDraftHint(bool manualProfile, bool middleCountriesKnown);

// A country picker's text as draft codes: the text split at commas, each piece's leading blanks and
// tabs skipped, the next two characters upper-cased in ASCII; shorter pieces are dropped.
Json pickerCountryCodes(const std::wstring& text);

// One chip of the plan's route: "Entry", "Middle" or "Exit", two blanks and the value, with the
// flag row of a single known country (-1 otherwise).
struct RouteChip {
    std::wstring text;
    int countryRow = -1;
};
std::array<RouteChip, 3> routePlanChips(const Json& plan);

// A score of the plan: any JSON number, truncated and clamped to 0..100; nothing for a plan that is
// not an object, a missing key or a value that is not a number.
std::optional<int> routePlanScore(const Json& plan, const char* key);

// The plan's warnings, then its reasons; elements that are not strings are skipped.
struct RoutePlanLine {
    std::wstring text;
    bool warning = false;
};
std::vector<RoutePlanLine> routePlanLines(const Json& plan);

}  // namespace ombrix
