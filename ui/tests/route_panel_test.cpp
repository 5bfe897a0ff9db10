// The Preview card's model: the draft codes read from the pickers, the hint, the chips, the
// clamped scores and the lines, as tables.
#include <gtest/gtest.h>

#include <limits>

#include "ui/countries.h"
#include "ui/route_panel.h"
#include "ui/route_diagram.h"

namespace ombrix {
namespace {

// Feeds literal picker text and JSON to the functions behind the Preview card and compares what
// they return, with no window involved. Picker text turns into a JSON array of codes, which a
// draft route carries on into the diagram's nodes; a plan instead goes straight to the functions
// for its presence, chips, scores and lines. Many rows hold mistyped or absent members, because a
// plan must be readable whatever shape it has. The tests share no state and need no order.
TEST(RoutePanel, PickerTextBecomesUpperCaseCodes) {
    const struct {
        const wchar_t* text;
        Json codes;
    } cases[] = {
        {L"de, Fr ,x", {"DE", "FR"}},
        {L"Germany", {"GE"}},
        {L"", Json::array()},
        {L" \t, ,,", Json::array()},
        {L"\tnl,us,se", {"NL", "US", "SE"}},
        {L"d", Json::array()},
        {L"\u00e9x", {"\xc3\xa9X"}},  // only ASCII letters change case
    };
    // Items are trimmed and cut to two characters, and shorter ones are dropped: "Germany" gives
    // GE, "d" gives nothing.
    for (const auto& c : cases) EXPECT_EQ(pickerCountryCodes(c.text), c.codes) << c.codes.dump();
}

TEST(RoutePanel, DraftWithPickerCodesShowsTheFirstCodeAndTheCount) {
    // A picker holding "de, Fr ,x" puts DE and FR into the entry: DE +1 with the German flag.
    Json route = Json::object();
    route["entry"] = pickerCountryCodes(L"de, Fr ,x");
    // With an empty path the route's arrays count. Node 0 is this PC, so the entry is node 1.
    const RouteNodes nodes = makeRouteNodes(route, 3, "", makePalette(true));
    EXPECT_EQ(nodes.nodes[1].detail, L"DE +1");
    EXPECT_EQ(nodes.nodes[1].countryRow, countryIndex("DE"));
}

// rfind from position 0 can match only at the start, so the rest of each hint may change freely.
// The second argument matters only when the first is true.
TEST(RoutePanel, HintByProfileAndCountryLists) {
    EXPECT_EQ(std::wstring(routeDraftHint(true, false)).rfind(L"Connect to load the countries", 0), 0u);
    EXPECT_EQ(std::wstring(routeDraftHint(true, true)).rfind(L"Only relays in the chosen countries", 0), 0u);
    EXPECT_EQ(std::wstring(routeDraftHint(false, false)).rfind(L"Preview scores the selected profile", 0), 0u);
    EXPECT_EQ(std::wstring(routeDraftHint(false, true)), std::wstring(routeDraftHint(false, false)));
}

TEST(RoutePanel, PlanPresence) {
    for (const Json& empty : {Json(nullptr), Json::object(), Json::array()}) EXPECT_TRUE(routePlanEmpty(empty));
    // A scalar counts as a plan, even 0; only null and containers without elements are empty.
    for (const Json& plan : {Json{{"route", Json::object()}}, Json::array({1}), Json(0), Json("x")})
        EXPECT_FALSE(routePlanEmpty(plan)) << plan.dump();
}

TEST(RoutePanel, ChipsPerPosition) {
    const Json plan = {{"route", {{"entry", {"DE"}}, {"middle", {"NL", "SE", 4}}, {"exit", Json::array()}}}};
    const auto chips = routePlanChips(plan);
    EXPECT_EQ(chips[0].text, L"Entry  Germany");
    EXPECT_EQ(chips[0].countryRow, countryIndex("DE"));
    // Several codes are listed as codes and get no flag, since one flag could not stand for them
    // all; the number 4 is skipped.
    EXPECT_EQ(chips[1].text, L"Middle  NL, SE");
    EXPECT_EQ(chips[1].countryRow, -1);
    EXPECT_EQ(chips[2].text, L"Exit  Tor chooses");
    EXPECT_EQ(chips[2].countryRow, -1);
    // An unknown code shows itself and no flag; a plan without a route lets Tor choose everywhere.
    EXPECT_EQ(routePlanChips(Json{{"route", {{"exit", {"ZZ"}}}}})[2].text, L"Exit  ZZ");
    EXPECT_EQ(routePlanChips(Json{{"route", {{"exit", {"ZZ"}}}}})[2].countryRow, -1);
    for (const RouteChip& chip : routePlanChips(Json("not a plan"))) EXPECT_NE(chip.text.find(L"Tor chooses"), std::wstring::npos);
}

// Fractions are cut, not rounded (55.9 gives 55), and huge values end at the limits. Text, null,
// booleans and NaN give no score, which differs from a score of 0.
TEST(RoutePanel, ScoresAreClampedOrAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Json value;
        std::optional<int> score;
    } cases[] = {
        {104.7, 100}, {-3, 0}, {55.9, 55}, {0, 0}, {100, 100}, {1e300, 100}, {-1e300, 0},
        {static_cast<unsigned long long>(1) << 63, 100}, {"80", std::nullopt}, {nullptr, std::nullopt},
        {true, std::nullopt}, {nan, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(routePlanScore(Json{{"performance_score", c.value}}, "performance_score"), c.score) << c.value.dump();
    }
    EXPECT_EQ(routePlanScore(Json::object(), "performance_score"), std::nullopt);
    EXPECT_EQ(routePlanScore(Json::array({50}), "performance_score"), std::nullopt);
}

TEST(RoutePanel, WarningsComeBeforeReasons) {
    const Json plan = {{"reasons", {"fast relays", 7, "stable"}}, {"warnings", {"few exits", nullptr}}};
    const auto lines = routePlanLines(plan);
    // Five elements less the 7 and the null leave three lines. The assertion stops the test before
    // a shorter list is indexed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, L"few exits");
    EXPECT_TRUE(lines[0].warning);
    EXPECT_EQ(lines[1].text, L"fast relays");
    EXPECT_FALSE(lines[1].warning);
    EXPECT_EQ(lines[2].text, L"stable");
    EXPECT_TRUE(routePlanLines(Json("x")).empty());
}

}  // namespace
}  // namespace ombrix
