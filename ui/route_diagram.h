#pragma once
// The nodes of the route diagram ("You" and 2 to 7 positions) from a route object, a hop count and
// an exact-path text. Window-free, so it is tested as a table.
#include <windows.h>

#include <array>
#include <string>

#include "common/json.h"
#include "render/palette.h"

namespace ombrix {

struct RouteNode {
    int icon = 0;
    COLORREF colour = 0;
    std::wstring title;
    std::wstring detail;  // a country, a relay, or "Tor chooses"
    int countryRow = -1;  // flag drawn in the circle; -1 draws the icon
};

struct RouteNodes {
    std::array<RouteNode, 8> nodes;
    int count = 0;
};

// Path items split at commas, trimmed of blanks and tabs, empty items dropped; `positions` is
// the hop count clamped to 2..7. When the items match the positions one to one they win over the
// route's "entry", "middle" and "exit" arrays.
RouteNodes makeRouteNodes(const Json& route, int hops, const std::string& path, const Palette& palette);

}  // namespace ombrix
