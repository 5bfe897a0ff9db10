/*
 * Builds the nodes of the route diagram: the user's PC first, then one node for each position from
 * entry to exit. makeRouteNodes splits the path text with pathItems, picks the source of each
 * position's values, and turns them into a detail text and, for a country, a flag row. No state is
 * kept between calls.
 */
#include "ui/route_diagram.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "ui/countries.h"
#include "ui/json_getters.h"

namespace ombrix {

namespace {

std::vector<std::string> pathItems(const std::string& path) {
    std::vector<std::string> items;
    size_t start = 0;
    // With <=, a text that ends in a comma yields one last empty piece, which the b > a test
    // drops. After the final piece start is size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(',', start);
        if (end == std::string::npos) end = path.size();
        size_t a = start, b = end;
        while (a < b && (path[a] == ' ' || path[a] == '\t')) ++a;
        while (b > a && (path[b - 1] == ' ' || path[b - 1] == '\t')) --b;
        if (b > a) items.push_back(path.substr(a, b - a));
        start = end + 1;
    }
    return items;
}

}  // namespace

RouteNodes makeRouteNodes(const Json& route, int hops, const std::string& path, const Palette& palette) {
    const std::vector<std::string> items = path.empty() ? std::vector<std::string>{} : pathItems(path);
    // The upper bound also protects the array: 7 positions and the "You" node fill its 8 slots.
    const int positions = std::clamp(hops, 2, 7);
    RouteNodes out;
    out.nodes[out.count++] = {32, palette.secondaryText, L"You", L"This PC", -1};
    std::vector<std::string> values;
    for (int i = 0; i < positions; ++i) {
        RouteNode node{33, palette.tone1, positions >= 4 ? L"Middle " + std::to_wstring(i) : L"Middle", L"", -1};
        const char* key = "middle";
        if (i == 0) node.icon = 6, node.colour = palette.tone2, node.title = L"Entry", key = "entry";
        else if (i == positions - 1) node.icon = 8, node.colour = palette.success, node.title = L"Exit", key = "exit";
        values.clear();
        // The path is taken whole or not at all: with 3 positions, a path of 2 items is ignored
        // and the route's arrays are used.
        if (items.size() == static_cast<size_t>(positions)) {
            values.push_back(items[static_cast<size_t>(i)]);
        } else {
            for (const Json& v : jsonArray(route, key))
                if (v.is_string()) values.push_back(v.get<std::string>());
        }
        if (values.empty()) {
            node.detail = L"Tor chooses";
        } else if (values.size() == 1 && values[0].size() == 2) {
            node.detail = countryName(values[0]);
            node.countryRow = countryIndex(values[0]);
        } else if (values.size() == 1) {
            node.detail = fromUtf8(values[0].substr(0, 8)) + L"\u2026";
        } else {
            // The values DE, FR and NL give "DE +2" with the flag row of DE.
            node.detail = fromUtf8(values[0]) + L" +" + std::to_wstring(values.size() - 1);
            node.countryRow = countryIndex(values[0]);
        }
        out.nodes[out.count++] = std::move(node);
    }
    return out;
}

}  // namespace ombrix
