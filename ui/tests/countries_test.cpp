// The country table and its lookups.
#include "ui/countries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "common/text.h"
#include "tests/support/test_env.h"

namespace ombrix {
namespace {

// The tests fix the country table's size, the form of its codes and the position of several rows.
// Positions matter because a row number is also the cell number in the flag atlas: adding,
// removing or moving a country needs the same change in rows.txt. The length is asserted first,
// since the letter check reads two characters.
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
    // Lookup ignores case but needs exactly two characters, without trimming. The last code is
    // built with an explicit length, so its zero character counts and it is still refused.
    const Case cases[] = {{"de", 83}, {"DE", 83}, {"Germany", -1}, {"", -1}, {"XK", -1}, {"AF", 0},
                          {"ZW", 248}, {"fr", 76}, {" DE", -1}, {"DEU", -1}, {"D", -1}, {std::string("D\0", 2), -1}};
    for (const Case& c : cases) EXPECT_EQ(countryIndex(c.code), c.row) << c.code;
    EXPECT_EQ(countryName("xx"), L"xx");
    EXPECT_EQ(countryName("gb"), L"United Kingdom");
    EXPECT_EQ(countryName("CI"), L"C\u00F4te d\u2019Ivoire");
    EXPECT_EQ(countryName("ax"), L"\u00C5land Islands");
}

// The flag atlas is drawn from resources/flags/rows.txt: its cells must be the table's rows.
TEST(Countries, FlagAtlasRowsFollowTheTable) {
    std::ifstream rows(test::testSourceDir() / "resources" / "flags" / "rows.txt");
    ASSERT_TRUE(rows.good());
    std::string line;
    int row = 0;
    while (std::getline(rows, line)) {
        line = trim(line);
        if (line.empty()) continue;
        // This stops the test before the table is read past its end; the count after the loop
        // catches an atlas with too few rows.
        ASSERT_LT(row, kCountryCount) << "more atlas rows than countries";
        EXPECT_EQ(line, kCountries[static_cast<size_t>(row)].code) << "row " << row;
        ++row;
    }
    EXPECT_EQ(row, kCountryCount);
}

}  // namespace
}  // namespace ombrix
