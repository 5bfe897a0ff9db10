#include "common/text.h"

#include "common/json.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ombrix {
namespace {

struct ConversionCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

TEST(TextConversion, WideToUtf8) {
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
        EXPECT_EQ(toUtf8(c.wide.c_str()), c.utf8.substr(0, c.utf8.find('\0'))) << c.name << " (zero-terminated)";
    }
    EXPECT_EQ(toUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(TextConversion, Utf8ToWideLenient) {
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

// The check agrees with the JSON writer's strict mode, which is what saving settings.json needs.
TEST(TextConversion, ValidUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {std::string("a\0b", 3), true},
        {"Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xed\x9f\xbf", true},          // U+D7FF, just below the surrogates
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {"\xff\xfe", false},
        {"a\x80", false},                 // stray continuation byte
        {"\xc3", false},                  // lead byte at the end
        {"\xc3(", false},                 // lead byte without its continuation
        {"\xc0\xaf", false},              // overlong slash
        {"\xe0\x80\xaf", false},          // overlong, three bytes
        {"\xf0\x80\x80\xaf", false},      // overlong, four bytes
        {"\xed\xa0\x80", false},          // surrogate D800
        {"\xf4\x90\x80\x80", false},      // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x82", false},              // cut three-byte character
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(isValidUtf8(text), valid) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
        bool writes = true;
        try {
            (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
        } catch (const Json::exception&) {
            writes = false;
        }
        EXPECT_EQ(writes, valid) << "writer disagrees";
    }
}

TEST(TextConversion, Trim) {
    const std::pair<std::string, std::string> cases[] = {
        {"\tx\r\n", "x"}, {" ", ""}, {"", ""}, {"a b", "a b"}, {"\v x \f", "\v x \f"}, {"  \r\n\t ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace ombrix
