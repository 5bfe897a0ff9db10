// Sizes, durations, dates and the build-date texts.
#include "ui/formatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix {
namespace {

// Tables of inputs and exact texts fix how sizes, durations and dates are worded. Input outside a
// formatter's range still gives a text and no failure: a size reads as 0 B, a date comes back
// unchanged.
TEST(Formatters, Bytes) {
    struct Case {
        double bytes;
        const wchar_t* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // One decimal is shown below ten units and none from ten on. The choice is made before
    // rounding, so 10239 / 1024 = 9.999 reads 10.0 KB while 10240 reads 10 KB.
    const Case cases[] = {
        {0, L"0 B"},
        {1023, L"1023 B"},
        {1024, L"1.0 KB"},
        {1536, L"1.5 KB"},
        {10240, L"10 KB"},
        {10239, L"10.0 KB"},
        {-5, L"0 B"},
        {nan, L"0 B"},
        {1048576.0 * 1024 * 1024 * 1024 * 3, L"3.0 PB"},
        {9007199254740992.0, L"8.0 PB"},  // 2^53, the largest exact byte count
        // Beyond 2^53 no counter is real: a corrupt stored total reads as nothing, never overflows.
        {std::pow(1024.0, 6), L"0 B"},
        {1e300, L"0 B"},
        {inf, L"0 B"},
        {-inf, L"0 B"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(Formatters, Duration) {
    struct Case {
        int seconds;
        const wchar_t* text;
    };
    // The two largest units are shown and the rest is dropped: 90061 seconds also hold a minute
    // and a second. Negative values stay plain seconds. The smallest int is written as a
    // subtraction because its digits alone do not fit an int.
    const Case cases[] = {{59, L"59s"},     {60, L"1m 0s"},      {3599, L"59m 59s"},  {3600, L"1h 0m"},
                          {86399, L"23h 59m"}, {86400, L"1d 0h"}, {90061, L"1d 1h"},   {-5, L"-5s"},
                          {0, L"0s"},       {2147483647, L"24855d 3h"}, {-2147483647 - 1, L"-2147483648s"}};
    for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(Formatters, DateAndBuildTexts) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {{L"2026-12-13", L"13 Dec 2026"}, {L"2026-02-31", L"31 Feb 2026"},
                          {L"2026-13-01", L"2026-13-01"},  {L"2026-1-5", L"2026-1-5"},
                          {L"2026-01-01", L"1 Jan 2026"},  {L"2026-00-10", L"2026-00-10"},
                          {L"2026-xx-10", L"2026-xx-10"},  {L"", L""}};
    for (const Case& c : cases) EXPECT_EQ(formatDate(c.in), c.out) << c.in;
    EXPECT_EQ(copyrightYear(), L"2026");
    // A byte above 127 widens to the character of the same value, without sign extension.
    EXPECT_EQ(widenAscii("\xE9"), std::wstring(1, L'\u00E9'));
    EXPECT_EQ(widenAscii(nullptr), L"");
}

}  // namespace
}  // namespace ombrix
