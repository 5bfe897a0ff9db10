// The exit check, new identity and the route measurement through the facade on the private Tor
// network (fixture "testnet"), cross-checked against Tor's own view on a second controller.
#include "common/connection_status.h"
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "torctl/reply_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs start, exit check, new identity and route measurement against a private Tor network and
// compares the engine's records with what Tor itself reports. EventWatch gathers stream events on
// a second control connection; a stream's host gives the circuit, the circuit's last hop gives a
// fingerprint, and relayWhere turns that into the relay whose address and country the engine
// should have found. The wait helpers keep ticking until a state settles, and savedMeasurements
// reads the settings file rather than memory. Two tests go through the facade and the third ticks
// the engine object itself. Within a test the steps build on each other, so their order matters.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The member pointer picks the column to search, so one function looks up relays by address or by
// fingerprint. Returns a copy of the first match, or nullopt if no relay has the value.
std::optional<test::TestnetRelay> relayWhere(const std::string test::TestnetRelay::*field, const std::string& value) {
    for (const test::TestnetRelay& relay : test::testnetRelays())
        if (relay.*field == value) return relay;
    return std::nullopt;
}

// A second controller that watches Tor's SIGNAL and STREAM events.
struct EventWatch {
    // Tor reports only what happens after SETEVENTS, so a watch has to exist before the action it
    // is to observe.
    explicit EventWatch(const test::TestnetEngine& tor) : side(tor) {
        side.client.sendCommand("SETEVENTS SIGNAL STREAM", 15000);
    }
    // Moves what has arrived into events and never clears that list, so queries search everything
    // since the watch was made.
    void pump() {
        side.client.poll();
        for (std::string& event : side.client.takeEvents()) events.push_back(std::move(event));
    }
    // A running total since the watch was made, not since the last call.
    int newnyms() {
        pump();
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const std::string& event) {
            return event.rfind("650 SIGNAL NEWNYM", 0) == 0;
        }));
    }
    // The circuit id of the last STREAM event for a stream to host whose circuit is set and whose
    // SOCKS user name starts with user ("" for any).
    std::string circuitOfStreamTo(const std::string& host, const std::string& user) {
        pump();
        std::string circuit;
        for (const std::string& event : events) {
            std::istringstream words(event);
            std::string code, kind, stream, status, id, target;
            // In "650 STREAM 12 SENTCONNECT 7 host:443" the words give stream 12, status
            // SENTCONNECT, circuit 7 and target host:443.
            words >> code >> kind >> stream >> status >> id >> target;
            // Circuit 0 means the stream is not attached yet. The colon after the host makes the
            // match end at the port, so a longer name with the same beginning does not count.
            if (kind != "STREAM" || id == "0" || target.rfind(host + ":", 0) != 0) continue;
            if (!user.empty() && replyValue(event, "SOCKS_USERNAME").rfind(user, 0) != 0) continue;
            // No early exit: a stream can be attached again elsewhere, and the last circuit named
            // is the one that carried it. The result stays empty if nothing matched.
            circuit = id;
        }
        return circuit;
    }
    // Fingerprint of the last hop of a circuit Tor lists.
    std::string exitOfCircuit(const std::string& id) {
        // Asks for the circuits as they are now, so call it soon after the traffic; once Tor has
        // dropped the circuit the result is empty.
        std::istringstream lines(side.get("circuit-status"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string circuit, status, path;
            words >> circuit >> status >> path;
            if (circuit != id || path.empty()) continue;
            // From "$AA~one,$BB~two,$CC~three" this takes "$CC~three"; a path of one hop has no
            // comma and is taken from its start.
            const std::string last = path.substr(path.rfind(',') == std::string::npos ? 0 : path.rfind(',') + 1);
            // Drops the leading "$" and stops before the nickname: in "$CC~three" the "~" is at 3,
            // so 3 - 1 = 2 characters are taken, giving "CC". Without a nickname the rest of the
            // word is taken.
            return last.substr(1, last.find_first_of("~=") - 1);
        }
        return {};
    }
    test::SideController side;
    std::vector<std::string> events;
};

// Returns on failures as well as on success, so callers still have to check which state was
// reached.
Json waitExitSettled(test::TestnetEngine& tor, std::chrono::seconds limit = 60s) {
    return tor.tickUntil(
        [](const Json& s) { return s["exit"]["state"] != "checking" && s["exit"]["state"] != "unchecked"; }, limit);
}

// "idle" also counts as settled, so the measurement must have been started before this is called.
Json waitMeasurementSettled(test::TestnetEngine& tor) {
    return tor.tickUntil([](const Json& s) { return s["measurement"]["state"] != "measuring"; }, 70s);
}

// A file without the key gives an empty array; a file that is not JSON throws and fails the test.
Json savedMeasurements(const test::TestnetEngine& tor) {
    return Json::parse(test::readBytes(tor.data / L"settings.json")).value("measurements", Json::array());
}

TEST(ExitAndMeasurementOnTestnet, ExitVerifiedByItselfThenNewIdentityAndMeasurement) {
    test::TestnetEngine tor("exit-verified");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    tor.waitStatus("Connected", 120s);

    // The automatic check after "ready": the exit's own address and country, verdict 2.
    Json state = waitExitSettled(tor);
    ASSERT_EQ(state["exit"]["state"], "verified") << state["exit"];
    // Looks the reported address up in the network's own relay list, which gives an independent
    // answer for role and country.
    auto relay = relayWhere(&test::TestnetRelay::address, state["exit"]["ip"]);
    ASSERT_TRUE(relay.has_value()) << state["exit"];
    EXPECT_EQ(relay->role, "exit");
    EXPECT_EQ(state["exit"]["country"], relay->country);
    EXPECT_EQ(state["exit"]["isTor"], true);
    EXPECT_EQ(state["exit"]["error"], "");
    EXPECT_EQ(connectionStatus(state), 2);
    // Kept for its length: the check requested by hand below must add exactly one entry.
    Json saved = savedMeasurements(tor);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back()["quality"], "exit_probe");
    EXPECT_EQ(saved.back()["country"], relay->country);

    // A check asked for by the user, watched on Tor's side: the address is that of the exit of
    // the circuit that carried the check. A second request while it runs starts nothing.
    EventWatch watch(tor);
    EXPECT_EQ(tor.engine->perform("tor.checkExit", Json::object()), Json({{"checking", true}}));
    // The reply is the same as for the first request. That only one check ran shows later, when
    // the saved list has grown by one and not by two.
    EXPECT_EQ(tor.engine->perform("tor.checkExit", Json::object()), Json({{"checking", true}}));
    EXPECT_EQ(tor.engine->state()["exit"]["state"], "checking");
    state = waitExitSettled(tor);
    ASSERT_EQ(state["exit"]["state"], "verified") << state["exit"];
    const std::string checkCircuit = watch.circuitOfStreamTo(test::testnetValue("CHECK_HOST"), "");
    ASSERT_FALSE(checkCircuit.empty()) << testing::PrintToString(watch.events);
    // This way round the relay comes from Tor's circuit and not from the engine's answer, so a
    // wrong address in the record cannot confirm itself.
    relay = relayWhere(&test::TestnetRelay::fingerprint, watch.exitOfCircuit(checkCircuit));
    ASSERT_TRUE(relay.has_value());
    EXPECT_EQ(state["exit"]["ip"], relay->address);
    EXPECT_EQ(state["exit"]["country"], relay->country);
    EXPECT_EQ(savedMeasurements(tor).size(), saved.size() + 1);

    // New identity: NEWNYM sent, the exit stale at once, checked again about 3 s later.
    const auto asked = Clock::now();
    EXPECT_EQ(tor.engine->perform("tor.newIdentity", Json::object()), Json({{"requested", true}, {"cooldown", 10}}));
    state = tor.engine->state();
    EXPECT_EQ(state["exit"], staleExitStatus());
    EXPECT_EQ(state["logs"].back()["message"],
              "Requested a new identity for new connections. Existing connections keep their circuits.");
    const std::string refused = test::errorOf([&] { tor.engine->perform("tor.newIdentity", Json::object()); });
    int secondsLeft = 0;
    // sscanf gives 1 as soon as the number is read and does not tell whether the words after it
    // matched; the comparison with the rebuilt sentence below covers those.
    ASSERT_EQ(std::sscanf(refused.c_str(), "New identity is available in %d seconds", &secondsLeft), 1) << refused;
    EXPECT_GE(secondsLeft, 1);
    // One more than the cooldown of 10 is still accepted.
    EXPECT_LE(secondsLeft, 11);
    EXPECT_EQ(refused, "New identity is available in " + std::to_string(secondsLeft) + " seconds");
    // Waits for "checking" before waiting for the result, so that the moment the check begins can
    // be timed.
    state = tor.tickUntil([](const Json& s) { return s["exit"]["state"] == "checking"; }, 15s);
    const double recheck = secondsSince(asked);
    EXPECT_GE(recheck, 2.9);
    EXPECT_LT(recheck, 5.0);
    state = waitExitSettled(tor);
    EXPECT_EQ(state["exit"]["state"], "verified");
    // Counts from the creation of the watch: the accepted request gives 1, and a refused one that
    // still reached Tor would make it 2.
    EXPECT_EQ(watch.newnyms(), 1) << "the refused request sent nothing";

    // The measurement: speed, first byte and the country of the exit whose circuit carried it.
    EXPECT_EQ(tor.engine->perform("route.measure", Json::object()), Json({{"measuring", true}}));
    EXPECT_EQ(tor.engine->perform("route.measure", Json::object()), Json({{"measuring", true}}));
    state = waitMeasurementSettled(tor);
    // A reference into state, so state must not be assigned again while measurement is in use.
    const Json& measurement = state["measurement"];
    ASSERT_EQ(measurement["state"], "complete") << measurement;
    EXPECT_GT(measurement["kbps"].get<double>(), 0);
    EXPECT_GT(measurement["latencyMs"].get<double>(), 0);
    EXPECT_EQ(measurement["error"], "");
    // The user name prefix singles out the measurement's own stream among those to this host.
    const std::string measured = watch.circuitOfStreamTo(test::testnetValue("SPEED_HOST"), "ombrix-measure-");
    ASSERT_FALSE(measured.empty()) << testing::PrintToString(watch.events);
    relay = relayWhere(&test::TestnetRelay::fingerprint, watch.exitOfCircuit(measured));
    ASSERT_TRUE(relay.has_value());
    EXPECT_EQ(measurement["country"], relay->country);
    EXPECT_EQ(state["logs"].back()["message"], "Route measurement complete through " + relay->country + ".");

    // The file must hold the same figures as the live state, plus the fingerprint of the exit that
    // Tor names for the circuit.
    const Json clean = savedMeasurements(tor).back();
    EXPECT_EQ(clean["quality"], "clean");
    EXPECT_EQ(clean["ok"], true);
    EXPECT_EQ(clean["country"], relay->country);
    EXPECT_EQ(clean["exitFingerprint"], relay->fingerprint);
    EXPECT_EQ(clean["route"], state["route"]);
    EXPECT_EQ(clean["kbps"], measurement["kbps"]);
    EXPECT_EQ(clean["latency_ms"], measurement["latencyMs"]);
    tor.engine->perform("tor.stop", Json::object());
}

TEST(ExitAndMeasurementOnTestnet, FailedChecksAndMeasurementsEndInTheirStateAndSaveNothing) {
    test::TestnetEngine tor("exit-errors");
    // Only the checks this test asks for.
    writeFileAtomic(tor.data / L"settings.json",
                    Json{{"settings", {{"socksPort", tor.socksPort}, {"controlPort", tor.controlPort},
                                       {"autoCheckSeconds", 0}}}}.dump());
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    tor.waitStatus("Connected", 120s);
    Json state = waitExitSettled(tor);
    ASSERT_EQ(state["exit"]["state"], "verified") << state["exit"];
    // The address and country that each failure below has to leave in place.
    const Json verified = state["exit"];

    const std::string checkUrl = test::testnetValue("EXIT_CHECK_URL");
    const struct {
        std::string query;
        std::string error;  // the start of it
    } failures[] = {
        {"?answer=invalid-json", "[json.exception.parse_error.101] parse error"},
        {"?answer=not-an-address", "Exit service returned an invalid IP address"},
        {"?answer=oversized", "Exit check response exceeded limit"},
        {"?answer=unknown", "curl: (22) The requested URL returned error: 400"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.query);
        // Changed while the engine is running, so each check has to look the address up again when
        // it starts.
        test::setEnv(L"OMBRIX_TEST_EXIT_CHECK_URL", fromUtf8(checkUrl + failure.query));
        // The whole file is compared byte for byte, so a rewrite with any changed setting would
        // show, not just an added measurement.
        const std::string before = test::readBytes(tor.data / L"settings.json");
        tor.engine->perform("tor.checkExit", Json::object());
        state = waitExitSettled(tor);
        const Json& exit = state["exit"];
        EXPECT_EQ(exit["state"], "error");
        EXPECT_EQ(exit["error"].get<std::string>().rfind(failure.error, 0), 0u) << exit["error"];
        EXPECT_EQ(exit["ip"], verified["ip"]);
        EXPECT_EQ(exit["country"], verified["country"]);
        EXPECT_EQ(exit["isTor"], false);
        EXPECT_EQ(state["logs"].back()["message"], "Exit check failed: " + exit["error"].get<std::string>());
        EXPECT_EQ(connectionStatus(state), 2) << "a failed check does not count against the connection";
        EXPECT_EQ(test::readBytes(tor.data / L"settings.json"), before);
    }

    // An exit the service does not know: "unverified", which the verdict counts against.
    test::setEnv(L"OMBRIX_TEST_EXIT_CHECK_URL", fromUtf8(checkUrl + "?answer=not-tor"));
    tor.engine->perform("tor.checkExit", Json::object());
    state = waitExitSettled(tor);
    EXPECT_EQ(state["exit"]["state"], "unverified");
    EXPECT_EQ(state["exit"]["isTor"], false);
    EXPECT_EQ(state["logs"].back()["message"], "The exit service did not recognize this IP as Tor.");
    EXPECT_EQ(connectionStatus(state), 0);
    // Unlike a failed check, an "unverified" one is a result and is saved, with ok false.
    EXPECT_EQ(savedMeasurements(tor).back()["ok"], false);
    test::setEnv(L"OMBRIX_TEST_EXIT_CHECK_URL", L"");

    // No curl.exe beside the program (nor in Wine's system folder): refused before anything starts.
    const fs::path curl = tor.install.curl();
    // Renamed rather than deleted, because the measurements further down need it back.
    fs::rename(curl, curl.wstring() + L".away");
    for (const char* action : {"tor.checkExit", "route.measure"}) {
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform(action, Json::object()); }),
                  "curl.exe is required for Tor-only exit checks")
            << action;
        state = tor.tick();
        // Still the result of the check before: a refusal leaves both records as they were.
        EXPECT_EQ(state["exit"]["state"], "unverified");
        EXPECT_EQ(state["measurement"]["state"], "idle");
    }
    fs::rename(curl.wstring() + L".away", curl);

    // A download that ends short.
    const std::string speedUrl = test::testnetValue("SPEED_TEST_URL");
    // Joined with "&" because the speed address already has a query, while the check address above
    // takes "?".
    test::setEnv(L"OMBRIX_TEST_SPEED_TEST_URL", fromUtf8(speedUrl + "&short=1"));
    // Also the reference for the interrupted measurements below, as none of the three may save
    // anything.
    std::string before = test::readBytes(tor.data / L"settings.json");
    tor.engine->perform("route.measure", Json::object());
    state = waitMeasurementSettled(tor);
    EXPECT_EQ(state["measurement"]["state"], "error");
    EXPECT_EQ(state["measurement"]["error"], "The measurement download was incomplete");
    // The speed is null and not 0, so a failure cannot be read as a very slow route.
    EXPECT_TRUE(state["measurement"]["kbps"].is_null());
    EXPECT_EQ(state["logs"].back()["message"], "Route measurement failed: The measurement download was incomplete");
    EXPECT_EQ(test::readBytes(tor.data / L"settings.json"), before);

    // A slow download that a new identity, then a stop, ends with their reasons.
    test::setEnv(L"OMBRIX_TEST_SPEED_TEST_URL", fromUtf8(speedUrl + "&delay=20"));
    const struct {
        const char* action;
        // The stop comes last because no measurement can start once Tor is down. The second round
        // also shows that a measurement can begin right after a new identity, while its cooldown
        // is running.
        const char* reason;
    } interruptions[] = {{"tor.newIdentity", "Identity changed during the route measurement"},
                         {"tor.stop", "Tor stopped during the route measurement"}};
    for (const auto& interruption : interruptions) {
        SCOPED_TRACE(interruption.action);
        EXPECT_EQ(tor.engine->perform("route.measure", Json::object()), Json({{"measuring", true}}));
        // About 0.8 s of ticks, to get the download under way; the assertion after the loop makes
        // sure there is still something to interrupt.
        for (int i = 0; i < 10; ++i) {
            state = tor.tick();
            std::this_thread::sleep_for(80ms);
        }
        ASSERT_EQ(state["measurement"]["state"], "measuring");
        tor.engine->perform(interruption.action, Json::object());
        // One tick after the action must be enough to show the end and its reason.
        state = tor.tick();
        EXPECT_EQ(state["measurement"]["state"], "error");
        EXPECT_EQ(state["measurement"]["error"], interruption.reason);
        EXPECT_NE(state["measurement"]["checkedAt"], "");
        EXPECT_EQ(test::readBytes(tor.data / L"settings.json"), before);
    }
    EXPECT_EQ(state["status"], "Stopped");
    test::setEnv(L"OMBRIX_TEST_SPEED_TEST_URL", L"");
}

// The deferred request is what a route change asks for while the cooldown runs; the engine
// object is driven directly, the way the worker thread drives it through the facade.
TEST(ExitAndMeasurementOnTestnet, DeferredIdentitySendsOneNewnymWhenTheCooldownEnds) {
    test::TestnetEngine tor("identity-deferred");
    // The facade's build() is not called here, so this object is the engine on the install folder
    // and this thread is what moves it.
    TorEngine::Impl engine(tor.install.folder.native());
    engine.start();
    const auto connectBy = Clock::now() + 120s;
    // Nothing advances between ticks, so the loop has to keep calling tick(); the deadline ends it
    // if Tor never connects.
    while (engine.state["exit"]["state"] != "verified" && Clock::now() < connectBy) {
        engine.tick();
        std::this_thread::sleep_for(80ms);
    }
    ASSERT_EQ(engine.state["exit"]["state"], "verified") << engine.state["status"];

    EventWatch watch(tor);
    // Sent at once, as no cooldown is running yet; this is the first of the two NEWNYM signals
    // counted at the end.
    engine.newIdentity(false);
    const auto sent = Clock::now();
    for (int i = 0; i < 5; ++i) {
        engine.tick();
        std::this_thread::sleep_for(80ms);
    }
    // Read after the immediate request, so the difference below comes from the two deferred ones
    // alone.
    const std::int32_t generation = engine.identityGeneration;
    engine.newIdentity(true);
    engine.newIdentity(true);
    EXPECT_TRUE(engine.identityPending);
    // Each request raises the generation, even though both share one pending signal, so a check
    // started before either of them no longer counts.
    EXPECT_EQ(engine.identityGeneration, generation + 2);
    EXPECT_EQ(engine.state["exit"], staleExitStatus());
    EXPECT_EQ(engine.state["logs"].back()["message"],
              "Route saved. A fresh identity will be requested when the cooldown ends.");

    // Ends when the pending signal has gone out, or after 20 s so that the test cannot hang.
    while (engine.identityPending && secondsSince(sent) < 20) {
        engine.tick();
        std::this_thread::sleep_for(80ms);
    }
    EXPECT_FALSE(engine.identityPending);
    // Slightly under the 10 s cooldown, because sent was read just after the request had already
    // started it.
    EXPECT_GE(secondsSince(sent), 9.9);
    EXPECT_LT(secondsSince(sent), 12.0);
    // Another 2 s of ticks (25 times 80 ms), so a second deferred signal would have time to show
    // up in the count.
    for (int i = 0; i < 25; ++i) {
        engine.tick();
        std::this_thread::sleep_for(80ms);
    }
    // One immediate signal plus one for both deferred requests; 3 would mean they were sent
    // separately.
    EXPECT_EQ(watch.newnyms(), 2) << testing::PrintToString(watch.events);
    engine.stop();
}

}  // namespace
}  // namespace ombrix
