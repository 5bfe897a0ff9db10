/*
 * Pins the nesting limit for JSON, both while text is parsed and on values already in memory. Each
 * array or object counts as one level and scalars count as none; 64 levels pass and 65 do not.
 * Text that is too deep raises a std::runtime_error with the caller's message, while bad syntax
 * keeps the library's own parse error.
 */
#include "common/json_limits.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ombrix {
namespace {

// nestedArrays(3) gives "[[[]]]": the innermost array is empty but still counts as a level.
std::string nestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonLimits, ParseRefusesOnlyWhatIsTooDeep) {
    // An object around 64 arrays makes 65 levels. The wide case is over 20,000 bytes long but only
    // three deep, so length alone must not cause a refusal.
    const struct {
        const char* name;
        std::string text;
        bool tooDeep;
    } cases[] = {
        {"scalar", "5", false},
        {"64 levels", nestedArrays(64), false},
        {"65 levels", nestedArrays(65), true},
        {"objects and arrays mixed at 65", "{\"x\":" + nestedArrays(64) + "}", true},
        {"25,000 levels", "{\"x\":" + nestedArrays(25000) + "}", true},
        {"wide but shallow", "[" + std::string(20000, ' ') + "1, [2], {\"a\": [3]}]", false},
    };
    for (const auto& c : cases) {
        if (c.tooDeep) {
            try {
                parseJsonBounded(c.text, "too deep");
                ADD_FAILURE() << c.name << ": accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "too deep") << c.name;
            }
        } else {
            EXPECT_NO_THROW(parseJsonBounded(c.text, "too deep")) << c.name;
        }
    }
    EXPECT_THROW(parseJsonBounded("{\"a\": 1 /* no comments */}", "too deep"), Json::parse_error);
}

TEST(JsonLimits, NestingWithinCountsContainerLevels) {
    EXPECT_TRUE(jsonNestingWithin(Json(5), 0));
    EXPECT_FALSE(jsonNestingWithin(Json::array(), 0));
    EXPECT_TRUE(jsonNestingWithin(Json::parse(nestedArrays(64))));
    EXPECT_FALSE(jsonNestingWithin(Json::parse(nestedArrays(65))));
    // The deep part sits in the second member, so a check that looked only at the first would miss
    // it.
    EXPECT_FALSE(jsonNestingWithin(Json{{"a", 1}, {"b", Json::parse(nestedArrays(64))}}));
    // A deep value built in memory (as a request could carry) is measured without recursion.
    Json deep = Json::array();
    // Starting from one empty array, this ends with 100,001 levels.
    for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
    EXPECT_FALSE(jsonNestingWithin(deep));
    // Take it apart level by level: the library's destructor is iterative, but stay safe anyway.
    while (!deep.empty()) {
        // The child lives inside deep, so it is moved out before the assignment drops its parent.
        Json inner = std::move(deep[0]);
        deep = std::move(inner);
    }
}

}  // namespace
}  // namespace ombrix
