// The curl command lines of the exit check and the route measurement, where curl.exe is found,
// and how the answers and reports are read.
#include "engine/curl_command.h"
#include "engine/exit_answer.h"
#include "engine/measurement_report.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// A member "deep" holding levels nested arrays beside the fields a reader wants.
std::string withDeepMember(const std::string& fields, int levels) {
    // The enclosing object counts as a level as well, so 63 arrays make a depth of 64 and 64
    // arrays make 65. The fields come as bare JSON members without braces and must not be empty,
    // since a comma follows them.
    return "{" + fields + ", \"deep\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// The order matters to curl: --disable keeps it from reading a user's curlrc only when it is the
// first argument. With socks5h the host name is resolved by the proxy, so no DNS query for it
// leaves outside Tor. The two protocol options limit both the first request and redirects to
// HTTPS.
TEST(CurlArguments, ExitCheckHasItsEighteenArgumentsInOrder) {
    EXPECT_EQ(exitCheckArguments(9150, "https://check.example/api/ip"),
              (std::vector<std::wstring>{L"--disable", L"--silent", L"--show-error", L"--fail", L"--proto", L"=https",
                                         L"--proto-redir", L"=https", L"--connect-timeout", L"10", L"--max-time", L"30",
                                         L"--proxy", L"socks5h://127.0.0.1:9150", L"--noproxy", L"", L"--url",
                                         L"https://check.example/api/ip"}));
}

// The body goes to NUL and the JSON report to standard output, so the output holds the report
// without the downloaded bytes. The limits are longer than those of the exit check because a whole
// megabyte is fetched.
TEST(CurlArguments, MeasurementHasItsTwentyFourArgumentsInOrder) {
    // This name becomes the SOCKS user name, joined to its password by a colon. Tor repeats it in
    // its stream events, which is how a measurement's stream can be told from others.
    const std::string user = "ombrix-measure-0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(measurementArguments(27201, user, "https://speed.example/__down?bytes=1048576"),
              (std::vector<std::wstring>{L"--disable",
                                         L"--silent",
                                         L"--show-error",
                                         L"--fail",
                                         L"--proto",
                                         L"=https",
                                         L"--proto-redir",
                                         L"=https",
                                         L"--connect-timeout",
                                         L"15",
                                         L"--max-time",
                                         L"45",
                                         L"--proxy",
                                         L"socks5h://127.0.0.1:27201",
                                         L"--noproxy",
                                         L"",
                                         L"--proxy-user",
                                         L"ombrix-measure-0F8FAD5B-D9CB-469F-A165-70867728950E:probing",
                                         L"--output",
                                         L"NUL",
                                         L"--write-out",
                                         L"%{json}",
                                         L"--url",
                                         L"https://speed.example/__down?bytes=1048576"}));
}

TEST(CurlArguments, CurlBesideTheProgramComesFirstThenWindowsOwn) {
    const fs::path folder = test::testTmpDir() / "find-curl";
    // Leftovers of an earlier run could put a curl.exe where the test needs none.
    fs::remove_all(folder);
    test::writeBytes(folder / "with" / "curl.exe", "MZ");
    fs::create_directories(folder / "without");
    // A folder of the right name must be passed over, so existence alone doesn't decide.
    fs::create_directories(folder / "folder-named-curl" / "curl.exe");
    EXPECT_EQ(findCurl((folder / "with").native()), (folder / "with" / "curl.exe").native());

    wchar_t system[MAX_PATH];
    // The returned length excludes the terminating null and is 0 on failure, so it can be used
    // directly to build the string below.
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    const fs::path windowsCurl = fs::path(std::wstring(system, length)) / L"curl.exe";
    for (const char* name : {"without", "folder-named-curl"}) {
        const std::wstring appFolder = (folder / name).native();
        // What is expected depends on the machine: with curl.exe in the system folder both cases
        // fall back to it, without it both must fail with the exact message.
        if (fs::is_regular_file(windowsCurl))
            EXPECT_EQ(findCurl(appFolder), windowsCurl.native()) << name;
        else
            EXPECT_EQ(test::errorOf([&] { findCurl(appFolder); }), "curl.exe is required for Tor-only exit checks")
                << name;
    }
}

TEST(CurlMessage, TakesCurlsOwnLineOutOfTheReport) {
    // The report has its own "Failed to connect" and ends without a line break, so curl's message
    // may start in the middle of a line. It has to be found by its "curl: (" beginning.
    const std::string report = R"({"errormsg":"Failed to connect","exitcode":7,"size_download":0})";
    const struct {
        std::string output;
        std::string message;
    } cases[] = {
        {report + "curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms\n",
         "curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms"},
        {"curl: (22) The requested URL returned error: 404\r\n" + report,
         "curl: (22) The requested URL returned error: 404"},
        {"  no message of curl's\n", "no message of curl's"},
        {"", ""},
    };
    // When there is no such message, the whole output is returned trimmed, and empty output gives
    // an empty text.
    for (const auto& c : cases) EXPECT_EQ(curlMessage(c.output), c.message) << c.output;
}

TEST(ExitAnswer, StrictReadingOfTheService) {
    const struct {
        std::string answer;
        std::string ip;  // empty: a failure is expected
        bool isTor;
        std::string failure;  // a part of the failure text
    } cases[] = {
        {R"({"IP": "185.220.101.4", "IsTor": true})", "185.220.101.4", true, ""},
        {R"({"IsTor": false, "IP": "203.0.113.9", "Extra": [1, 2]})", "203.0.113.9", false, ""},
        {R"({"IP": "2001:db8::1", "IsTor": true})", "2001:db8::1", true, ""},
        {"\n {\"IP\": \"127.0.0.2\", \"IsTor\": true}\n", "127.0.0.2", true, ""},
        {R"({"IP": "256.1.2.3", "IsTor": true})", "", false, "Exit service returned an invalid IP address"},
        {R"({"IP": "1.2.3", "IsTor": true})", "", false, "Exit service returned an invalid IP address"},
        {R"({"IP": "", "IsTor": true})", "", false, "Exit service returned an invalid IP address"},
        {R"({"IP": "1.2.3.4\u0000 and more", "IsTor": true})", "", false,
         "Exit service returned an invalid IP address"},
        {R"({"IP": "1.2.3.4"})", "", false, "key 'IsTor' not found"},
        {R"({"IP": "1.2.3.4", "IsTor": "true"})", "", false, "type must be boolean"},
        {R"({"IP": 16909060, "IsTor": true})", "", false, "type must be string"},
        {R"({"IsTor": true})", "", false, "key 'IP' not found"},
        {R"(["1.2.3.4", true])", "", false, "cannot use at() with array"},
        {"not json at all", "", false, "parse error"},
        {"{\"IP\": \"1.2.3.4\", /* note */ \"IsTor\": true}", "", false, "parse error"},
        {R"({"IP": "1.2.3.4", "IsTor": true} trailing)", "", false, "parse error"},
        {"", "", false, "parse error"},
        {withDeepMember(R"("IP": "1.2.3.4", "IsTor": true)", 63), "1.2.3.4", true, ""},
        {withDeepMember(R"("IP": "1.2.3.4", "IsTor": true)", 64), "", false,
         "The exit service's answer is nested too deeply."},
        {std::string(30000, '[') + std::string(30000, ']'), "", false,
         "The exit service's answer is nested too deeply."},
    };
    for (const auto& c : cases) {
        if (c.ip.empty()) {
            // Only a part of the text is compared, because the JSON library surrounds its messages
            // with details such as error numbers and positions.
            EXPECT_NE(test::errorOf([&] { readExitAnswer(c.answer); }).find(c.failure), std::string::npos) << c.answer;
            // The successful reading below would throw again for these rows and end the test.
            continue;
        }
        const ExitAnswer answer = readExitAnswer(c.answer);
        EXPECT_EQ(answer.ip, c.ip);
        EXPECT_EQ(answer.isTor, c.isTor) << c.answer;
    }
}

TEST(MeasurementReport, RatesFromCurlsReport) {
    const MeasurementReport report =
        readMeasurementReport(R"({"size_download": 1048576, "speed_download": 250000, "time_starttransfer": 0.85,)"
                              R"( "http_code": 200, "errormsg": null})");
    // curl reports bytes per second: 250,000 * 8 / 1000 = 2000 kilobits per second.
    EXPECT_DOUBLE_EQ(report.kbps, 2000);
    // The time to the first byte comes in seconds: 0.85 * 1000 = 850 ms. The comparison allows for
    // the rounding of such a product.
    EXPECT_DOUBLE_EQ(report.latencyMs, 850);

    // The download must be the full 1,048,576 bytes requested; one byte less is incomplete. A
    // speed or first-byte time of zero or below is refused with the same message, so no rate or
    // latency is derived from it. A missing field or one of the wrong type, null included, fails
    // with the JSON library's own message.
    const struct {
        std::string report;
        std::string failure;
    } failures[] = {
        {R"({"size_download": 1048575, "speed_download": 250000, "time_starttransfer": 0.85})",
         "The measurement download was incomplete"},
        {R"({"size_download": 1048576, "speed_download": 0, "time_starttransfer": 0.85})",
         "The measurement download was incomplete"},
        {R"({"size_download": 1048576, "speed_download": 250000, "time_starttransfer": 0})",
         "The measurement download was incomplete"},
        {R"({"size_download": 1048576, "speed_download": -1, "time_starttransfer": 0.5})",
         "The measurement download was incomplete"},
        {R"({"size_download": 1048576, "time_starttransfer": 0.85})", "key 'speed_download' not found"},
        {R"({"size_download": "1048576", "speed_download": 250000, "time_starttransfer": 0.85})",
         "type must be number"},
        {R"({"size_download": 1048576, "speed_download": 250000, "time_starttransfer": null})", "type must be number"},
        {"[1048576]", "cannot use at() with array"},
        {R"({"size_download": 1048576} {})", "parse error"},
        {"", "parse error"},
        {withDeepMember(R"("size_download": 1048576, "speed_download": 250000, "time_starttransfer": 0.85)", 64),
         "The measurement report is nested too deeply."},
        // Unterminated: the depth is refused before the text ends.
        {[] {
             std::string text;
             // These levels are objects, while withDeepMember nests arrays, so both kinds have to
             // count towards the depth.
             for (int i = 0; i < 30000; ++i) text += "{\"a\": ";
             return text;
         }(),
         "The measurement report is nested too deeply."},
    };
    for (const auto& f : failures)
        EXPECT_NE(test::errorOf([&] { readMeasurementReport(f.report); }).find(f.failure), std::string::npos)
            << f.report;
}

TEST(MeasurementReport, StreamEventsAndRelayStatus) {
    // Circuit 0 in a NEW event means that the stream isn't attached to a circuit yet; the later
    // SENTCONNECT names circuit 17. The user name is read with or without quotes, and parts that
    // an event lacks come back as empty strings.
    const struct {
        std::string event;
        StreamEvent read;
    } events[] = {
        {"650 STREAM 42 NEW 0 speed.ombrix.test:27280 SOURCE_ADDR=127.0.0.1:50000 PURPOSE=USER "
         "SOCKS_USERNAME=\"ombrix-measure-X\" SOCKS_PASSWORD=\"probing\"",
         {"42", "0", "ombrix-measure-X"}},
        {"650 STREAM 42 SENTCONNECT 17 speed.ombrix.test:27280 SOCKS_USERNAME=ombrix-measure-X",
         {"42", "17", "ombrix-measure-X"}},
        {"650 STREAM 43 SUCCEEDED 17 127.0.0.2:27280", {"43", "17", ""}},
        {"650 STREAM 44", {"44", "", ""}},
    };
    for (const auto& e : events) {
        const StreamEvent read = readStreamEvent(e.event);
        EXPECT_EQ(read.stream, e.read.stream) << e.event;
        EXPECT_EQ(read.circuit, e.read.circuit) << e.event;
        EXPECT_EQ(read.socksUser, e.read.socksUser) << e.event;
    }

    // The address is the seventh word of the "r" line, after the name, identity, digest, date and
    // time.
    EXPECT_EQ(
        relayAddressFromStatus(
            "r relayDE AAAAAAAAAAAAAAAAAAAAAAAAAAA BBBBBBBBBBBBBBBBBBBBBBBBBBB 2026-12-16 16:00:00 127.0.0.2 27214 0\n"
            "s Exit Fast Running Valid\n"),
        "127.0.0.2");
    // A bare "r" with no blank after it isn't taken for a relay's line, so reading goes on to the
    // next one.
    EXPECT_EQ(relayAddressFromStatus("x\nr\nr n id digest 2026-12-16 16:00:00 10.1.2.3 9001 0"), "10.1.2.3");
    // The first real "r" line decides. It is too short to have an address, so the result is an
    // empty text, and the complete line after it is not used.
    EXPECT_EQ(relayAddressFromStatus("r short\nr n id digest 2026-12-16 16:00:00 10.1.2.3 9001 0"), "");
    // Without an "r" line there is no value at all, which callers can tell apart from the empty
    // address above.
    EXPECT_EQ(relayAddressFromStatus("s Exit\nw Bandwidth=1\n"), std::nullopt);
    EXPECT_EQ(relayAddressFromStatus(""), std::nullopt);
}

}  // namespace
}  // namespace ombrix
