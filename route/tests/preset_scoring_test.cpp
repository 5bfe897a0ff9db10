// The pure parts of preset scoring: the measurement summary, the number reader, the relative
// score, the measurement blend and the order that picks the best pair.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "route/measurement_summary.h"
#include "route/preset_scoring.h"

namespace ombrix {
namespace {

// A fixed present, so that record ages do not depend on the clock of the machine.
constexpr std::int64_t kNow = 1'700'000'000;

// The age is in seconds before kNow, so a larger age is an older record. The time is stored as a
// double, which holds whole seconds of this size exactly.
Json record(double age, const char* country, const char* quality, bool ok, double kbps, double latency) {
    return {{"ts", static_cast<double>(kNow) - age}, {"country", country}, {"quality", quality},
            {"ok", ok},                              {"kbps", kbps},       {"latency_ms", latency}};
}

TEST(MeasurementSummary, WhichRecordsCount) {
    struct Case {
        const char* what;
        Json record;
        int runs;  // runs and good of "DE"; -1 runs: no summary at all
        int good;
    };
    // Each case below changes or removes one field of this clean record, so a different result can
    // be blamed on that field alone. The helpers work on a copy and leave the base as it is.
    const Json good = record(60, "DE", "good", true, 4000, 300);
    auto with = [&](const char* key, Json value) {
        Json r = good;
        r[key] = std::move(value);
        return r;
    };
    auto without = [&](const char* key) {
        Json r = good;
        r.erase(key);
        return r;
    };
    // There are three outcomes. A record that is not counted leaves no summary (-1), one that
    // counts but is not clean gives 1 run and 0 good, and a clean one gives 1 and 1. The wrong
    // type matters by field: text in kbps only makes the run unclean, while text in ok drops the
    // record. The window includes exactly 30 days back and 5 minutes ahead.
    const Case cases[] = {
        {"clean run", good, 1, 1},
        {"lower-case code counts for the upper-case one", with("country", "de"), 1, 1},
        {"exit probe is not a run", with("quality", "exit_probe"), -1, 0},
        {"failed counts as a run only", with("quality", "failed"), 1, 0},
        {"noisy counts as a run only", with("quality", "noisy"), 1, 0},
        {"ok false", with("ok", false), 1, 0},
        {"ok absent", without("ok"), 1, 0},
        {"quality absent is fine", without("quality"), 1, 1},
        {"kbps 0", with("kbps", 0), 1, 0},
        {"latency 0", with("latency_ms", 0), 1, 0},
        {"kbps as text", with("kbps", "4000"), 1, 0},
        {"31 days back", with("ts", static_cast<double>(kNow) - 31 * 86400), -1, 0},
        {"exactly 30 days back", with("ts", static_cast<double>(kNow) - 30 * 86400), 1, 1},
        {"5 minutes ahead", with("ts", static_cast<double>(kNow) + 300), 1, 1},
        {"10 minutes ahead", with("ts", static_cast<double>(kNow) + 600), -1, 0},
        {"time missing", without("ts"), -1, 0},
        {"time as text", with("ts", std::to_string(kNow)), -1, 0},
        {"three-letter code", with("country", "DEU"), -1, 0},
        {"unknown code ??", with("country", "??"), -1, 0},
        // One record of a wrong type must not stop every evaluation: it is skipped whole.
        {"country as a number", with("country", 49), -1, 0},
        {"ok as text", with("ok", "true"), -1, 0},
        {"quality as a number", with("quality", 1), -1, 0},
        {"country null", with("country", nullptr), -1, 0},
        {"not an object", Json::array({good}), -1, 0},
    };
    for (const Case& c : cases) {
        const Json summaries = aggregateMeasurements(Json::array({c.record}), kNow);
        if (c.runs < 0) {
            EXPECT_TRUE(summaries.empty()) << c.what << ": " << summaries.dump();
            continue;
        }
        ASSERT_TRUE(summaries.contains("DE")) << c.what << ": " << summaries.dump();
        EXPECT_EQ(summaries["DE"]["runs"], c.runs) << c.what;
        EXPECT_EQ(summaries["DE"]["good"], c.good) << c.what;
    }
}

TEST(MeasurementSummary, AveragesOverCleanRunsAndRateOverAll) {
    // DE has three runs, as the exit probe is left out: the two clean ones give (3000 + 5000) / 2
    // = 4000 kbps and (300 + 500) / 2 = 400 ms, and the rate is 2 / 3. The noisy NL run adds
    // nothing to its totals, so its averages are 0 instead of a division by zero.
    const Json history = {
        record(10, "DE", "good", true, 3000, 300), record(20, "de", "good", true, 5000, 500),
        record(30, "DE", "failed", false, 0, 0),  record(40, "DE", "exit_probe", true, 9000, 90),
        record(50, "NL", "noisy", true, 100, 10), "garbage", 7,
        {{"ts", kNow}, {"country", "NL"}, {"ok", "yes"}},  // skipped, not fatal
    };
    const Json summaries = aggregateMeasurements(history, kNow);
    EXPECT_EQ(summaries, Json::parse(R"({
        "DE": {"runs": 3, "good": 2, "kbps_total": 8000.0, "latency_total": 800.0,
               "avg_kbps": 4000.0, "avg_latency_ms": 400.0, "success_rate": 0.6666666666666666},
        "NL": {"runs": 1, "good": 0, "kbps_total": 0.0, "latency_total": 0.0,
               "avg_kbps": 0.0, "avg_latency_ms": 0.0, "success_rate": 0.0}})"));
    // Json compares 3 and 3.0 as equal, so the comparison above cannot tell the number types
    // apart; they are checked here.
    EXPECT_TRUE(summaries["DE"]["runs"].is_number_integer());
    EXPECT_TRUE(summaries["DE"]["kbps_total"].is_number_float());

    // An object is taken as summaries that are already made and comes back unchanged. Other input
    // that is not an array gives an empty object.
    const Json already = {{"SE", {{"good", 3}}}};
    EXPECT_EQ(aggregateMeasurements(already, kNow), already);
    EXPECT_EQ(aggregateMeasurements("text", kNow), Json::object());
    EXPECT_EQ(aggregateMeasurements(nullptr, kNow), Json::object());
    EXPECT_EQ(aggregateMeasurements(Json::array(), kNow), Json::object());
}

TEST(PresetScoring, JsonNumberOr) {
    const Json object = {{"int", -3}, {"unsigned", 18446744073709551615ull}, {"float", 2.5}, {"text", "4"},
                         {"bool", true}, {"null", nullptr}, {"inf", std::numeric_limits<double>::infinity()},
                         {"nan", std::numeric_limits<double>::quiet_NaN()}};
    struct Case {
        const char* key;
        double expected;
    };
    // 7 is the fallback, a value no key holds. Text and booleans are not converted, and infinity
    // and NaN count as no number, which keeps them out of later sums. The unsigned maximum would
    // come out as -1 if it were read as a signed integer.
    const Case cases[] = {{"int", -3}, {"unsigned", 18446744073709551615.0}, {"float", 2.5}, {"text", 7},
                          {"bool", 7}, {"null", 7},  {"inf", 7}, {"nan", 7}, {"missing", 7}};
    for (const Case& c : cases) EXPECT_EQ(jsonNumberOr(object, c.key, 7), c.expected) << c.key;
    // Asking an array or a plain number for a key gives the fallback too, where Json's own access
    // by key would throw.
    EXPECT_EQ(jsonNumberOr(Json::array({1}), "0", 7), 7);
    EXPECT_EQ(jsonNumberOr(Json(5), "x", 7), 7);
}

TEST(PresetScoring, RelativeScore) {
    struct Case {
        double value, maximum, expected;
    };
    // The score is 100 times the square root of the share: 25 of 100 gives 50, and so does 1 of 4.
    // Values above the maximum stop at 100, negative ones at 0, and a maximum of zero or less
    // gives 0 before any division.
    const Case cases[] = {{25, 100, 50},  {100, 100, 100}, {400, 100, 100}, {0, 100, 0},
                          {-4, 100, 0},   {10, 0, 0},      {10, -1, 0},     {1, 4, 50}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(relativeScore(c.value, c.maximum), c.expected) << c.value << " of " << c.maximum;
    }
}

TEST(PresetScoring, MeasurementBlendWeightStopsAtFourRuns) {
    // DE leads or equals NL in each figure, which puts its performance parts at the top of the
    // relative scale.
    const std::map<std::string, CountryStats> countries = {
        {"DE", {20, 10, 5, 2000, 1000, 10, 5}},
        {"NL", {10, 5, 0, 1000, 500, 10, 5}},
    };
    auto summary = [](int good, double kbps, double latency, double rate) {
        return Json{{"good", good}, {"avg_kbps", kbps}, {"avg_latency_ms", latency}, {"success_rate", rate}};
    };
    // Scores without measurements are the baseline that the measured cases below are blended with.
    const std::map<std::string, CountryScore> plain = countryScores(countries, Json::object());
    // DE: exit performance 100, stability 50 -> 0.82 * 100 + 0.18 * 50.
    EXPECT_DOUBLE_EQ(plain.at("DE").exitScore, 91);
    EXPECT_EQ(plain.at("DE").cleanMeasurements, 0);

    struct Case {
        const char* what;
        Json de;
        int clean;
        double weight;  // of the measured figure
    };
    // NL sets the fastest measured speed (8000), so DE's 2000 scores 50 and 0.58 * 50 = 29;
    // 500 ms latency gives 12; a success rate of 0.5 gives 9: measured 50.
    const Case cases[] = {
        {"one run", summary(1, 2000, 500, 0.5), 1, 0.18},
        {"four runs reach the cap", summary(4, 2000, 500, 0.5), 4, 0.72},
        {"eight runs stay at the cap", summary(8, 2000, 500, 0.5), 8, 0.72},
        {"two runs", summary(2, 2000, 500, 0.5), 2, 0.36},
        {"no speed means no clean run", summary(4, 0, 500, 0.5), 0, 0},
        {"no latency means no clean run", summary(4, 2000, 0, 0.5), 0, 0},
        {"negative good", summary(-3, 2000, 500, 0.5), 0, 0},
    };
    for (const Case& c : cases) {
        // NL keeps the same summary in each case, so the fastest speed stays 8000 and DE's
        // measured figure stays comparable.
        const Json summaries = {{"DE", c.de}, {"NL", summary(1, 8000, 100, 1)}};
        const CountryScore score = countryScores(countries, summaries).at("DE");
        EXPECT_EQ(score.cleanMeasurements, c.clean) << c.what;
        // The test may combine the terms in another order than the code does, so rounding can
        // differ in the last digits.
        EXPECT_NEAR(score.exitScore, c.weight * 50 + (1 - c.weight) * 91, 1e-9) << c.what;
        // Measurements describe the exit, so the middle score must come out the same as in the
        // baseline.
        EXPECT_DOUBLE_EQ(score.middleScore, plain.at("DE").middleScore) << c.what;
    }
    Json fractional = {{"DE", summary(2, 2000, 500, 0.5)}, {"NL", summary(1, 8000, 100, 1)}};
    // A fractional count is cut down, not rounded: 2.9 makes 2 clean runs.
    fractional["DE"]["good"] = 2.9;
    EXPECT_EQ(countryScores(countries, fractional).at("DE").cleanMeasurements, 2);
}

TEST(PresetScoring, BestPairOrder) {
    // Only the names, safety and combined score matter to the order; the other fields are held
    // constant.
    auto pair = [](const char* m, const char* e, double safety, double combined) {
        return RouteCandidate{m, e, 0, safety, combined, false};
    };
    struct Case {
        const char* what;
        std::vector<RouteCandidate> candidates;
        std::string middle, exit;
    };
    // The order is combined score, then safety, then the larger middle name, then the larger exit
    // name. The name ties are run with the winner first and last, because the choice must not
    // depend on the order of the list.
    const Case cases[] = {
        {"higher combined wins", {pair("DE", "NL", 90, 70), pair("SE", "SE", 10, 71)}, "SE", "SE"},
        {"equal combined: higher safety", {pair("SE", "SE", 80, 70), pair("DE", "NL", 81, 70)}, "DE", "NL"},
        {"equal numbers: larger middle", {pair("SE", "DE", 80, 70), pair("DE", "NL", 80, 70)}, "SE", "DE"},
        {"equal numbers: larger middle, later", {pair("DE", "NL", 80, 70), pair("SE", "DE", 80, 70)}, "SE", "DE"},
        {"same middle: larger exit", {pair("DE", "US", 80, 70), pair("DE", "NL", 80, 70)}, "DE", "US"},
        {"same middle: larger exit, later", {pair("DE", "NL", 80, 70), pair("DE", "US", 80, 70)}, "DE", "US"},
    };
    for (const Case& c : cases) {
        const RouteCandidate* best = bestCandidate(c.candidates);
        ASSERT_NE(best, nullptr) << c.what;
        EXPECT_EQ(best->middleCountry + "/" + best->exitCountry, c.middle + "/" + c.exit) << c.what;
    }
    // No candidates gives a null pointer, so callers have to check before they use the result.
    EXPECT_EQ(bestCandidate({}), nullptr);
}

TEST(PresetScoring, DiversityFilterThreshold) {
    // Two pairs stay within one country and two cross a border, alternating so that a filter which
    // changes the order would show.
    const std::vector<RouteCandidate> mixed = {{"DE", "DE", 0, 0, 0, false}, {"DE", "NL", 0, 0, 0, true},
                                               {"NL", "NL", 0, 0, 0, false}, {"SE", "NL", 0, 0, 0, true}};
    struct Case {
        int safetyWeight;
        std::vector<RouteCandidate> candidates;
        std::size_t left;
    };
    const std::vector<RouteCandidate> noneDiverse = {mixed[0], mixed[2]};
    // The filter starts at a safety weight of 70: 69 leaves all four pairs, 70 leaves the two
    // diverse ones. A list without a diverse pair is left whole even at 100, since an empty list
    // would leave nothing to choose from.
    const Case cases[] = {{69, mixed, 4}, {70, mixed, 2}, {100, mixed, 2}, {100, noneDiverse, 2}};
    // Taken by value because keepDiversePairs removes entries from the list it is given.
    for (Case c : cases) {
        keepDiversePairs(c.candidates, c.safetyWeight);
        EXPECT_EQ(c.candidates.size(), c.left) << c.safetyWeight;
        // This holds only where the mixed list was filtered; the list with no diverse pair also
        // has two entries but a first one that is not diverse.
        if (c.left == 2 && c.candidates[0].diverse) {
            EXPECT_EQ(c.candidates[1].middleCountry, "SE");  // order kept
        }
    }
}

TEST(PresetScoring, PresetWeightTable) {
    // Asserted first, since the next lines follow the pointer.
    ASSERT_NE(findPresetWeights("stable"), nullptr);
    EXPECT_EQ(findPresetWeights("stable")->performance, 40);
    EXPECT_EQ(findPresetWeights("stable")->safety, 60);
    // Names without fixed weights give null, and the match is case-sensitive, so "Balanced" finds
    // nothing.
    EXPECT_EQ(findPresetWeights("custom"), nullptr);
    EXPECT_EQ(findPresetWeights("manual"), nullptr);
    EXPECT_EQ(findPresetWeights("Balanced"), nullptr);
}

}  // namespace
}  // namespace ombrix
