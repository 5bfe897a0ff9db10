// The engine's rules for settings, bridges and routes, as tables of good and bad values.
#include "engine/config_rules.h"

#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// One table row. The edit turns a valid base into the variant under test, so a row states just its
// deviation and a refusal can be traced to that one change. The expected message is the whole
// exception text, not a part of it, so rewording an error in the engine means rewording it in
// these tables too.
struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;  // nullptr: passes
};

// Runs every case on a fresh copy of base; a message of "json" accepts any JSON library error.
void runCases(const Json& base, const std::vector<Case>& cases, const std::function<void(Json&)>& check) {
    // Every mismatch is reported with a non-fatal expectation, so one wrong row doesn't hide the
    // results of the rows after it.
    for (const auto& c : cases) {
        Json value = base;
        // The edit runs outside the try block. An exception thrown by the edit itself is therefore
        // not mistaken for a refusal by the rule under test.
        c.change(value);
        try {
            check(value);
            // Reached when check returned without throwing, so a row that names a message fails
            // here.
            EXPECT_EQ(c.message, nullptr) << c.name << " passed";
        } catch (const nlohmann::json::exception& e) {
            // The library's exception derives from std::exception, so this handler has to stand
            // before the general one, which would otherwise take its text for a refusal written by
            // the engine.
            EXPECT_STREQ(c.message, "json") << c.name << ": " << e.what();
        } catch (const std::exception& e) {
            if (c.message == nullptr)
                ADD_FAILURE() << c.name << " refused: " << e.what();
            else
                EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// The path rules look at the disk, so the test builds real files and folders first. Each bad path
// is wrong in one respect where possible, which shows that the rule in question refuses it and not
// a neighbouring one.
TEST(ValidateSettings, Table) {
    test::EngineFolders folders("settings-rules");
    // The row using this file must pass, so the file name is compared without regard to case, and
    // one byte of content is enough.
    test::writeBytes(folders.app / L"Caps" / L"TOR.EXE", "x");
    // This file exists, so its row can be refused only for the file name.
    test::writeBytes(folders.app / L"Other" / L"tor2.exe", "x");
    // create_directories makes a folder of the last part too: an existing path with the right name
    // that is still no file.
    fs::create_directories(folders.app / L"Folder" / L"tor.exe");
    const std::string app = folders.app.string();
    const Json base = defaultSettings(folders.app);
    const char* select = "Select an existing absolute path to tor.exe";
    // The kind of value is judged before its size: 9050.5 and even 9050.0 lie within the range but
    // get this message, while -9050 is a whole number and gets the range message.
    const char* numbers = "Ports must be numbers";
    const char* range = "Ports must be between 1024 and 65535";
    const char* exitChecks = "Exit checks must be off, or 15\u20133600 seconds apart";

    // Several rows lean on the defaults. "equal ports" changes only the SOCKS port to 9051 and so
    // needs 9051 as the default control port. "rooted without drive" cuts the two characters of
    // the drive from a full path. "highest port" uses an unsigned literal because the JSON library
    // stores signed and unsigned integers as different kinds, and both must count as numbers.
    // "socks checked first" breaks both ports at once, so its message fixes the order of the
    // checks.
    std::vector<Case> cases = {
        {"defaults", [](Json&) {}, nullptr},
        {"capital file name", [&](Json& s) { s["torPath"] = app + "\\Caps\\TOR.EXE"; }, nullptr},
        {"forward slashes", [&](Json& s) { s["torPath"] = folders.torExe().generic_string(); }, nullptr},
        {"relative", [](Json& s) { s["torPath"] = "Tor\\tor.exe"; }, select},
        {"drive relative", [](Json& s) { s["torPath"] = "Z:tor.exe"; }, select},
        {"rooted without drive", [&](Json& s) { s["torPath"] = app.substr(2) + "\\Tor\\tor.exe"; }, select},
        {"other file name", [&](Json& s) { s["torPath"] = app + "\\Other\\tor2.exe"; }, select},
        {"missing file", [&](Json& s) { s["torPath"] = app + "\\Nowhere\\tor.exe"; }, select},
        {"folder named tor.exe", [&](Json& s) { s["torPath"] = app + "\\Folder\\tor.exe"; }, select},
        {"line break in path", [&](Json& s) { s["torPath"] = app + "\\Tor\\tor.exe\nExitNodes {RU}"; }, select},
        {"invalid UTF-8", [](Json& s) { s["torPath"] = std::string("C:\\\xff\\tor.exe"); }, "Invalid UTF-8 text"},
        {"torPath missing", [](Json& s) { s.erase("torPath"); }, select},
        {"torPath a number", [](Json& s) { s["torPath"] = 5; }, select},
        {"lowest ports", [](Json& s) { s["socksPort"] = 1024; s["controlPort"] = 1025; }, nullptr},
        {"highest port", [](Json& s) { s["socksPort"] = 65535u; }, nullptr},
        {"port 1023", [](Json& s) { s["socksPort"] = 1023; }, range},
        {"port 65536", [](Json& s) { s["controlPort"] = 65536; }, range},
        {"negative port", [](Json& s) { s["socksPort"] = -9050; }, range},
        {"fractional port", [](Json& s) { s["socksPort"] = 9050.5; }, numbers},
        {"whole float port", [](Json& s) { s["socksPort"] = 9050.0; }, numbers},
        {"port as text", [](Json& s) { s["controlPort"] = "9051"; }, numbers},
        {"socks checked first", [](Json& s) { s["socksPort"] = 80; s["controlPort"] = "x"; }, range},
        {"port missing", [](Json& s) { s.erase("socksPort"); }, numbers},
        {"equal ports", [](Json& s) { s["socksPort"] = 9051; }, "SOCKS and control ports must be different"},
        {"autoStart text", [](Json& s) { s["autoStart"] = "yes"; }, "Invalid setting value"},
        {"notifications number", [](Json& s) { s["notifications"] = 1; }, "Invalid setting value"},
        {"updateAsked missing", [](Json& s) { s.erase("updateAsked"); }, "Invalid setting value"},
        {"checks off", [](Json& s) { s["autoCheckSeconds"] = 0; }, nullptr},
        {"checks 15", [](Json& s) { s["autoCheckSeconds"] = 15; }, nullptr},
        {"checks 3600", [](Json& s) { s["autoCheckSeconds"] = 3600; }, nullptr},
        {"checks 14", [](Json& s) { s["autoCheckSeconds"] = 14; }, exitChecks},
        {"checks 3601", [](Json& s) { s["autoCheckSeconds"] = 3601; }, exitChecks},
        {"checks -30", [](Json& s) { s["autoCheckSeconds"] = -30; }, exitChecks},
        {"checks as text", [](Json& s) { s["autoCheckSeconds"] = "30"; }, exitChecks},
        {"checks as a list", [](Json& s) { s["autoCheckSeconds"] = Json::array({30}); }, exitChecks},
        {"checks missing", [](Json& s) { s.erase("autoCheckSeconds"); }, exitChecks},
        {"theme missing", [](Json& s) { s.erase("theme"); }, "Unknown theme"},
        {"light theme", [](Json& s) { s["theme"] = "light"; }, nullptr},
        {"system theme", [](Json& s) { s["theme"] = "system"; }, nullptr},
        {"unknown theme", [](Json& s) { s["theme"] = "Dark"; }, "Unknown theme"},
        {"extra key kept", [](Json& s) { s["windowScale"] = 2; }, nullptr},
    };
    runCases(base, cases, [](Json& s) { validateSettings(s); });
}

// Each copy ends in a line feed, the last one too, so the result is count * (line length + 1)
// bytes long.
std::string repeatLines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + "\n";
    return text;
}

TEST(ValidateBridges, Table) {
    const std::string obfs4 =
        "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=abcdefghijklmnopqrstuvwxyz iat-mode=0";
    // Rows that set only the lines rely on these defaults: bridges off and the obfs4 transport
    // selected.
    const Json base = defaultBridges();
    // 100 lines that together with padding fill exactly 65,536 bytes.
    std::string full = repeatLines(obfs4 + std::string(500, 'a'), 100);
    // The sample line has 104 characters; with 500 more and a line feed it is 605 bytes, times 100
    // is 60,500, so 5,036 line feeds are added. Blank lines don't count towards the limit of 100,
    // so the size alone is tested. The lines must stay below 65,536 bytes together, or the
    // unsigned subtraction wraps around.
    std::string fullPadded = full + std::string(65536 - full.size(), '\n');

    // Lines are checked even while bridges are off; only an empty list is then allowed. The 101
    // short lines come to 10,605 bytes, so the count refuses them and not the size. Control
    // characters are looked for before the transport word, as the row with a tab after obfs4
    // shows, but after trimming, so CRLF endings and blank lines with tabs pass. The NUL is added
    // as a std::string because a literal would end at it.
    std::vector<Case> cases = {
        {"defaults", [](Json&) {}, nullptr},
        {"enabled with a line", [&](Json& b) { b["enabled"] = true; b["lines"] = obfs4; }, nullptr},
        {"Bridge prefix", [&](Json& b) { b["lines"] = "Bridge " + obfs4; }, nullptr},
        {"CRLF lines", [&](Json& b) { b["lines"] = obfs4 + "\r\n" + obfs4 + "\r\n"; }, nullptr},
        {"enabled not boolean", [](Json& b) { b["enabled"] = "true"; }, "Invalid bridges setting"},
        {"enabled missing", [](Json& b) { b.erase("enabled"); }, "Invalid bridges setting"},
        {"not an object", [](Json& b) { b = Json::array(); }, "Invalid bridges setting"},
        {"unknown type", [](Json& b) { b["type"] = "vanilla"; }, "Unsupported bridge transport"},
        {"type missing", [](Json& b) { b.erase("type"); }, "Unsupported bridge transport"},
        {"65536 bytes", [&](Json& b) { b["lines"] = fullPadded; }, nullptr},
        {"65537 bytes", [&](Json& b) { b["lines"] = fullPadded + "\n"; }, "Bridge list is too large"},
        {"enabled but blank", [](Json& b) { b["enabled"] = true; b["lines"] = " \n\t\r\n"; },
         "Paste at least one bridge line before enabling bridges"},
        {"disabled and blank", [](Json& b) { b["lines"] = " \n\t\r\n"; }, nullptr},
        {"100 lines with blanks", [&](Json& b) { b["lines"] = "\n\n" + repeatLines(obfs4, 100) + "\n \n"; }, nullptr},
        {"101 lines", [&](Json& b) { b["lines"] = repeatLines(obfs4, 101); }, "Use at most 100 bridge lines"},
        {"lower-case bridge", [&](Json& b) { b["lines"] = "bridge " + obfs4; },
         "Every bridge line must use the selected obfs4 transport"},
        {"tab inside", [&](Json& b) { b["lines"] = "obfs4\t192.0.2.1:1 FP"; }, "Control characters are not allowed"},
        {"CR inside", [&](Json& b) { b["lines"] = obfs4 + "\rExitNodes {RU}"; }, "Control characters are not allowed"},
        {"NUL inside", [&](Json& b) { b["lines"] = obfs4 + std::string(1, '\0') + "x"; },
         "Control characters are not allowed"},
        {"invalid line while disabled", [](Json& b) { b["lines"] = "vanilla 192.0.2.1:1"; },
         "Every bridge line must use the selected obfs4 transport"},
        {"word without blank", [](Json& b) { b["lines"] = "obfs4"; },
         "Every bridge line must use the selected obfs4 transport"},
        {"longer word", [](Json& b) { b["lines"] = "obfs4x 192.0.2.1:1"; },
         "Every bridge line must use the selected obfs4 transport"},
        {"meek line", [](Json& b) { b["type"] = "meek-azure"; b["lines"] = "meek_lite 192.0.2.2:2 url=https://x/"; },
         nullptr},
        {"meek with type name", [](Json& b) { b["type"] = "meek-azure"; b["lines"] = "meek-azure 192.0.2.2:2"; },
         "Every bridge line must use the selected meek_lite transport"},
        {"webtunnel with obfs4", [&](Json& b) { b["type"] = "webtunnel"; b["lines"] = obfs4; },
         "Every bridge line must use the selected webtunnel transport"},
        {"snowflake", [](Json& b) { b["type"] = "snowflake"; b["lines"] = "snowflake 192.0.2.3:80 FP"; }, nullptr},
    };
    runCases(base, cases, [](Json& b) { validateBridges(b); });
}

TEST(NormalizeRoute, RewritesCountryCodes) {
    Json route = defaultRoute();
    // "de" and "DE" are the same country once the case is ignored, so three entries become two.
    route["exit"] = {"de", "DE", "nl"};
    route["entry"] = {"us"};
    normalizeRoute(route);
    EXPECT_EQ(route["exit"], Json({"DE", "NL"}));
    EXPECT_EQ(route["entry"], Json({"US"}));
    // An empty selection stays an empty array; it is neither erased nor turned into null.
    EXPECT_EQ(route["middle"], Json::array());
    // Comparing whole objects also catches a key that was added, dropped or altered, which the
    // checks of single lists above would miss.
    Json untouched = defaultRoute();
    untouched["exit"] = {"DE", "NL"};
    untouched["entry"] = {"US"};
    EXPECT_EQ(route, untouched) << "no other key changes";
}

TEST(NormalizeRoute, Table) {
    Json many = Json::array();
    // Counts through the letters like digits: 0 gives AA, 25 gives AZ, 26 gives BA and 63 gives
    // CL. The codes all differ, so removing duplicates can't bring a list that is too long back
    // under the limit.
    for (int i = 0; i < 64; ++i) many.push_back(std::string{char('A' + i / 26), char('A' + i % 26)});
    const char* invalid = "Invalid country selection";
    const char* codes = "Countries must be two-letter codes";
    const char* sliders = "Route sliders must be between 0 and 100";
    // Two bytes are not enough for a code: "\xc3\x89" is a single non-ASCII letter in UTF-8, and
    // "D\n" would carry a line break along. Missing sliders are accepted, a missing country list
    // is not.
    std::vector<Case> cases = {
        {"defaults", [](Json&) {}, nullptr},
        {"64 codes", [&](Json& r) { r["entry"] = many; }, nullptr},
        {"65 codes", [&](Json& r) { r["entry"] = many; r["entry"].push_back("ZZ"); }, invalid},
        {"middle missing", [](Json& r) { r.erase("middle"); }, invalid},
        {"exit not an array", [](Json& r) { r["exit"] = "DE"; }, invalid},
        {"route not an object", [](Json& r) { r = Json::array(); }, invalid},
        {"number", [](Json& r) { r["exit"] = {49}; }, codes},
        {"one letter", [](Json& r) { r["exit"] = {"D"}; }, codes},
        {"three letters", [](Json& r) { r["exit"] = {"DEU"}; }, codes},
        {"letter and digit", [](Json& r) { r["middle"] = {"D1"}; }, codes},
        {"two non-ASCII bytes", [](Json& r) { r["middle"] = {"\xc3\x89"}; }, codes},
        {"line break", [](Json& r) { r["entry"] = {"D\n"}; }, codes},
        {"performance 101", [](Json& r) { r["performance"] = 101; }, sliders},
        {"safety -1", [](Json& r) { r["safety"] = -1; }, sliders},
        {"sliders at the ends", [](Json& r) { r["performance"] = 0; r["safety"] = 100; }, nullptr},
        {"no sliders", [](Json& r) { r.erase("performance"); r.erase("safety"); }, nullptr},
        {"slider as text", [](Json& r) { r["safety"] = "45"; }, "Route sliders must be between 0 and 100"},
    };
    // Only passing or refusing is judged here; the rewritten value is checked in the test above.
    runCases(defaultRoute(), cases, [](Json& r) { normalizeRoute(r); });
}

// No files are created here, so the paths are judged by their spelling alone.
TEST(ElevatedTorPath, OnlyThePackagedTorPasses) {
    const fs::path app = L"C:\\Program Files\\Ombrix";
    // The text contains the packaged path spelled from app, so the two have to be changed
    // together.
    const std::string message =
        "While Ombrix runs as administrator it only starts the Tor it was installed with. Set the Tor path in "
        "Settings back to C:\\Program Files\\Ombrix\\Tor\\tor.exe, or turn off Run as administrator.";
    struct PathCase {
        const wchar_t* torPath;
        bool passes;
    };
    // Case, slash direction and "." or ".." steps make no difference. "Tor\..\tor.exe" resolves to
    // a file directly in the program folder and is refused: lying inside that folder is not
    // enough.
    const PathCase cases[] = {
        {L"C:\\Program Files\\Ombrix\\Tor\\tor.exe", true},
        {L"c:\\program files\\ombrix\\tor\\TOR.EXE", true},
        {L"C:\\Program Files\\Ombrix\\Tor\\..\\Tor\\tor.exe", true},
        {L"C:/Program Files/Ombrix/Tor/./tor.exe", true},
        {L"C:\\Program Files\\Ombrix\\Tor2\\tor.exe", false},
        {L"C:\\Users\\me\\Tor\\tor.exe", false},
        {L"C:\\Program Files\\Ombrix\\Tor\\..\\tor.exe", false},
    };
    for (const auto& c : cases) {
        try {
            requirePackagedTorPath(app, c.torPath);
            EXPECT_TRUE(c.passes) << fs::path(c.torPath).string();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.passes) << fs::path(c.torPath).string();
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(BridgeLines, SplitTrimmedAndPrefixRemovedOnce) {
    // The third line loses one prefix and keeps the second. The last "Bridge" has no blank and no
    // text after it, so it is not a prefix and stays as a line. The empty line disappears.
    EXPECT_EQ(bridgeLinesOf(" Bridge obfs4 a\r\n\n\tobfs4 b \nBridge Bridge obfs4 c\nBridge"),
              (std::vector<std::string>{"obfs4 a", "obfs4 b", "Bridge obfs4 c", "Bridge"}));
    // The name of this type differs from the word that starts its bridge lines; webtunnel uses one
    // word for both.
    EXPECT_EQ(transportWord("meek-azure"), "meek_lite");
    EXPECT_EQ(transportWord("webtunnel"), "webtunnel");
}

}  // namespace
}  // namespace ombrix
