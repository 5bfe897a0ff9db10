/*
 * Covers the conversions between UTF-8 and UTF-16 and the helpers that repair, cut and trim UTF-8
 * text. The lenient conversions put U+FFFD in place of bad input, while the strict one throws.
 * Most tests run a table of inputs and expected results, with non-ASCII bytes written as escapes
 * so that the source file's encoding plays no part.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ombrix {
namespace {

// WideToUtf8 reads a case from wide to utf8, Utf8ToWideLenient the other way round.
struct ConversionCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

TEST(TextConversion, WideToUtf8) {
    // The embedded NUL cases give an explicit length, as a plain literal would end at the NUL.
    const ConversionCase cases[] = {
        {"empty", L"", ""},
        {"ascii", L"Tor", "Tor"},
        {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"two-byte and three-byte", L"Z\u00fcrich \u20ac", "Z\xc3\xbcrich \xe2\x82\xac"},
        {"surrogate pair", L"\U0001F600", "\xf0\x9f\x98\x80"},
        {"unpaired high surrogate", std::wstring(1, wchar_t(0xD800)) + L"x", "\xef\xbf\xbdx"},
        {"unpaired low surrogate", L"x" + std::wstring(1, wchar_t(0xDC00)), "x\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(c.wide), c.utf8) << c.name;
        // The pointer overload stops at the first NUL, so "a\0b" gives "a"; where there is none,
        // find returns npos and the whole text is expected.
        EXPECT_EQ(toUtf8(c.wide.c_str()), c.utf8.substr(0, c.utf8.find('\0'))) << c.name << " (zero-terminated)";
    }
    // The cast selects the pointer overload; a bare nullptr could also convert to std::wstring.
    EXPECT_EQ(toUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(TextConversion, Utf8ToWideLenient) {
    // The literal "a\x80" "b" is split because b is a hex digit and would otherwise join the
    // escape.
    const ConversionCase cases[] = {
        {"empty", L"", ""},
        {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"non-ASCII", L"Z\u00fcrich \u20ac", "Z\xc3\xbcrich \xe2\x82\xac"},
        {"stray continuation byte", L"a\uFFFDb", "a\x80" "b"},
        {"lone lead byte at the end", L"a\uFFFD", "a\xc3"},
        {"invalid byte", L"\uFFFD", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(fromUtf8(c.utf8), c.wide) << c.name;
}

TEST(TextConversion, StrictUtf8RejectsIllFormedInput) {
    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_EQ(utf8ToWide("C:\\Tor \xc3\xbc"), L"C:\\Tor \u00fc");
    for (const char* bad : {"\xff", "abc\x80", "\xc3", "\xed\xa0\x80" /* encoded surrogate */}) {
        try {
            utf8ToWide(bad);
            ADD_FAILURE() << "accepted ill-formed input";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 text");
        }
    }
}

// Ill-formed input as the JSON serialiser sees it: each byte that starts no well-formed sequence
// becomes one U+FFFD, so the result always serialises.
TEST(TextConversion, ValidUtf8ReplacesWhatJsonWouldRefuse) {
    // U+FFFD in UTF-8.
    const std::string r = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Tor 0.4.9 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "Tor 0.4.9 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
        {"\xff", r},
        {"x\x80y", "x" + r + "y"},
        {"\xc3", r},                          // cut short at the end
        {"\xc3(", r + "("},                   // cut short inside
        {"\xc0\xaf", r + r},                  // overlong
        {"\xe0\x80\xaf", r + r + r},          // overlong
        {"\xed\xa0\x80", r + r + r},          // encoded surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"\xf5\x80", r + r},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(validUtf8(in), out) << testing::PrintToString(in);
        // Repairing twice must change nothing more, since the replacement is itself well-formed.
        EXPECT_EQ(validUtf8(validUtf8(in)), validUtf8(in));
        // A text counts as valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(isValidUtf8(in), in == out) << testing::PrintToString(in);
    }
}

TEST(TextConversion, Utf8PrefixNeverSplitsACharacter) {
    // Characters of two, three and four bytes.
    const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80";
    struct Case {
        std::string text;
        size_t limit;
        std::string prefix;
    };
    // The limit counts bytes: two faces take 8, so a limit of 7 cuts into the second and leaves
    // the first 4.
    const Case cases[] = {
        {"abcd", 4, "abcd"}, {"abcde", 4, "abcd"}, {"", 0, ""},
        {"ab" + e, 3, "ab"}, {"ab" + e, 4, "ab" + e}, {"a" + euro + "b", 2, "a"}, {"a" + euro + "b", 3, "a"},
        {"a" + euro + "b", 4, "a" + euro}, {face + face, 7, face}, {face + face, 4, face},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8Prefix(c.text, c.limit), c.prefix) << c.text << " " << c.limit;
}

TEST(TextConversion, Trim) {
    // Vertical tab and form feed are not trimmed, so they also shield the spaces next to them.
    const std::pair<std::string, std::string> cases[] = {
        {"\tx\r\n", "x"}, {" ", ""}, {"", ""}, {"a b", "a b"}, {"\v x \f", "\v x \f"}, {"  \r\n\t ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace ombrix
