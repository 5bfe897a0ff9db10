// The tolerant getters: every member that is missing or of another type gives the fallback.
#include "ui/json_getters.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace ombrix {
namespace {

// Reads members through the typed getters and checks the value or the fallback that comes back. A
// getter returns the member only when its JSON type fits, and a number read as int is truncated
// toward zero and held within int. Callers can therefore read a snapshot without testing its shape
// first.
TEST(JsonGetters, IntTruncatesSaturatesAndFallsBack) {
    struct Case {
        Json value;
        int expected;
    };
    // The range has to be checked before the cast, since converting an out-of-range double to int
    // is undefined. Infinity saturates, but NaN has no place in the order and gives the fallback
    // 7.
    const Case cases[] = {
        {3.9, 3},
        {-2.5, -2},
        {42, 42},
        {Json(4000000000u), INT_MAX},  // unsigned beyond int
        {1e10, INT_MAX},               // a stored check interval of 1e10 stays large, never INT_MIN
        {-1e10, INT_MIN},
        {2147483647.0, INT_MAX},
        {-2147483648.0, INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MAX},
        {-std::numeric_limits<double>::infinity(), INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 7},
        {true, 7},
        {"12", 7},
        {nullptr, 7},
        {Json::array({1}), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonInt(Json{{"n", c.value}}, "n", 7), c.expected) << c.value.dump();
    EXPECT_EQ(jsonInt(Json::object(), "n", 7), 7);
}

TEST(JsonGetters, EachGetterFallsBackOnWrongTypesAndNonObjects) {
    Json snapshot = {{"b", true}, {"n", 1.5}, {"s", "text"}, {"a", {1, 2}}, {"o", {{"k", 1}}}};
    EXPECT_TRUE(jsonBool(snapshot, "b", false));
    EXPECT_FALSE(jsonBool(Json{{"b", 1}}, "b", false));  // a number is not a boolean
    EXPECT_DOUBLE_EQ(jsonNumber(snapshot, "n"), 1.5);
    EXPECT_DOUBLE_EQ(jsonNumber(Json{{"n", true}}, "n"), 0.0);
    EXPECT_DOUBLE_EQ(jsonNumber(snapshot, "missing"), 0.0);
    EXPECT_EQ(jsonString(snapshot, "s", "x"), "text");
    EXPECT_EQ(jsonString(snapshot, "n", "x"), "x");
    EXPECT_EQ(jsonArray(snapshot, "a"), Json({1, 2}));
    EXPECT_EQ(jsonArray(snapshot, "o"), Json::array());
    EXPECT_EQ(jsonObject(snapshot, "o"), Json({{"k", 1}}));
    EXPECT_EQ(jsonObject(snapshot, "a"), Json::object());

    // The library's own value() throws when called on something that is not an object; the getters
    // must return their fallback instead.
    for (const Json& notAnObject : {Json::array({1}), Json("s"), Json(nullptr), Json(3)}) {
        EXPECT_TRUE(jsonBool(notAnObject, "b", true));
        EXPECT_EQ(jsonInt(notAnObject, "n", 5), 5);
        EXPECT_DOUBLE_EQ(jsonNumber(notAnObject, "n"), 0.0);
        EXPECT_EQ(jsonString(notAnObject, "s", "d"), "d");
        EXPECT_TRUE(jsonArray(notAnObject, "a").is_array());
        EXPECT_TRUE(jsonObject(notAnObject, "o").is_object());
    }
}

TEST(JsonGetters, JoinStrings) {
    EXPECT_EQ(joinStrings(Json{"a", 5, "b"}, L", "), L"a, b");
    EXPECT_EQ(joinStrings(Json{"", "a"}, L", "), L"a");
    // These braces build the object {"a": "b"}, not a nested array, so the row checks that a
    // non-array joins to nothing. Elements that are empty or no strings are skipped together with
    // their separator.
    EXPECT_EQ(joinStrings(Json{{"a", "b"}}, L", "), L"");
    EXPECT_EQ(joinStrings(Json{"D\xC3\xBC", "\xE6\x97\xA5"}, L" "), L"D\u00FC \u65E5");
    // Ill-formed UTF-8 is shown with replacement characters, never thrown.
    EXPECT_NO_THROW(joinStrings(Json{std::string("\xFF\xFE", 2)}, L", "));
}

}  // namespace
}  // namespace ombrix
