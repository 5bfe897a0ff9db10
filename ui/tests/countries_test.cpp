// The country table and its lookups.
#include "ui/countries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ombrix {
namespace {

TEST(Countries, TableHoldsUniqueUpperCaseCodes) {
    std::set<std::string> codes;
    for (const Country& c : kCountries) {
        std::string code = c.code;
        ASSERT_EQ(code.size(), 2u);
        EXPECT_TRUE(code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z') << code;
        EXPECT_TRUE(codes.insert(code).second) << code;
        EXPECT_NE(std::wstring(c.name), L"");
    }
    EXPECT_EQ(codes.size(), 249u);
}

TEST(Countries, Lookups) {
    struct Case {
        std::string code;
        int row;
    };
    const Case cases[] = {{"de", 83}, {"DE", 83}, {"Germany", -1}, {"", -1}, {"XK", -1}, {"AF", 0},
                          {"ZW", 248}, {"fr", 76}, {" DE", -1}, {"DEU", -1}, {"D", -1}, {std::string("D\0", 2), -1}};
    for (const Case& c : cases) EXPECT_EQ(countryIndex(c.code), c.row) << c.code;
    EXPECT_EQ(countryName("xx"), L"xx");
    EXPECT_EQ(countryName("gb"), L"United Kingdom");
    EXPECT_EQ(countryName("CI"), L"C\u00F4te d\u2019Ivoire");
    EXPECT_EQ(countryName("ax"), L"\u00C5land Islands");
}

}  // namespace
}  // namespace ombrix
