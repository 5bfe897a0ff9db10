// The route measurement's reading of curl's report, the exit relay of its stream, the clean record
// and the limits, with the scripted child in curl's place; the private network's tests show the
// real runs.
#include "common/files.h"
#include "common/text.h"
#include "engine/tests/scripted_curl.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The figures are chosen for easy conversion: 250000 bytes per second times 8 is 2000 kbit/s, and
// 0.85 s to the first byte is 850 ms.
const std::string kReport =
    R"({"size_download": 1048576, "speed_download": 250000, "time_starttransfer": 0.85, "http_code": 200})";
const std::string kFingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";

class MeasurementPoll : public test::ScriptedCurlTest {
protected:
    // Puts the engine in the state of a measurement under way, with a scripted child as its
    // process, so that the tests need no Tor and no network. A positive age moves the start into
    // the past and lets a time limit be tested without waiting for it.
    void startChild(const std::vector<std::wstring>& steps, std::chrono::seconds age = 0s) {
        launchScript(engine->measurementProcess, steps);
        // TheExitFollowsTheMeasuredStream puts this same name in its stream events; a new stream
        // is recognised as the measurement's by it.
        engine->measurementUser = "ombrix-measure-TEST";
        engine->measurementStartedAt = TorEngine::Impl::Clock::now() - age;
        engine->measurementRoute = engine->state["route"];
        engine->state["measurement"] = Json{{"state", "measuring"}, {"kbps", nullptr}, {"latencyMs", nullptr},
                                            {"country", ""},         {"error", ""},     {"checkedAt", ""}};
    }

    // Polls until the process record is idle. Output and stream ids must be empty by then, or the
    // next run would mix them with its own; several tests start one child after another on the
    // same engine.
    void pollToEnd() {
        pollUntilIdle(engine->measurementProcess, [&] { engine->pollMeasurement(); });
        EXPECT_TRUE(engine->measurementOutput.empty());
        EXPECT_TRUE(engine->measurementStreams.empty());
    }
};

// Checks the form only, such as 2000-01-31T23:59:59Z, since the actual time differs from run to
// run. A value that is not a string makes get throw.
bool isUtcTime(const Json& text) {
    return std::regex_match(text.get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

TEST_F(MeasurementPoll, AKnownExitMakesACleanRecord) {
    for (const std::string country : {"NL", "??"}) {
        engine->relayCountries[kFingerprint] = country;
        engine->measurementExitFingerprint = kFingerprint;
        engine->state["route"]["exit"] = Json::array({"NL"});
        startChild({L"print", fromUtf8(kReport)});
        pollToEnd();

        Json status = engine->state["measurement"];
        EXPECT_TRUE(isUtcTime(status["checkedAt"]));
        // The time is checked on its own and then removed, so that everything else can be compared
        // as one object and an unexpected extra key would fail too. The record's ts is treated the
        // same way below.
        status.erase("checkedAt");
        EXPECT_EQ(status, (Json{{"state", "complete"}, {"kbps", 2000.0}, {"latencyMs", 850.0}, {"country", country},
                                {"error", ""}}));
        Json record = engine->measurements.back();
        EXPECT_TRUE(record["ts"].is_number_integer());
        record.erase("ts");
        EXPECT_EQ(record, (Json{{"country", country},
                                {"ok", true},
                                {"quality", "clean"},
                                {"kbps", 2000.0},
                                {"latency_ms", 850.0},
                                {"route", engine->state["route"]},
                                {"exitFingerprint", kFingerprint}}));
        EXPECT_EQ(test::lastLog(engine->state), "info: Route measurement complete through " + country + ".");
        // The settings file is read back after each run, which shows that the new record is saved
        // at once and that the file matches the list in memory.
        EXPECT_EQ(Json::parse(readFileLimited(engine->settingsPath(), 1 << 20))["measurements"], engine->measurements);
    }
    // The second run adds its record and does not replace the first.
    EXPECT_EQ(engine->measurements.size(), 2u);
}

TEST_F(MeasurementPoll, AnUnknownExitGivesTheSpeedWithoutARecord) {
    // No stream seen; then a stream whose relay cannot be looked up without a control connection.
    for (const std::string& fingerprint : {std::string(), kFingerprint}) {
        // Nothing is put in relayCountries here, so the fingerprint alone does not lead to a
        // country.
        engine->measurementExitFingerprint = fingerprint;
        startChild({L"print", fromUtf8(kReport)});
        pollToEnd();
        const Json& status = engine->state["measurement"];
        // A missing country does not make the measurement fail: state and speed are those of a
        // success, and the error field carries the explanation.
        EXPECT_EQ(status["state"], "complete");
        EXPECT_EQ(status["kbps"], 2000.0);
        EXPECT_EQ(status["country"], "");
        EXPECT_EQ(status["error"],
                  "Speed measured, but its exit country could not be verified; excluded from country scoring.");
        EXPECT_EQ(test::lastLog(engine->state), "info: Route measurement complete; exit country was not attributable.");
    }
    EXPECT_TRUE(engine->measurements.empty());
    // The settings file would have been created by a save, so its absence shows that none took
    // place.
    EXPECT_FALSE(fs::exists(engine->settingsPath()));
}

TEST_F(MeasurementPoll, FailuresKeepTheStartValuesAndSaveNothing) {
    // The size in the third case is 1048575, one byte short of the 1048576 in kReport, which pins
    // the completeness check to the exact length. The last two cases exit normally but print text
    // that is not JSON, or JSON without a needed key.
    const struct {
        std::vector<std::wstring> child;
        std::string error;
    } cases[] = {
        // curl prints its report before its message; the message is what the user needs.
        {{L"print", fromUtf8(R"({"size_download": 0, "http_code": 404})"), L"printerr",
          L"curl: (22) The requested URL returned error: 404", L"exit", L"22"},
         "curl: (22) The requested URL returned error: 404"},
        {{L"exit", L"7"}, ""},
        {{L"print",
          fromUtf8(R"({"size_download": 1048575, "speed_download": 250000, "time_starttransfer": 0.85})")},
         "The measurement download was incomplete"},
        {{L"print", L"curl said nothing useful"}, "[json.exception.parse_error.101]"},
        {{L"print", fromUtf8(R"({"size_download": 1048576, "speed_download": 250000})")},
         "[json.exception.out_of_range.403] key 'time_starttransfer' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The exit relay and its country are known in each case, so the missing record is due to
        // the failure and not to an unknown exit.
        engine->measurementExitFingerprint = kFingerprint;
        engine->relayCountries[kFingerprint] = "NL";
        startChild(c.child);
        pollToEnd();
        const Json& status = engine->state["measurement"];
        EXPECT_EQ(status["state"], "error");
        // rfind from position 0 compares only the start, because the JSON library adds details
        // such as the position after its error number.
        EXPECT_EQ(status["error"].get<std::string>().rfind(c.error, 0), 0u) << status["error"];
        // Speed and latency keep the null that startChild gave them, even where the report did
        // contain a speed.
        EXPECT_TRUE(status["kbps"].is_null());
        EXPECT_TRUE(status["latencyMs"].is_null());
        EXPECT_TRUE(isUtcTime(status["checkedAt"]));
        EXPECT_EQ(test::lastLog(engine->state),
                  "warn: Route measurement failed: " + status["error"].get<std::string>());
    }
    EXPECT_TRUE(engine->measurements.empty());
    EXPECT_FALSE(fs::exists(engine->settingsPath()));

    // curl's own long message: its first 500 bytes.
    startChild({L"flood", L"3000", L"exit", L"6"});
    // The pause gives the child time to write its 3000 bytes and exit before the first poll.
    std::this_thread::sleep_for(200ms);
    pollToEnd();
    EXPECT_EQ(engine->state["measurement"]["error"].get<std::string>().size(), 500u);
}

TEST_F(MeasurementPoll, LimitsAbortWithoutALogLine) {
    const struct {
        std::vector<std::wstring> child;
        // The first child is silent but appears to have started 51 seconds ago; the second has
        // just started but writes 70000 bytes. Both hang afterwards, so only the engine can end
        // them, each through a different limit.
        std::chrono::seconds age;
    } cases[] = {{{L"hang"}, 51s}, {{L"flood", L"70000", L"hang"}, 0s}};
    for (const auto& c : cases) {
        startChild(c.child, c.age);
        std::this_thread::sleep_for(300ms);
        // The log is counted after the start and before the first poll, so the comparison below
        // covers just what polling adds.
        const std::size_t logged = engine->state["logs"].size();
        pollToEnd();
        const Json& status = engine->state["measurement"];
        EXPECT_EQ(status["state"], "error");
        EXPECT_EQ(status["error"], "Route measurement exceeded its time or response limit");
        EXPECT_TRUE(isUtcTime(status["checkedAt"]));
        EXPECT_EQ(engine->state["logs"].size(), logged);
    }
}

TEST_F(MeasurementPoll, AbortEndsOnlyARunningMeasurement) {
    // With no child running, the abort must leave the whole status as it was, including its error
    // text.
    const Json idle = engine->state["measurement"];
    engine->abortMeasurement("Tor stopped during the route measurement");
    EXPECT_EQ(engine->state["measurement"], idle);

    startChild({L"hang"});
    // Country and stream id are set by hand to tell the two apart: the abort forgets the streams
    // but keeps the country in the status.
    engine->state["measurement"]["country"] = "DE";
    engine->measurementStreams.insert("42");
    engine->abortMeasurement("Tor stopped during the route measurement");
    EXPECT_EQ(engine->measurementProcess.process, nullptr);
    EXPECT_TRUE(engine->measurementStreams.empty());
    const Json& status = engine->state["measurement"];
    EXPECT_EQ(status["state"], "error");
    EXPECT_EQ(status["error"], "Tor stopped during the route measurement");
    EXPECT_EQ(status["country"], "DE");
    EXPECT_TRUE(isUtcTime(status["checkedAt"]));
}

TEST_F(MeasurementPoll, TheExitFollowsTheMeasuredStream) {
    // The exit is the last hop of a path: circuit 5 leads to BBBB, not AAAA. Circuit 9 has no hops
    // yet, and the hop of circuit 12 lacks a fingerprint.
    engine->state["circuits"] = Json::array({
        {{"id", "5"}, {"path", Json::array({{{"fingerprint", "AAAA"}}, {{"fingerprint", "BBBB"}}})}},
        {{"id", "7"}, {"path", Json::array({{{"fingerprint", "CCCC"}}})}},
        {{"id", "9"}, {"path", Json::array()}},
        {{"id", "12"}, {"path", Json::array({{{"name", "no fingerprint"}}})}},
    });
    const std::string mine = " SOCKS_USERNAME=\"ombrix-measure-TEST\" SOCKS_PASSWORD=\"probing\"";
    // The steps build on each other. Stream 42 is picked up by its user name and afterwards
    // followed by id alone, so the later events need no name. Streams 43 and 44 have another name
    // or none and change nothing. DETACHED keeps BBBB until circuit 7 gives CCCC. Circuits 9 (no
    // hops), 11 (not listed) and 0 keep CCCC, while circuit 12 does have a hop, whose missing
    // fingerprint replaces it.
    const struct {
        std::string event;
        std::string fingerprint;
    } steps[] = {
        {"650 STREAM 42 NEW 0 speed.ombrix.test:443" + mine, ""},
        {"650 STREAM 43 SENTCONNECT 5 speed.ombrix.test:443 SOCKS_USERNAME=\"ombrix-measure-OLD\"", ""},
        {"650 STREAM 44 SENTCONNECT 5 speed.ombrix.test:443", ""},
        {"650 STREAM 42 SENTCONNECT 5 speed.ombrix.test:443" + mine, "BBBB"},
        {"650 STREAM 42 DETACHED 5 speed.ombrix.test:443 REASON=TIMEOUT", "BBBB"},
        {"650 STREAM 42 SENTCONNECT 7 speed.ombrix.test:443", "CCCC"},
        {"650 STREAM 42 SUCCEEDED 9 127.0.0.2:443", "CCCC"},
        {"650 STREAM 42 SUCCEEDED 11 127.0.0.2:443", "CCCC"},
        {"650 STREAM 42 SUCCEEDED 0 127.0.0.2:443", "CCCC"},
        {"650 STREAM 42 SUCCEEDED 12 127.0.0.2:443", ""},
    };
    // Without a running measurement nothing is tracked.
    engine->measurementUser = "ombrix-measure-TEST";
    engine->trackMeasurementStream(steps[0].event);
    EXPECT_TRUE(engine->measurementStreams.empty());

    startChild({L"hang"});
    for (const auto& step : steps) {
        engine->trackMeasurementStream(step.event);
        EXPECT_EQ(engine->measurementExitFingerprint, step.fingerprint) << step.event;
    }
    // Stream 42 stays in the set through its detachment and its change of circuit, and the other
    // two never entered it.
    EXPECT_EQ(engine->measurementStreams, (std::set<std::string>{"42"}));
    // The child hangs by design, so the test ends it through the engine.
    engine->abortMeasurement("done");
}

}  // namespace
}  // namespace ombrix
