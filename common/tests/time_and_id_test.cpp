#include "common/ids.h"
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ombrix {
namespace {

TEST(TimeText, Formats) {
    EXPECT_TRUE(std::regex_match(timeText(true), std::regex(R"(\d{2}:\d{2}:\d{2})"))) << timeText(true);
    EXPECT_TRUE(std::regex_match(timeText(false), std::regex(R"(20\d{2}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
        << timeText(false);
}

TEST(NewId, UpperCaseGuidWithoutBraces) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = newId();
        ASSERT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
            << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace ombrix
