// The route diagram's nodes: positions from the hop count, values from the exact path or the
// route's arrays, and the detail and flag of each position.
#include <gtest/gtest.h>

#include "ui/countries.h"
#include "ui/route_diagram.h"

namespace ombrix {
namespace {

std::vector<std::wstring> titles(const RouteNodes& n) {
    std::vector<std::wstring> out;
    for (int i = 0; i < n.count; ++i) out.push_back(n.nodes[static_cast<size_t>(i)].title);
    return out;
}

TEST(RouteDiagram, PositionsFollowTheClampedHopCount) {
    const Palette pal = makePalette(true);
    EXPECT_EQ(titles(makeRouteNodes(Json::object(), 1, "", pal)), (std::vector<std::wstring>{L"You", L"Entry", L"Exit"}));
    EXPECT_EQ(titles(makeRouteNodes(Json::object(), 3, "", pal)),
              (std::vector<std::wstring>{L"You", L"Entry", L"Middle", L"Exit"}));
    EXPECT_EQ(titles(makeRouteNodes(Json::object(), 9, "", pal)),
              (std::vector<std::wstring>{L"You", L"Entry", L"Middle 1", L"Middle 2", L"Middle 3", L"Middle 4", L"Middle 5",
                                         L"Exit"}));
    const RouteNodes n = makeRouteNodes(Json(nullptr), -4, "", pal);
    ASSERT_EQ(n.count, 3);
    EXPECT_EQ(n.nodes[0].detail, L"This PC");
    EXPECT_EQ(n.nodes[1].detail, L"Tor chooses");
    EXPECT_EQ(n.nodes[1].colour, pal.tone2);
    EXPECT_EQ(n.nodes[2].colour, pal.success);
}

TEST(RouteDiagram, DetailsAndFlagsOfEachPosition) {
    const Palette pal = makePalette(false);
    const Json route = {{"entry", {"DE", "NL", "SE"}}, {"middle", {7, "CH", nullptr}}, {"exit", "US"}};
    const std::string fingerprint(40, 'A');
    struct Case {
        std::string path;
        int hops;
        std::vector<std::wstring> details;
        std::vector<int> rows;  // of the positions, by country code ("" none)
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        // Items match the positions one to one: blanks trimmed, empty items dropped.
        {"DE, ,  NL\t,US", 3, {L"Germany", L"Netherlands", L"United States"}, {}, {"DE", "NL", "US"}},
        // Two items for three positions: the route's arrays; mistyped elements skipped, a non-array is empty.
        {"DE,NL", 3, {L"DE +2", L"Switzerland", L"Tor chooses"}, {}, {"DE", "CH", ""}},
        // A fingerprint, or any single value that is not two bytes, is cut to 8 bytes and an ellipsis.
        {fingerprint + ",X," + "ZZ", 3, {L"AAAAAAAA\u2026", L"X\u2026", L"ZZ"}, {}, {"", "", "ZZ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RouteNodes n = makeRouteNodes(route, c.hops, c.path, pal);
        ASSERT_EQ(n.count, static_cast<int>(c.details.size()) + 1);
        for (size_t i = 0; i < c.details.size(); ++i) {
            const RouteNode& node = n.nodes[i + 1];
            EXPECT_EQ(node.detail, c.details[i]) << i;
            EXPECT_EQ(node.countryRow, c.codes[i].empty() ? -1 : countryIndex(c.codes[i])) << i;
        }
    }
    EXPECT_EQ(countryIndex("ZZ"), -1);
}

}  // namespace
}  // namespace ombrix
