/*
 * Turns the route plan and the draft into plain values for the Preview card, without a window or a
 * painter. routePlanEmpty decides the form of the card: with no plan, routeDraftHint and the codes
 * from pickerCountryCodes describe the draft; otherwise the chips, scores and lines are read from
 * the plan. The functions share no state and can be called in any order.
 */
#include "ui/route_panel.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "ui/countries.h"
#include "ui/json_getters.h"

namespace ombrix {

// A non-null scalar, even an empty string, counts as a plan; the size test applies to objects and
// arrays.
bool routePlanEmpty(const Json& plan) { return plan.is_null() || ((plan.is_object() || plan.is_array()) && plan.empty()); }

const wchar_t* routeDraftHint(bool manualProfile, bool middleCountriesKnown) {
    if (manualProfile && !middleCountriesKnown)
        return L"Connect to load the countries that currently have usable relays; Refresh reloads them from the "
               L"consensus.";
    if (manualProfile)
        return L"Only relays in the chosen countries are used. Leave a field empty to let Tor choose. Countries listed "
               L"can serve that position in the live consensus.";
    return L"Preview scores the selected profile against the signed Tor consensus and any local measurements. "
           L"Profiles are relay-selection heuristics, not speed or anonymity guarantees. New identity keeps saved entry "
           L"guards.";
}

// Whatever follows the two characters of a piece is ignored: "de x, F, us" gives ["DE", "US"], as
// "F" is too short. The characters are not checked to be letters or a known code.
Json pickerCountryCodes(const std::wstring& text) {
    Json codes = Json::array();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L',', start);
        if (end == std::wstring::npos) end = text.size();
        size_t first = start;
        while (first < end && (text[first] == L' ' || text[first] == L'\t')) ++first;
        if (end - first >= 2) {
            std::wstring code = text.substr(first, 2);
            for (wchar_t& c : code)
                if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
            codes.push_back(toUtf8(code));
        }
        start = end + 1;
    }
    return codes;
}

// Chip i belongs to position i, and the painter relies on that order for its colours. One string
// becomes a country name with its flag row; several values are joined, so DE and FR give "Entry
// DE, FR" without a flag.
std::array<RouteChip, 3> routePlanChips(const Json& plan) {
    const Json& route = jsonObject(plan, "route");
    const std::pair<const char*, const wchar_t*> positions[3] = {{"entry", L"Entry"}, {"middle", L"Middle"}, {"exit", L"Exit"}};
    std::array<RouteChip, 3> chips;
    for (size_t i = 0; i < 3; ++i) {
        const Json& values = jsonArray(route, positions[i].first);
        std::wstring value;
        if (values.empty()) {
            value = L"Tor chooses";
        } else if (values.size() == 1 && values[0].is_string()) {
            value = countryName(values[0].get<std::string>());
            chips[i].countryRow = countryIndex(values[0].get<std::string>());
        } else {
            value = joinStrings(values, L", ");
        }
        chips[i].text = std::wstring(positions[i].second) + L"  " + value;
    }
    return chips;
}

std::optional<int> routePlanScore(const Json& plan, const char* key) {
    if (!plan.is_object()) return std::nullopt;
    auto it = plan.find(key);
    if (it == plan.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    // NaN would pass through the clamp unchanged, and converting it to int is undefined.
    if (std::isnan(value)) return std::nullopt;
    // The clamp runs on the double because converting one outside the range of int is undefined.
    // 87.9 gives 87, -3 gives 0 and 250 gives 100.
    return static_cast<int>(std::clamp(std::trunc(value), 0.0, 100.0));
}

std::vector<RoutePlanLine> routePlanLines(const Json& plan) {
    std::vector<RoutePlanLine> lines;
    // The order of the pairs sets the order of the result: warnings come before reasons.
    for (auto [key, warning] : {std::pair{"warnings", true}, std::pair{"reasons", false}})
        for (const Json& line : jsonArray(plan, key))
            if (line.is_string()) lines.push_back({fromUtf8(line.get<std::string>()), warning});
    return lines;
}

}  // namespace ombrix
