// The shared history of speed measurements and exit probes: its 200 places, and that the
// automatic exit probes never push the user's speed measurements out.
#include "engine/measurement_history.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

Json clean(int n) { return Json{{"quality", "clean"}, {"ok", true}, {"country", "DE"}, {"kbps", n}, {"n", n}}; }
Json probe(int n) { return Json{{"quality", "exit_probe"}, {"ok", true}, {"country", "DE"}, {"n", n}}; }

// The "n" of every record, and a letter for its kind: c(lean), p(robe) or o(ther).
std::string kinds(const Json& history) {
    std::string out;
    for (const Json& record : history) {
        const bool named = record.is_object() && record.contains("quality") && record["quality"].is_string();
        const std::string quality = named ? record["quality"].get<std::string>() : "";
        out += quality == "clean" ? 'c' : quality == "exit_probe" ? 'p' : 'o';
    }
    return out;
}

TEST(MeasurementHistory, TwoHundredMeasurementsOutliveThreeHundredProbes) {
    Json history = Json::array();
    int n = 0;
    for (int i = 0; i < 200; ++i) appendHistoryRecord(history, clean(n++));
    for (int i = 0; i < 300; ++i) appendHistoryRecord(history, probe(n++));
    ASSERT_EQ(history.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(history[i], clean(i));

    // Interleaved, as the automatic check and the user's measurements come: still every measurement.
    history = Json::array();
    for (int i = 0; i < 500; ++i) appendHistoryRecord(history, i % 5 == 0 ? clean(i) : probe(i));
    ASSERT_EQ(history.size(), 200u);
    int cleanCount = 0;
    int last = -1;
    for (const Json& record : history) {
        EXPECT_GT(record["n"].get<int>(), last) << "order kept";
        last = record["n"].get<int>();
        cleanCount += record["quality"] == "clean";
    }
    EXPECT_EQ(cleanCount, 100);
    EXPECT_EQ(history.back(), probe(499)) << "the newest probes stay";
}

// Runs of kinds, oldest first: {{'c', 200}, {'p', 3}} is 200 measurements, then 3 probes.
std::string runs(std::initializer_list<std::pair<char, std::size_t>> parts) {
    std::string out;
    for (const auto& [kind, count] : parts) out.append(count, kind);
    return out;
}

TEST(MeasurementHistory, TrimmingRules) {
    const struct {
        std::string before;
        char added;
        std::string after;
    } cases[] = {
        {runs({{'p', 200}}), 'c', runs({{'p', 199}, {'c', 1}})},
        {runs({{'p', 200}}), 'p', runs({{'p', 200}})},
        {runs({{'c', 200}}), 'c', runs({{'c', 200}})},
        {runs({{'c', 200}}), 'p', runs({{'c', 200}})},
        {runs({{'c', 1}, {'p', 150}, {'c', 49}}), 'c', runs({{'c', 1}, {'p', 149}, {'c', 50}})},
        {runs({{'c', 199}}), 'p', runs({{'c', 199}, {'p', 1}})},
        // A loaded history over the limit: probes first, then the oldest measurements.
        {runs({{'c', 240}, {'p', 10}}), 'c', runs({{'c', 200}})},
        {runs({{'c', 205}, {'p', 10}}), 'p', runs({{'c', 200}})},
        // Records of neither kind count as measurements.
        {runs({{'o', 100}, {'p', 100}}), 'o', runs({{'o', 100}, {'p', 99}, {'o', 1}})},
    };
    for (const auto& c : cases) {
        Json history = Json::array();
        int n = 0;
        auto make = [&](char kind) -> Json {
            if (kind == 'c') return clean(n++);
            if (kind == 'p') return probe(n++);
            return n++ % 2 ? Json(42) : Json{{"quality", 7}};
        };
        for (char kind : c.before) history.push_back(make(kind));
        appendHistoryRecord(history, make(c.added));
        EXPECT_EQ(kinds(history), c.after) << c.before.size() << " + " << c.added;
    }
}

TEST(MeasurementHistory, ProbesLeaveOldestFirst) {
    Json history = Json::array();
    for (int i = 0; i < 100; ++i) history.push_back(probe(i));
    for (int i = 100; i < 200; ++i) history.push_back(clean(i));
    appendHistoryRecord(history, probe(200));
    appendHistoryRecord(history, probe(201));
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(history.front(), probe(2));
    EXPECT_EQ(history[97], probe(99));
    EXPECT_EQ(history[98], clean(100));
    EXPECT_EQ(history.back(), probe(201));
}

}  // namespace
}  // namespace ombrix
