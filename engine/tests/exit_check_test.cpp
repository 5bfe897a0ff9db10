// The exit check's reading of curl's run and the "exit" record it leaves, with the scripted child
// in curl's place; the private network's tests show the real runs.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/tests/scripted_curl.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Launches a scripted child in the slot of the running exit check, polls the engine until it has
// read the child's output and exit code, then compares the "exit" record, the log, the
// measurements in memory and the settings file. startChild comes first and sets the process, its
// generation, its start time and the "checking" state together; pollToEnd then drives
// pollExitCheck until the slot is idle. The last test starts no check and calls the engine's entry
// points directly to see what they refuse. One engine serves a whole test, so loops over cases see
// what earlier cases left behind.
class ExitCheckPoll : public test::ScriptedCurlTest {
protected:
    // Starts the scripted child as the running check, launched `age` ago.
    void startChild(const std::vector<std::wstring>& steps, std::chrono::seconds age = 0s) {
        launchScript(engine->exitCheckProcess, steps);
        // An answer counts only while this equals the engine's identityGeneration, so the child
        // must carry the current number. ACheckOfAnEarlierIdentityIsDropped raises the engine's
        // number afterwards to make the two differ.
        engine->exitCheckGeneration = engine->identityGeneration;
        // Backdating the start lets a case reach the time limit without waiting: with an age of 36
        // s the check is already overdue at its first poll.
        engine->exitCheckStartedAt = TorEngine::Impl::Clock::now() - age;
        engine->state["exit"]["state"] = "checking";
    }

    // The output buffer must be empty once the process slot is idle, or the next check on the same
    // engine would parse these bytes in front of its own answer.
    void pollToEnd() {
        pollUntilIdle(engine->exitCheckProcess, [&] { engine->pollExitCheck(); });
        EXPECT_TRUE(engine->exitCheckOutput.empty());
    }
};

TEST_F(ExitCheckPoll, AnswersBecomeTheExitRecordAndAProbe) {
    const struct {
        std::string answer;
        Json exit;  // without checkedAt
        std::string log;
    } cases[] = {
        {R"({"IP": "203.0.113.9", "IsTor": true})",
         {{"ip", "203.0.113.9"}, {"country", "NL"}, {"isTor", true}, {"state", "verified"}, {"error", ""}},
         "info: Exit identity verified through Tor."},
        {R"({"IP": "198.51.100.7", "IsTor": false})",
         {{"ip", "198.51.100.7"}, {"country", "??"}, {"isTor", false}, {"state", "unverified"}, {"error", ""}},
         "warn: The exit service did not recognize this IP as Tor."},
        {R"({"IP": "2001:db8::1", "IsTor": true})",
         {{"ip", "2001:db8::1"}, {"country", "??"}, {"isTor", true}, {"state", "verified"}, {"error", ""}},
         "info: Exit identity verified through Tor."},
    };
    // Counts across the cases, as the engine keeps its list: 1, 2, then 3 probes.
    std::size_t probes = 0;
    for (const auto& c : cases) {
        startChild({L"print", fromUtf8(c.answer)});
        pollToEnd();
        Json exit = engine->state["exit"];
        // The time differs in each run, so only its UTC form is checked; then the key is erased
        // and the rest of the record can be compared whole.
        EXPECT_TRUE(
            std::regex_match(exit["checkedAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        exit.erase("checkedAt");
        EXPECT_EQ(exit, c.exit);
        EXPECT_EQ(test::lastLog(engine->state), c.log);

        // Must stop the test on a mismatch, since back() on an empty array is undefined.
        ASSERT_EQ(engine->measurements.size(), ++probes);
        const Json& probe = engine->measurements.back();
        EXPECT_EQ(probe["quality"], "exit_probe");
        EXPECT_EQ(probe["country"], c.exit["country"]);
        EXPECT_EQ(probe["ok"], c.exit["isTor"]);
        EXPECT_TRUE(probe["latency_ms"].is_number_integer());
        EXPECT_GE(probe["latency_ms"].get<long long>(), 0);
        EXPECT_TRUE(probe["ts"].is_number_integer());
        // Exactly these five keys: a probe has no speed or route fields.
        EXPECT_EQ(probe.size(), 5u);
        // Saved at once.
        const Json saved = Json::parse(readFileLimited(engine->settingsPath(), 1 << 20));
        EXPECT_EQ(saved["measurements"], engine->measurements);
    }
}

TEST_F(ExitCheckPoll, ProbesNeverPushSavedMeasurementsOut) {
    // 200 speed measurements saved earlier, then automatic checks (the history's own test runs 300).
    Json saved = Json::array();
    // The index goes into both ts and kbps, from 1700000000 and 0 up to 1700000199 and 199, so no
    // two entries are equal and a lost or moved one shows in the comparison.
    for (int i = 0; i < 200; ++i)
        saved.push_back({{"ts", 1700000000 + i}, {"country", "NL"}, {"ok", true}, {"quality", "clean"}, {"kbps", i}});
    test::writeBytes(engine->settingsPath(), Json{{"measurements", saved}}.dump());
    // Settings are read on construction, so the file has to be written before this engine is made.
    engine = std::make_unique<TorEngine::Impl>(folders->app.native());
    ASSERT_EQ(engine->measurements, saved);
    for (int i = 0; i < 5; ++i) {
        startChild({L"print", L"{\"IP\": \"203.0.113.9\", \"IsTor\": true}"});
        pollToEnd();
        // Without this, a list left unchanged by failed checks would pass as well.
        ASSERT_EQ(engine->state["exit"]["state"], "verified");
    }
    EXPECT_EQ(engine->measurements, saved);
    EXPECT_EQ(Json::parse(readFileLimited(engine->settingsPath(), 1 << 20))["measurements"], saved);
}

// Each case runs a good check first, so there is an address to keep, and then a failing one on the
// same engine.
TEST_F(ExitCheckPoll, FailuresKeepThePreviousAddressAndSaveNothing) {
    const std::string previous = R"({"IP": "203.0.113.9", "IsTor": true})";
    const struct {
        std::vector<std::wstring> child;
        std::chrono::seconds age;
        std::string error;  // the start of it
    } cases[] = {
        {{L"exit", L"7"}, 0s, "Tor exit check failed"},
        {{L"printerr", L"curl: (35) TLS connect error  ", L"exit", L"35"}, 0s, "curl: (35) TLS connect error"},
        {{L"print", L"{\"IP\": \"203.0.113.77\"}"}, 0s, "[json.exception.out_of_range.403] key 'IsTor' not found"},
        {{L"print", L"{\"IP\": \"203.0.113.300\", \"IsTor\": true}"},
         0s,
         "Exit service returned an invalid IP address"},
        {{L"print", L"<html>Service Unavailable</html>"}, 0s, "[json.exception.parse_error.101]"},
        {{L"flood", L"70000", L"hang"}, 0s, "Exit check response exceeded limit"},
        {{L"hang"}, 36s, "Tor exit check timed out"},
        // Both limits at the same poll: the time wins.
        {{L"flood", L"70000", L"hang"}, 36s, "Tor exit check timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove(engine->settingsPath());
        engine->measurements = Json::array();
        startChild({L"print", fromUtf8(previous)});
        pollToEnd();
        const Json before = engine->state["exit"];
        ASSERT_EQ(before["state"], "verified");
        // The good check has just saved its probe. With the file and the list cleared again,
        // whatever is found after the next check can only come from the failure.
        fs::remove(engine->settingsPath());
        engine->measurements = Json::array();

        // The real timing: a flood lands in the pipe before the first poll sees it.
        startChild(c.child, c.age);
        std::this_thread::sleep_for(300ms);
        pollToEnd();
        const Json& exit = engine->state["exit"];
        EXPECT_EQ(exit["state"], "error") << c.error;
        // A prefix test: rfind from position 0 gives 0 only if the text starts with c.error. The
        // JSON library's messages run on with details that are not pinned here.
        EXPECT_EQ(exit["error"].get<std::string>().rfind(c.error, 0), 0u) << exit["error"];
        EXPECT_EQ(exit["ip"], "203.0.113.9");
        EXPECT_EQ(exit["country"], "NL");
        // The address and country survive a failure, but the earlier "true" verdict does not.
        EXPECT_EQ(exit["isTor"], false);
        EXPECT_NE(exit["checkedAt"], "");
        EXPECT_EQ(test::lastLog(engine->state), "warn: Exit check failed: " + exit["error"].get<std::string>());
        EXPECT_TRUE(engine->measurements.empty());
        EXPECT_FALSE(fs::exists(engine->settingsPath())) << "nothing is saved from a failed check";
    }
}

TEST_F(ExitCheckPoll, LongFailuresAreCutInTheRecordButLoggedWhole) {
    // The child's 3000 bytes end up as the error text because it exits with a failure code.
    startChild({L"flood", L"3000", L"exit", L"6"});
    std::this_thread::sleep_for(200ms);
    pollToEnd();
    const std::string error = engine->state["exit"]["error"];
    EXPECT_EQ(error.size(), 1000u);
    const std::string logged = engine->state["logs"].back()["message"];
    EXPECT_GT(logged.size(), 2900u);
    // "Exit check failed: " is 19 characters, so the first 19 + 1000 = 1019 of the log message are
    // the prefix and the cut error from the record.
    EXPECT_EQ(logged.substr(0, 1019), "Exit check failed: " + error);
}

TEST_F(ExitCheckPoll, ACheckOfAnEarlierIdentityIsDropped) {
    startChild({L"print", L"{\"IP\": \"203.0.113.9\", \"IsTor\": true}"});
    // These two lines stand for a new identity arriving while the child runs: the record goes
    // stale and the generation moves on.
    engine->state["exit"] = staleExitStatus();
    ++engine->identityGeneration;
    // Gives the child time to answer, so the single poll below meets a finished check with a valid
    // result and must drop it for its generation alone.
    std::this_thread::sleep_for(200ms);
    engine->pollExitCheck();
    EXPECT_EQ(engine->exitCheckProcess.process, nullptr);
    EXPECT_EQ(engine->state["exit"], staleExitStatus());
    EXPECT_TRUE(engine->measurements.empty());
}

TEST_F(ExitCheckPoll, NothingStartsWithoutTorControlAndReadiness) {
    const std::string noControl = "Start Tor and wait for its control connection";
    const auto attempts = [&] {
        // The order is fixed: exit check, immediate identity, deferred identity, measurement. The
        // deferred form is refused too, although it would send nothing yet.
        return std::vector<std::string>{
            test::errorOf([&] { engine->checkExit(); }), test::errorOf([&] { engine->newIdentity(false); }),
            test::errorOf([&] { engine->newIdentity(true); }), test::errorOf([&] { engine->startMeasurement(); })};
    };
    EXPECT_EQ(attempts(), std::vector<std::string>(4, noControl)) << "Tor not running";

    engine->torProcess.launch(test::fakeTorProgram().native(), {L"hang"}, folders->app);
    EXPECT_EQ(attempts(), std::vector<std::string>(4, noControl)) << "no control connection";

    // The peer answers nothing and just holds the link, which is enough for the engine to count as
    // connected but not as ready.
    test::ScriptedPeer peer([](test::PeerLink& link) { link.waitClosed(20000); });
    engine->control.connect(peer.port(), 750);
    EXPECT_EQ(test::errorOf([&] { engine->checkExit(); }), "Wait until Tor is ready before checking the exit IP");
    EXPECT_EQ(test::errorOf([&] { engine->startMeasurement(); }), "Wait until Tor is ready before measuring the route");
    EXPECT_EQ(engine->state["exit"]["state"], "unchecked");
    EXPECT_EQ(engine->state["measurement"]["state"], "idle");
    EXPECT_EQ(engine->exitCheckProcess.process, nullptr);
    EXPECT_EQ(engine->measurementProcess.process, nullptr);

    // Ready but without curl.exe anywhere (a system folder without one, as Windows before 10
    // 1803): the error, and the schedule's anchor has not moved.
    engine->state["ready"] = true;
    const auto anchor = engine->exitCheckAnchor;
    // A curl.exe in the program's folder would be found and the refusal below would never come.
    ASSERT_FALSE(fs::exists(engine->appFolder / L"curl.exe"));
    engine->systemFolder = (folders->app / L"no-curl").native();
    fs::create_directories(engine->systemFolder);
    EXPECT_EQ(test::errorOf([&] { engine->checkExit(); }), "curl.exe is required for Tor-only exit checks");
    EXPECT_EQ(test::errorOf([&] { engine->startMeasurement(); }), "curl.exe is required for Tor-only exit checks");
    EXPECT_EQ(engine->exitCheckAnchor, anchor);
    EXPECT_EQ(engine->state["exit"]["state"], "unchecked");
    EXPECT_EQ(engine->state["measurement"]["state"], "idle");
    // Closing the link first releases the peer's waitClosed, so finish() has no open link to wait
    // for.
    engine->control.close();
    peer.finish();
}

}  // namespace
}  // namespace ombrix
