// The release line, the version rules, the response verdicts and the skipped version.
#include "update/release.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace ombrix::update {
namespace {

// The same 64 digits in both cases, so a line with kUpperHash that yields kHash shows that the
// parser lowers the hash.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpperHash = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

TEST(ReleaseLine, AcceptedAndRefusedLines) {
    struct Case {
        std::string body;
        bool valid;
        Release expected;
    };
    const Release plain{"2.1.12", kHash, "setup-2.1.12.exe", false};
    // The line ends at the first CR or LF and whatever follows is ignored; blanks are not trimmed.
    // The row with \0 passes a length because the string would otherwise end at the NUL and become
    // a valid line for an artifact named "setup".
    const Case cases[] = {
        {"2.1.12:0:" + kHash + ":setup-2.1.12.exe", true, plain},
        {"\xEF\xBB\xBF" "2.1.12:0:" + kHash + ":setup-2.1.12.exe\r\nsecond line:1:x:y", true, plain},
        {"2.1.12:0:" + kHash + ":setup-2.1.12.exe\nmore", true, plain},
        {"2.1.12:0:" + kHash + ":setup-2.1.12.exe\rmore", true, plain},
        {"2.1.12:1:" + kUpperHash + ":Ombrix_Setup.exe", true, {"2.1.12", kHash, "Ombrix_Setup.exe", true}},
        {"2.1.12:0:" + kHash + ":setup.exe:extra", false, {}},      // a fifth field
        {"2.1.12:0:" + kHash + ":setup.exe:", false, {}},           // an empty fifth field
        {"2.1.12:0:" + kHash, false, {}},                           // three fields
        {"2.1.12:0:" + kHash + ": setup.exe", false, {}},           // a blank before the artifact
        {" 2.1.12:0:" + kHash + ":setup.exe", false, {}},           // a blank before the version
        {"2.1.12:01:" + kHash + ":setup.exe", false, {}},
        {"2.1.12:true:" + kHash + ":setup.exe", false, {}},
        {"2.1.12::" + kHash + ":setup.exe", false, {}},
        {"2.1:0:" + kHash + ":setup.exe", false, {}},
        {"2.1.12:0:" + kHash.substr(1) + ":setup.exe", false, {}},  // 63 digits
        {"2.1.12:0:" + kHash + "0:setup.exe", false, {}},           // 65 digits
        {"2.1.12:0:" + kHash.substr(1) + "g:setup.exe", false, {}},
        {"2.1.12:0:" + kHash + ":..\\..\\evil.exe", false, {}},
        {"2.1.12:0:" + kHash + ":sub/setup.exe", false, {}},
        {"2.1.12:0:" + kHash + ":sub\\setup.exe", false, {}},
        {"2.1.12:0:" + kHash + ":setup..exe", false, {}},
        {"2.1.12:0:" + kHash + ":C:setup.exe", false, {}},
        {"2.1.12:0:" + kHash + ":" + std::string(161, 'a'), false, {}},
        {"2.1.12:0:" + kHash + ":set%20up.exe", false, {}},
        {"\r\n2.1.12:0:" + kHash + ":setup.exe", false, {}},        // the first line is empty
        {"", false, {}},
        {std::string("2.1.12:0:") + kHash + std::string(":setup\0.exe", 10), false, {}},
        {"\xEF\xBB" "2.1.12:0:" + kHash + ":setup.exe", false, {}},  // half a byte-order mark
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a refused line can be seen to leave the caller's release
        // alone. An accepted line with flag 0 must in turn overwrite the true in force.
        Release out{"untouched", "", "", true};
        bool parsed = parseReleaseInfo(c.body, out);
        EXPECT_EQ(parsed, c.valid) << c.body;
        if (c.valid) {
            EXPECT_EQ(out.version, c.expected.version) << c.body;
            EXPECT_EQ(out.sha256, c.expected.sha256) << c.body;
            EXPECT_EQ(out.artifact, c.expected.artifact) << c.body;
            EXPECT_EQ(out.force, c.expected.force) << c.body;
        } else {
            EXPECT_EQ(out.version, "untouched") << "written on failure: " << c.body;
        }
    }
    Release out;
    // 160 characters is the longest artifact name accepted; the table above refuses 161.
    EXPECT_TRUE(parseReleaseInfo("2.1.12:0:" + kHash + ":" + std::string(160, 'a'), out));
}

TEST(VersionRules, ValidityAndOrder) {
    for (const char* valid : {"1.2.3", "01.2.30", "0.0.0", "2.1.11", "1000000001.0.0"})
        EXPECT_TRUE(isValidVersion(valid)) << valid;
    // The last one is well formed but has 12 + 1 + 12 + 1 + 7 = 33 characters, one more than
    // allowed.
    for (const char* invalid : {"", "1.2", "1.2.3.4", ".1.2", "1.2.", "1..2", "v1.2.3", "1.2.3 ", "1.-2.3",
                                "1.2.3\n", "111111111111.111111111111.1111111"})
        EXPECT_FALSE(isValidVersion(invalid)) << invalid;
    EXPECT_TRUE(isValidVersion("1111111111111111.1111111111111.1"));  // 32 bytes

    struct Order {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers: 2.10.0 is above 2.1.11 because 10 > 1, and 01 equals 1. Parts
    // above 1,000,000,000 count as that value, which makes 1000000001 and 99999999999 equal to it
    // and keeps long digit runs from overflowing. A malformed version counts as 0.0.0, so "1.2"
    // equals 0.0.0 and not 1.2.0.
    const Order orders[] = {
        {"2.1.11", "2.1.11", 0},   {"2.1.12", "2.1.11", 1},           {"2.10.0", "2.1.11", 1},
        {"2.1.9", "2.1.11", -1},   {"2.01.11", "2.1.11", 0},          {"3.0.0", "2.99.99", 1},
        {"1000000001.0.0", "1000000000.0.0", 0},                      {"99999999999.0.0", "1000000000.0.0", 0},
        {"abc", "0.0.0", 0},       {"abc", "0.0.1", -1},              {"1.2", "0.0.0", 0},
    };
    for (const Order& o : orders) {
        EXPECT_EQ(compareVersions(o.a, o.b), o.expected) << o.a << " vs " << o.b;
        // Swapping the operands must flip the sign, and equal versions must stay 0 both ways.
        EXPECT_EQ(compareVersions(o.b, o.a), -o.expected) << o.b << " vs " << o.a;
    }
}

TEST(VersionRules, HashesAndArtifactNames) {
    EXPECT_TRUE(isValidSha256(kHash));
    EXPECT_TRUE(isValidSha256(kUpperHash));
    EXPECT_FALSE(isValidSha256(kHash.substr(1)));
    EXPECT_FALSE(isValidSha256(kHash + "a"));
    // The right length with one character that is not a hex digit, so length alone is not enough.
    EXPECT_FALSE(isValidSha256(kHash.substr(1) + "z"));
    for (const char* good : {"setup-2.1.12.exe", "a", "A_b-C.9"}) EXPECT_TRUE(isValidArtifactName(good)) << good;
    // Names are limited to ASCII letters, digits, dot, dash and underscore, without two dots in a
    // row. The last name is an accented letter in UTF-8, whose bytes are refused too.
    for (const char* bad : {"", "..", "a..b", "../x", "a/b", "a\\b", "c:x", "a b", "x.exe?y", "x%2f", "\xC3\xA9.exe"})
        EXPECT_FALSE(isValidArtifactName(bad)) << bad;
    EXPECT_EQ(widen("Ab9."), L"Ab9.");
}

TEST(CheckVerdict, EveryOutcome) {
    const std::string line = "2.1.12:0:" + kHash + ":setup-2.1.12.exe";
    struct Case {
        std::wstring error;
        std::uint32_t status;
        std::string body;
        int state;
        std::wstring message;
    };
    // The rows fix the order of judgement: a transfer error wins over status 200 with a good line,
    // and a status other than 200 wins over a good body. The line is parsed only after both. An
    // older release with the force flag still gives state 1.
    const Case cases[] = {
        {L"Cancelled.", 200, line, 0, L"Could not reach the update server: Cancelled."},
        {L"", 404, line, 0, L"No release is published on the update server yet."},
        {L"", 500, line, 0, L"The update server answered HTTP 500."},
        {L"", 0, line, 0, L"The update server answered HTTP 0."},
        {L"", 200, "garbage", 0, L"The update information on the server is not valid."},
        {L"", 200, line, 2, L"Version 2.1.12 is available (you have 2.1.11)."},
        {L"", 200, "2.10.0:0:" + kHash + ":s.exe", 2, L"Version 2.10.0 is available (you have 2.1.11)."},
        {L"", 200, "2.1.11:0:" + kHash + ":s.exe", 1, L"You have the latest version (2.1.11)."},
        {L"", 200, "2.1.9:1:" + kHash + ":s.exe", 1, L"You have the latest version (2.1.11)."},
    };
    for (const Case& c : cases) {
        CheckResult result = evaluateResponse(c.error, c.status, c.body);
        EXPECT_EQ(result.state, c.state) << result.message;
        EXPECT_EQ(result.message, c.message);
        if (c.state == 0) {
            // A failed check hands out an empty release, so a caller cannot go on to install from
            // it.
            EXPECT_TRUE(result.release.version.empty() && result.release.artifact.empty() && !result.release.force);
        } else {
            EXPECT_FALSE(result.release.version.empty());
        }
    }
    EXPECT_EQ(evaluateResponse(L"", 200, line).release.artifact, "setup-2.1.12.exe");
    // The flag is passed on even though 2.1.9 is older than the running version; what to do with
    // it is left to the caller.
    EXPECT_TRUE(evaluateResponse(L"", 200, "2.1.9:1:" + kHash + ":s.exe").release.force);
}

TEST(CheckVerdict, PlainHttpBaseIsRefusedBeforeAnyRequest) {
    // The message tells the two cases apart: had a request been tried, the text would describe a
    // failed connection instead of the address.
    CheckResult result = check(L"http://localhost:1/downloads/ombrix/");
    EXPECT_EQ(result.state, 0);
    EXPECT_EQ(result.message, L"Could not reach the update server: The update server address is not secure (https).");
}

// The user's own registry value; the test puts back what was there.
class SkippedVersion : public testing::Test {
protected:
    void SetUp() override { previous_ = loadSkippedVersion(); }
    void TearDown() override {
        // Empty means that loadSkippedVersion found no usable value before the test, so the one
        // the test wrote is deleted.
        if (previous_.empty())
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Ombrix", L"SkippedVersion");
        else
            saveSkippedVersion(previous_);
    }
    // Writes past saveSkippedVersion, so a test can store text and value types that a reader must
    // cope with but the program would not write.
    static void writeRaw(DWORD type, const std::wstring& text) {
        // The registry counts bytes and the terminating NUL belongs to the data: "abc" gives (3 +
        // 1) x 2 = 8.
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Ombrix", L"SkippedVersion", type, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    std::string previous_;
};

TEST_F(SkippedVersion, RoundTripAndForeignValues) {
    saveSkippedVersion("2.1.12");
    EXPECT_EQ(loadSkippedVersion(), "2.1.12");
    // A second save replaces the first; one version is remembered, not a list.
    saveSkippedVersion("10.20.30");
    EXPECT_EQ(loadSkippedVersion(), "10.20.30");
    writeRaw(REG_SZ, L"abc");
    EXPECT_EQ(loadSkippedVersion(), "");
    // Well-formed versions of 32 and 33 characters: only the longer is refused, by length alone.
    const std::wstring longest = L"1.2." + std::wstring(28, L'3');
    writeRaw(REG_SZ, longest);
    EXPECT_EQ(loadSkippedVersion(), std::string(longest.begin(), longest.end()));
    writeRaw(REG_SZ, longest + L"3");
    EXPECT_EQ(loadSkippedVersion(), "");
    // Characters beyond ASCII whose low byte is a digit or a dot ("2.1.12" if cut to a byte).
    writeRaw(REG_SZ, L"2.1.1\u0132");
    EXPECT_EQ(loadSkippedVersion(), "");
    writeRaw(REG_SZ, L"2\u012e1.12");
    EXPECT_EQ(loadSkippedVersion(), "");
    // The text would pass as a version; the value type is what gets it refused.
    writeRaw(REG_MULTI_SZ, L"2.1.12\0");
    EXPECT_EQ(loadSkippedVersion(), "");
    // A value that does not exist reads the same as an unusable one: no version is skipped.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Ombrix", L"SkippedVersion");
    EXPECT_EQ(loadSkippedVersion(), "");
}

}  // namespace
}  // namespace ombrix::update
