#include "route/geoip_table.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "route/route_model.h"
#include "route/route_model_impl.h"
#include "route/text_helpers.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/test_env.h"

namespace ombrix {
namespace {

std::string countryAt(const std::vector<GeoRange>& table, const char* ip) {
    std::uint32_t value = 0;
    if (!parseIpv4(ip, value)) return "??";
    return lookupCountry(table, value);
}

TEST(GeoIpTable, LineRules) {
    struct Case {
        const char* line;
        bool used;
        const char* country;
    };
    // 1.0.0.0 to 1.0.0.255 is 16777216 to 16777471.
    const Case cases[] = {
        {"16777216,16777471,au", true, "AU"},
        {"  16777216 , 16777471 , AU  ", true, "AU"},
        {"16777216,16777471,AU,", true, "AU"},
        {"16777216,16777471,AU\r", true, "AU"},
        {"16777216,16777471,AU,,", false, ""},
        {"+16777216,16777471,AU", false, ""},
        {"16777216.0,16777471,AU", false, ""},
        {"16777216,4294967296,AU", false, ""},
        {"16777471,16777216,AU", false, ""},
        {"16777216,16777471,A1", false, ""},
        {"16777216,16777471,AUS", false, ""},
        {"16777216,16777471,?", false, ""},
        {"16777216,16777471,", false, ""},
        {"16777216,16777471", false, ""},
        {"   # 16777216,16777471,AU", false, ""},
        {"16777216,,AU", false, ""},
        {"1 6777216,16777471,AU", false, ""},
        {"00000000000016777216,16777471,AU", true, "AU"},  // leading zeros are still a number
        {"16777216,16777471,A", false, ""},
        {"16777216,16777471,a?", false, ""},
        {"16777216,16777471,\tau\t", true, "AU"},
    };
    for (const Case& c : cases) {
        // Alone, with either line end, and between other lines: common lines take a quicker
        // path through the reader than unusual ones, and both must agree.
        const std::string line = c.line;
        for (const std::string& text : {line, line + "\n", line + "\r\n", "\n#x\n" + line + "\n\n", "5,5,NL\n" + line}) {
            const std::vector<GeoRange> table = parseGeoIpText(text);
            // The NL row starts at 5, below 16777216, so it comes first in the table and pushes
            // the row under test to index 1. In the other texts that row, if used, is at index 0.
            const std::size_t extra = text.rfind("5,5,NL", 0) == 0 ? 1 : 0;
            ASSERT_EQ(table.size(), (c.used ? 1u : 0u) + extra) << text;
            if (c.used) {
                const GeoRange& row = table[extra];
                EXPECT_EQ(row.first, 16777216u) << text;
                EXPECT_EQ(row.last, 16777471u) << text;
                EXPECT_EQ(row.countryText(), c.country) << text;
            }
        }
    }
}

TEST(GeoIpTable, LookupEdges) {
    // Rows out of order in the file; 10.0.0.0/8 overlaps a later-starting row.
    const std::vector<GeoRange> table = parseGeoIpText(
        "0,0,??\n"
        "167772160,184549375,DE\n"     // 10.0.0.0 - 10.255.255.255
        "16777216,16777471,AU\n"       // 1.0.0.0 - 1.0.0.255
        "167837696,167837951,NL\n"     // 10.1.0.0 - 10.1.0.255, inside the DE row
        "4294967040,4294967295,ZZ\n"); // 255.255.255.0 - 255.255.255.255
    ASSERT_EQ(table.size(), 5u);
    struct Case {
        const char* ip;
        const char* country;
    };
    const Case cases[] = {
        {"0.0.0.0", "??"},         {"0.0.0.1", "??"},          {"1.0.0.0", "AU"},
        {"1.0.0.255", "AU"},       {"1.0.1.0", "??"},          {"0.255.255.255", "??"},
        {"10.0.0.0", "DE"},        {"10.1.0.0", "NL"},         {"10.1.0.255", "NL"},
        {"10.1.1.0", "??"},        // only the row starting at or below is examined
        {"10.0.255.255", "DE"},    {"255.255.255.255", "ZZ"},  {"255.255.254.255", "??"},
        {" 1.0.0.7", "AU"},        {"1 .0.0.7", "AU"},         {"01.0.0.7", "??"},
        {"1.0.0.256", "??"},       {"1.0.0", "??"},            {"1.0.0.7.", "??"},
        {"1..0.7", "??"},          {"", "??"},
    };
    for (const Case& c : cases) EXPECT_EQ(countryAt(table, c.ip), c.country) << c.ip;
}

TEST(GeoIpTable, EmptyOrMissingFileGivesUnknown) {
    EXPECT_EQ(countryAt({}, "1.2.3.4"), "??");
    // A missing file must not make the constructor throw; the model just knows no countries.
    RouteModel missing(L"Z:\\nonexistent\\geoip");
    EXPECT_EQ(missing.countryOf("1.2.3.4"), "??");
    // A relay whose country is unknown is listed in no position, yet all three keys stay present
    // with empty arrays.
    EXPECT_EQ(missing.countryListsFromText(test::networkStatus({{"a", 1, "1.1.1.1", "Running Valid Fast"}})),
              (Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()}}));
}

TEST(GeoIpTable, ModelReadsFileAndKeepsTableOnReset) {
    RouteModel model(test::writeSyntheticGeoIp().wstring());
    EXPECT_EQ(model.countryOf("1.2.3.4"), "DE");
    EXPECT_EQ(model.countryOf("7.255.255.255"), "CA");
    EXPECT_EQ(model.countryOf("8.0.0.1"), "??");
    EXPECT_EQ(model.countryOf("9.0.0.1"), "??");
    // Countries must still resolve after a reset, since the table is loaded from the path given to
    // the constructor.
    model.reset();
    EXPECT_EQ(model.countryOf("1.2.3.4"), "DE");
}

TEST(GeoIpTable, DamagedFiles) {
    std::string garbage;
    // A fixed seed gives the same megabyte on each run, so a failure can be repeated. Unsigned
    // arithmetic wraps modulo 2^32 by definition, and the top byte is used because the low bits of
    // such a generator repeat after short periods.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>(seed >> 24);
    }
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t rows;
    };
    // A damaged line costs only itself, and the rows around it are kept. The NUL case passes its
    // length of 46 (21 + 4 + 21 bytes) because a plain literal would end at the first NUL, after
    // 21 bytes, and never show the parser the rest.
    const Case cases[] = {
        {"empty", "", 0},
        {"random bytes", garbage, 0},
        {"cut inside a number", "16777216,16777471,AU\n16777472,1677", 1},
        {"cut inside the country", "16777216,16777471,AU\n16777472,16777599,A", 1},
        {"last line without a line end", "16777216,16777471,AU\n16777472,16777599,NL", 2},
        {"CRLF line ends", "16777216,16777471,AU\r\n16777472,16777599,NL\r\n", 2},
        {"NUL bytes", std::string("16777216,16777471,AU\n\0\0\0\n16777472,16777599,N\0\n", 46), 1},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = test::testTmpDir() / "damaged-geoip";
        // The temporary stream closes at the end of this statement. The bytes must be flushed and
        // the writer gone before the load, which refuses a file that is still open for writing.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(loadGeoIpTable(path).size(), c.rows) << c.what;
    }
    EXPECT_TRUE(loadGeoIpTable(test::testTmpDir()).empty());  // a folder

    // A file of short junk lines must not reserve a row per line: a row needs 7 bytes.
    const std::string lineFeeds(1 << 20, '\n');
    const std::vector<GeoRange> junk = parseGeoIpText(lineFeeds);
    EXPECT_TRUE(junk.empty());
    // A row for each of the 1048576 line feeds would break this limit with any row larger than two
    // bytes.
    EXPECT_LE(junk.capacity() * sizeof(GeoRange), 2 * lineFeeds.size());
}

TEST(GeoIpTable, FileIsNotHeldOrReadWhileWritten) {
    const std::filesystem::path path = test::writeSyntheticGeoIp("busy-geoip");
    // While another program writes it, the file is not read at all (a mapped file that shrank
    // under its view would fault).
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(loadGeoIpTable(path).empty());
    CloseHandle(writer);

    // Once read, the table no longer needs the file: Tor's files may be replaced.
    RouteModel model(path.wstring());
    // Deleting fails while a file is mapped, or open without delete sharing, so success shows that
    // the model has let go of it.
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_EQ(model.countryOf("2.0.0.1"), "NL");
}

TEST(GeoIpTable, RealFileLoads) {
    const std::vector<GeoRange> table = loadGeoIpTable(L"Z:\\usr\\share\\tor\\geoip");
    ASSERT_GT(table.size(), 300000u);
    // Lookup relies on rows ordered by their start; equal starts are allowed.
    for (std::size_t i = 1; i < table.size(); ++i) ASSERT_LE(table[i - 1].first, table[i].first);
    EXPECT_LE(table.capacity() * sizeof(GeoRange), 8u * 1024 * 1024);
    // A line read by hand from the file agrees with the parse.
    std::ifstream in(std::filesystem::path(L"Z:\\usr\\share\\tor\\geoip"));
    std::string line;
    // The empty body skips blank and comment lines and leaves the first data line in line.
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
    }
    const std::vector<GeoRange> first = parseGeoIpText(line);
    ASSERT_EQ(first.size(), 1u);
    // This also expects the file's first data line to have the lowest start, since front() is the
    // first row in table order.
    EXPECT_EQ(table.front().first, first[0].first);
    EXPECT_EQ(table.front().last, first[0].last);
    EXPECT_EQ(table.front().countryText(), first[0].countryText());
}

}  // namespace
}  // namespace ombrix
