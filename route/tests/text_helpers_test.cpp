/*
 * Pins down the edge cases of the text helpers the route code uses for lists, words, IPv4
 * addresses and ports. The helpers are plain functions without shared state, so each test stands
 * alone.
 */
#include "route/text_helpers.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(RouteText, TrimAndUpperCase) {
    EXPECT_EQ(trimmed(" \t\r\nDE \r\n"), "DE");
    EXPECT_EQ(trimmed(" \r\n\t"), "");
    EXPECT_EQ(trimmed("a b"), "a b");
    EXPECT_EQ(toUpperAscii("de-\xC3\xA4z"), "DE-\xC3\xA4Z");  // only ASCII letters change
}

// Only one empty piece at the very end is dropped: "a,b," gives two pieces, but "a,b,," still
// gives three.
TEST(RouteText, SplitTrimmedKeepsInnerEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitTrimmed("a, b,,c", ','), (V{"a", "b", "", "c"}));
    EXPECT_EQ(splitTrimmed("a,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(splitTrimmed(",", ','), (V{""}));
    EXPECT_EQ(splitTrimmed("a,b,,", ','), (V{"a", "b", ""}));
    EXPECT_EQ(splitTrimmed("", ','), V{});
    EXPECT_EQ(splitTrimmed(" x ", ','), V{"x"});
}

TEST(RouteText, SplitWordsUsesTheCSpaceClass) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitWords("  r a\tb\r\n\v\fc "), (V{"r", "a", "b", "c"}));
    EXPECT_EQ(splitWords(" \t "), V{});
}

TEST(RouteText, ParseIpv4) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"1.2.3.4", true, 0x01020304},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {" 1 .2. 3.4\r\n", true, 0x01020304},  // blanks around parts are ignored
        {"01.2.3.4", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.4.5", false, 0},
        {"", false, 0},
        {"1.2.3.-4", false, 0},
        {"1.2.3.+4", false, 0},
        {"1.2.3.4 5", false, 0},
        {"1.2.3.4:80", false, 0},
        {"99999999999999999999.1.1.1", false, 0},
    };
    for (const Case& c : cases) {
        // The start value differs from every expected result, so a success that never wrote the
        // output would fail. After a refusal the value is not checked.
        std::uint32_t value = 12345;
        EXPECT_EQ(parseIpv4(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(RouteText, PortOf) {
    struct Case {
        const char* target;
        int port;
    };
    // 0 means no usable port. The text after the last colon counts, so "a:b:22" gives 22; leading
    // zeros are accepted, a trailing blank is not.
    const Case cases[] = {
        {"example.com:443", 443}, {"[2001:db8::1]:443", 443}, {"host:00443", 443}, {"host:65535", 65535},
        {"host:65536", 0},        {"host:99999", 0},           {"host:0", 0},        {"host:", 0},
        {"host:80 ", 0},          {"host", 0},                 {"", 0},              {"a:b:22", 22},
    };
    for (const Case& c : cases) EXPECT_EQ(portOf(c.target), c.port) << c.target;
}

}  // namespace
}  // namespace ombrix
