// Exact custom paths through the TorEngine facade on the private Tor network: "route.build" and
// the traffic it carries, the event pump's hand-off and the lasting error when the path ends, the
// rebuild of a saved path after a restart with SOCKS closed until it stands, and paths refused
// before anything changes.
#include "common/files.h"
#include "engine/tests/testnet_engine.h"
#include "route/text_helpers.h"
#include "tests/support/error_text.h"
#include "tests/support/socks_probe.h"
#include "tests/support/testnet_env.h"
#include "tools/torbridge/tests/linux_shell.h"
#include "torctl/control_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kStopped[] = "Advanced route stopped; Tor default routing restored. ";

bool logged(const Json& state, const std::string& message) {
    return std::any_of(state["logs"].begin(), state["logs"].end(),
                       [&](const Json& entry) { return entry["message"] == message; });
}

// One engine for the whole suite: Tor starts once on the private network.
class ExactRouteOnTestnet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tor = new test::TestnetEngine("exact-route");
        tor->build();
        tor->engine->perform("tor.start", Json::object());
        tor->waitStatus("Connected", 120s);
        test::waitForTheWholeNetwork(*tor);
    }

    static void TearDownTestSuite() {
        delete tor;
        tor = nullptr;
    }

    static test::TestnetEngine* tor;
    const test::TestnetEnv net = test::readTestnetEnv();

    std::string fingerprint(const std::string& name) const { return net.relay(name).fingerprint; }

    // A second controller on the engine's Tor: what the test compares against and breaks.
    struct Side {
        ControlClient client;
        explicit Side(const test::TestnetEngine& engine) {
            client.connect(engine.controlPort, 2000);
            client.authenticateSafeCookie((engine.data / L"tor-data" / L"control_auth_cookie").native());
        }
        std::string send(const std::string& line) { return client.sendCommand(line, 15000); }
        // Circuit id -> relays, from the "CIRC ... BUILT" events read so far (after SETEVENTS CIRC);
        // the other events stay in `events`.
        std::map<std::string, std::vector<std::string>> builtPaths;
        std::vector<std::string> events;
        void read() {
            client.poll();
            for (const std::string& event : client.takeEvents()) {
                const std::vector<std::string> words = splitWords(event);
                if (words.size() >= 5 && words[1] == "CIRC" && words[3] == "BUILT") {
                    for (const std::string& hop : splitTrimmed(words[4], ',')) {
                        builtPaths[words[2]].push_back(hop.substr(1, 40));
                    }
                }
                events.push_back(event);
            }
        }
        // The relays of circuit `id` as Tor lists it ("" for each missing part).
        std::vector<std::string> path(const std::string& id) {
            const std::string listing = send("GETINFO circuit-status");
            for (const std::string& line : splitTrimmed(listing, '\n')) {
                std::vector<std::string> words = splitWords(line);
                if (!words.empty() && words[0].starts_with("250-circuit-status=")) words.erase(words.begin());
                if (words.size() < 3 || words[0] != id || words[1] != "BUILT") continue;
                std::vector<std::string> relays;
                for (const std::string& hop : splitTrimmed(words[2], ',')) relays.push_back(hop.substr(1, 40));
                return relays;
            }
            return {};
        }
    };

    Json perform(const std::string& action, const Json& args) { return tor->engine->perform(action, args); }

    // The exit-check service through the engine's SOCKS port: the exit's address, or the failure.
    std::string exitThroughSocks() { return tor->exitThroughSocks(tor->socksPort); }

    // A SOCKS CONNECT while the engine ticks; Tor's reply code (-1: refused or no reply).
    int connectThroughSocks(const std::string& host, int port) {
        auto run = std::async(std::launch::async, [&] { return test::SocksConnection(tor->socksPort, host, port).reply(); });
        tor->tickUntil([&](const Json&) { return run.wait_for(0s) == std::future_status::ready; }, 60s);
        return run.get();
    }
};

test::TestnetEngine* ExactRouteOnTestnet::tor = nullptr;

TEST_F(ExactRouteOnTestnet, RefusedPathsChangeNothing) {
    const std::string settings = readFileLimited(tor->data / L"settings.json", 1 << 20);
    const std::string torrc = readFileLimited(tor->data / L"torrc", 1 << 20);
    const Json route = tor->engine->state()["route"];
    const std::string se = fingerprint("relaySE");
    const std::string count3 = "The exact path must contain 3 comma-separated countries or relay fingerprints.";
    const std::string badHop = "Each hop must be a two-letter country code or a 40-digit relay fingerprint.";
    const std::pair<Json, std::string> cases[] = {
        {{{"path", "SE,DE"}, {"hops", 1}}, "Circuit length must be between 2 and 7 hops."},
        {{{"path", "SE,DE"}, {"hops", 8}}, "Circuit length must be between 2 and 7 hops."},
        {{{"path", "SE,DE"}}, count3},
        {{{"path", "SE,DE,NL,"}, {"hops", 3}}, count3},
        {{{"path", "$" + se + ",AT,$" + se + "~relaySE"}, {"hops", 3}}, "A custom path cannot repeat a relay."},
        {{{"path", "SE,Germany,NL"}, {"hops", 3}}, badHop},
        {{{"path", "SE,DE\nExitNodes {US},NL"}, {"hops", 3}}, badHop},
        {{{"path", "SE,DE,NL\n"}, {"hops", 3}}, badHop},
        {{{"path", "SE,\tDE,NL"}, {"hops", 3}}, badHop},
        {{{"path", std::string("SE,D\x1b", 5) + "E,NL"}, {"hops", 3}}, badHop},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(test::errorOf([&] { perform("route.build", args); }), message);
        EXPECT_EQ(readFileLimited(tor->data / L"settings.json", 1 << 20), settings);
        EXPECT_EQ(readFileLimited(tor->data / L"torrc", 1 << 20), torrc);
        EXPECT_EQ(tor->engine->state()["route"], route);
    }
}

TEST_F(ExactRouteOnTestnet, ThreeRelaysCarryTheTrafficInTheirOrder) {
    const std::vector<std::string> relays = {fingerprint("relaySE"), fingerprint("auth1"), fingerprint("relayDE")};
    const Json result = perform("route.build", {{"path", "$" + relays[0] + ",$" + relays[1] + ",$" + relays[2]},
                                                {"hops", 3}});
    EXPECT_EQ(result["path"], relays[0] + ", " + relays[1] + ", " + relays[2]);
    const Json snapshot = tor->engine->state();
    const Json& route = snapshot["route"];
    EXPECT_EQ(route["preset"], "advanced");
    EXPECT_EQ(route["hops"], 3);
    ASSERT_FALSE(snapshot["history"].empty());
    EXPECT_EQ(snapshot["history"][0]["name"], "Custom circuit");
    EXPECT_NE(readFileLimited(tor->data / L"torrc", 1 << 20).find("\nSocksPort 0\n"), std::string::npos);

    Side side(*tor);
    std::vector<std::string> built;
    tor->tickUntil([&](const Json&) { return !(built = side.path(result["circuit"])).empty(); }, 30s);
    EXPECT_EQ(built, relays);
    side.builtPaths[result["circuit"].get<std::string>()] = built;  // built before the events below

    // Every user stream of the exit check goes through a circuit of the planner: the path's exit
    // answers, along circuits that start at the pinned entry.
    side.send("SETEVENTS STREAM CIRC");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(exitThroughSocks(), net.relay("relayDE").address);
        side.read();
    }
    int userStreams = 0;
    for (const std::string& event : side.events) {
        const std::vector<std::string> words = splitWords(event);
        if (words.size() < 6 || words[1] != "STREAM" || words[3] != "SUCCEEDED") continue;
        if (!words[5].starts_with(net.relay("relayDE").address + ":")) continue;  // the service's streams
        ++userStreams;
        EXPECT_EQ(side.builtPaths[words[4]], relays) << event;
    }
    EXPECT_GE(userStreams, 3);
    EXPECT_EQ(tor->engine->state()["lastError"], "");
}

// An exit verified before a path is built belongs to the old circuits: from the build on no
// snapshot shows it as verified, and the path's exit is checked by itself, also with automatic
// checks off.
TEST_F(ExactRouteOnTestnet, TheExitIsCheckedAgainAfterThePathChangesIt) {
    const Json before = tor->engine->state()["settings"];
    perform("settings.save", {{"settings", {{"autoCheckSeconds", 0}}}});
    perform("route.build", {{"path", "SE,DE"}, {"hops", 2}});
    perform("tor.checkExit", Json::object());
    Json state = tor->tickUntil([](const Json& s) { return s["exit"]["state"] == "verified"; }, 60s);
    EXPECT_EQ(state["exit"]["country"], "DE");
    EXPECT_EQ(state["exit"]["ip"], net.relay("relayDE").address);

    perform("route.build", {{"path", "FR,NL"}, {"hops", 2}});
    state = tor->engine->state();
    EXPECT_EQ(state["exit"]["state"], "stale");
    const auto wrong = [&](const Json& s) {
        const Json& exit = s["exit"];
        return exit["state"] == "verified" && (exit["country"] != "NL" || exit["ip"] == net.relay("relayDE").address);
    };
    int shownWrong = 0;
    state = tor->tickUntil(
        [&](const Json& s) {
            shownWrong += wrong(s);
            return s["exit"]["state"] == "verified";
        },
        60s);
    EXPECT_EQ(shownWrong, 0) << state["exit"].dump();
    EXPECT_EQ(state["exit"]["country"], "NL");
    EXPECT_EQ(state["exit"]["ip"], net.relay("relayNL").address);
    EXPECT_EQ(exitThroughSocks(), net.relay("relayNL").address);
    perform("settings.save", {{"settings", {{"autoCheckSeconds", before["autoCheckSeconds"]}}}});
}

TEST_F(ExactRouteOnTestnet, CountryPathsOfTwoAndSevenHops) {
    Json result = perform("route.build", {{"path", "se, De"}, {"hops", 2}});
    EXPECT_EQ(result["path"], "SE, DE");
    EXPECT_EQ(exitThroughSocks(), net.relay("relayDE").address);

    result = perform("route.build", {{"path", "fr,AT,be,Dk,se,ch,NL"}, {"hops", 7}});
    EXPECT_EQ(result["relays"].size(), 7u);
    std::vector<std::string> expected;
    for (const char* name : {"relayFR", "auth1", "auth2", "auth3", "relaySE", "relayCH", "relayNL"}) {
        expected.push_back(fingerprint(name));
    }
    Side side(*tor);
    std::vector<std::string> built;
    tor->tickUntil([&](const Json&) { return !(built = side.path(result["circuit"])).empty(); }, 30s);
    EXPECT_EQ(built, expected);
    EXPECT_EQ(exitThroughSocks(), net.relay("relayNL").address);
    EXPECT_EQ(tor->engine->state()["route"]["path"], "FR, AT, BE, DK, SE, CH, NL");
}

TEST_F(ExactRouteOnTestnet, ThePathHoldsThroughDirectoryFetchesAnOnionRequestAndARefusedPort) {
    perform("route.build", {{"path", "CH,NL"}, {"hops", 2}});
    // A well-formed onion address that no service publishes.
    auto onion = std::async(std::launch::async, [] {
        return test::SocksConnection(tor->socksPort, "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion", 80,
                                     60000)
            .reply();
    });
    // No exit of this network accepts port 8080: that stream alone is closed.
    EXPECT_NE(connectThroughSocks(net.values.at("CHECK_HOST"), 8080), 0);

    // Three minutes of Tor's own directory fetches (a consensus every 10 s), with traffic through
    // the path every 30 s.
    const auto end = Clock::now() + 180s;
    int checks = 0;
    while (Clock::now() < end) {
        EXPECT_EQ(exitThroughSocks(), net.relay("relayNL").address);
        ++checks;
        const auto next = std::min(end, Clock::now() + 30s);
        const Json state = tor->tickUntil([&](const Json&) { return Clock::now() >= next; }, 40s);
        ASSERT_EQ(state["lastError"], "");
        ASSERT_EQ(state["route"]["preset"], "advanced");
    }
    tor->tickUntil([&](const Json&) { return onion.wait_for(0s) == std::future_status::ready; }, 70s);
    EXPECT_NE(onion.get(), 0);
    const Json state = tor->engine->state();
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(state["route"]["path"], "CH, NL");
    EXPECT_FALSE(std::any_of(state["logs"].begin(), state["logs"].end(), [](const Json& entry) {
        return entry["message"].get<std::string>().starts_with("Custom route reset");
    }));
    std::printf("exact path held for 180 s with %d exit checks through it\n", checks);
}

// Also when settings.json cannot be replaced: the stop is what stays in view, and the failed save
// is told beside it.
TEST_F(ExactRouteOnTestnet, APathThatCanNoLongerBeBuiltEndsWithALastingError) {
    for (const bool replaceable : {true, false}) {
        SCOPED_TRACE(replaceable ? "settings.json replaceable" : "settings.json immutable");
        const Json result = perform("route.build", {{"path", "SE,DE"}, {"hops", 2}});
        const std::string savedBefore = readFileLimited(tor->data / L"settings.json", 1 << 20);
        std::optional<test::ImmutableFile> locked;
        if (!replaceable) {
            locked.emplace(tor->install.unixFolder + "/data/settings.json");
            ASSERT_TRUE(locked->locked()) << locked->output();
        }
        // The next stream needs a circuit of its own (the one built in advance goes first), and
        // meanwhile another controller turns bridges on, which exact paths cannot use.
        perform("tor.closeCircuit", {{"id", result["circuit"]}});
        for (int i = 0; i < 5; ++i) tor->tick();
        Side side(*tor);
        side.send("SETCONF UseBridges=1 Bridge=\"127.0.0.1:1\"");

        auto stream = std::async(std::launch::async, [&] {
            return test::SocksConnection(tor->socksPort, net.values.at("CHECK_HOST"), net.port("SERVICE_PORT")).reply();
        });
        Json state = tor->tickUntil([](const Json& s) { return s["lastError"] != ""; }, 60s);
        side.send("RESETCONF UseBridges Bridge");
        const std::string stopped = std::string(kStopped) +
                                    "Exact custom circuits require a public consensus guard. Use Tor default routing "
                                    "while bridge connections are enabled.";
        EXPECT_EQ(state["lastError"], stopped);
        EXPECT_TRUE(logged(state, "Custom route reset: " + stopped));
        EXPECT_EQ(state["route"]["preset"], "tor_default");
        if (replaceable) {
            EXPECT_EQ(Json::parse(readFileLimited(tor->data / L"settings.json", 1 << 20))["route"]["preset"],
                      "tor_default");
        } else {
            EXPECT_EQ(readFileLimited(tor->data / L"settings.json", 1 << 20), savedBefore);
            const auto saveFailures = std::count_if(state["logs"].begin(), state["logs"].end(), [](const Json& entry) {
                return entry["level"] == "warn" &&
                       entry["message"].get<std::string>().starts_with("Cannot save ");
            });
            EXPECT_EQ(saveFailures, 1) << state["logs"].dump(1);
        }
        EXPECT_EQ(readFileLimited(tor->data / L"torrc", 1 << 20).find("\nSocksPort 0\n"), std::string::npos);
        // Handed back to Tor, the stream goes through its default routing; the error stays in view.
        tor->tickUntil([&](const Json&) { return stream.wait_for(0s) == std::future_status::ready; }, 60s);
        EXPECT_EQ(stream.get(), 0);
        for (int i = 0; i < 10; ++i) state = tor->tick();
        EXPECT_EQ(state["lastError"], stopped);
        if (locked) {
            ASSERT_TRUE(locked->release());
        }
    }
}

TEST_F(ExactRouteOnTestnet, ASavedPathIsRebuiltAfterARestartBeforeSocksOpens) {
    perform("route.build", {{"path", "fr,NL"}, {"hops", 2}});
    perform("tor.restart", Json::object());
    // SOCKS refuses connections until the path stands again.
    int refusedWhileHeld = 0;
    const Json state = tor->tickUntil(
        [&](const Json& s) {
            if (logged(s, "Saved custom route rebuilt; SOCKS is ready.")) return true;
            if (s["status"] != "Stopped" && test::SocksConnection(tor->socksPort, "x", 1, 2000).reply() == -1) {
                ++refusedWhileHeld;
            }
            return false;
        },
        120s);
    EXPECT_TRUE(logged(state, "Saved custom route rebuilt; SOCKS is ready."));
    EXPECT_GT(refusedWhileHeld, 0);
    EXPECT_EQ(exitThroughSocks(), net.relay("relayNL").address);
    EXPECT_EQ(tor->engine->state()["lastError"], "");
}

TEST_F(ExactRouteOnTestnet, ASavedPathWithAnUnknownRelayKeepsSocksClosed) {
    // A settings.json whose saved path names a relay the network does not have.
    perform("route.build", {{"path", "SE,NL"}, {"hops", 2}});
    tor->engine->shutdown();
    tor->engine.reset();
    Json document = Json::parse(readFileLimited(tor->data / L"settings.json", 1 << 20));
    document["route"]["path"] = "SE, " + std::string(40, 'A');
    writeFileAtomic(tor->data / L"settings.json", document.dump(2));
    tor->build();
    perform("tor.start", Json::object());

    // The failed rebuild says so in the operation of its tick; the status keeps it in view.
    tor->tickUntil(
        [](const Json& s) { return s["operation"] == "Saved custom route unavailable; apply a route or restore defaults"; },
        120s);
    const Json state = tor->waitStatus("Custom route unavailable", 10s);
    EXPECT_EQ(state["lastError"], "Saved custom route could not be rebuilt: No eligible, family-separated relay is "
                                  "available for hop 2.");
    EXPECT_TRUE(logged(state, state["lastError"].get<std::string>()));
    for (int i = 0; i < 10; ++i) tor->tick();
    EXPECT_EQ(test::SocksConnection(tor->socksPort, net.values.at("CHECK_HOST"), net.port("SERVICE_PORT"), 2000).reply(),
              -1);
    EXPECT_EQ(tor->engine->state()["status"], "Custom route unavailable");

    // Restoring defaults opens SOCKS again.
    perform("route.build", {{"path", ""}, {"hops", 3}});
    EXPECT_EQ(tor->engine->state()["route"]["preset"], "tor_default");
    EXPECT_EQ(exitThroughSocks().rfind("127.", 0), 0u);
}

}  // namespace
}  // namespace ombrix
