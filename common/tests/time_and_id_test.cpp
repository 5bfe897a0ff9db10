#include "common/ids.h"
#include "common/time_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <set>

namespace ombrix {
namespace {

TEST(TimeText, Formats) {
    EXPECT_TRUE(std::regex_match(timeText(true), std::regex(R"(\d{2}:\d{2}:\d{2})"))) << timeText(true);
    EXPECT_TRUE(std::regex_match(timeText(false), std::regex(R"(20\d{2}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
        << timeText(false);
}

int secondsOfDay(const std::string& hhmmss) {
    return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(3, 2)) * 60 + std::stoi(hhmmss.substr(6, 2));
}

// The test program runs with TZ=Asia/Kathmandu (UTC+05:45, no daylight saving), so local time and
// UTC differ by an amount no mix-up can produce.
TEST(TimeText, LocalForLogsUtcForRecords) {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    ASSERT_EQ(zone.Bias, -345) << "the test needs TZ=Asia/Kathmandu";
    std::string utc, local;
    for (int attempt = 0; attempt < 5; ++attempt) {
        utc = timeText(false);
        local = timeText(true);
        if (timeText(false) == utc) break;  // both read within one second
    }
    const int difference = (secondsOfDay(local) - secondsOfDay(utc.substr(11, 8)) + 86400) % 86400;
    EXPECT_EQ(difference, 5 * 3600 + 45 * 60) << local << " " << utc;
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
