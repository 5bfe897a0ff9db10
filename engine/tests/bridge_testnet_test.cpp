// Bridges through the facade on the private Tor network (fixture "testnet"): the network's obfs4
// bridge line, applied as a user pastes it, restarts Tor onto the bridge (every circuit starts at
// it, the exit is verified through it); turned off, Tor connects through the consensus' guards.
#include "common/files.h"
#include "common/text.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// The first hop's fingerprint of every built circuit in Tor's circuit-status listing.
std::set<std::string> firstHopsOfTor(const std::string& listing) {
    std::set<std::string> hops;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id, status, path;
        words >> id >> status >> path;
        if (status != "BUILT" || path.empty() || path[0] != '$') continue;
        hops.insert(path.substr(1, path.find_first_of("~=,") - 1));
    }
    return hops;
}

std::set<std::string> firstHopsOfSnapshot(const Json& state) {
    std::set<std::string> hops;
    for (const Json& circuit : state["circuits"])
        if (circuit["status"] == "BUILT" && !circuit["path"].empty())
            hops.insert(circuit["path"][0]["fingerprint"].get<std::string>());
    return hops;
}

// Connected, then the exit check that follows a start, settled; the exit must be verified on one
// of the network's exits.
Json connectedAndVerified(test::TestnetEngine& tor) {
    Json state = tor.waitStatus("Connected", 120s);
    EXPECT_EQ(state["status"], "Connected");
    state = tor.tickUntil(
        [](const Json& s) {
            const std::string exit = s["exit"]["state"];
            return exit != "unchecked" && exit != "checking" && exit != "stale";
        },
        60s);
    EXPECT_EQ(state["exit"]["state"], "verified") << state["exit"];
    bool onAnExit = false;
    for (const test::TestnetRelay& relay : test::testnetRelays())
        onAnExit = onAnExit || (relay.role == "exit" && relay.address == state["exit"]["ip"]);
    EXPECT_TRUE(onAnExit) << state["exit"];
    return state;
}

// Ticks until the snapshot lists built circuits and Tor's own listing agrees on their first hops.
std::set<std::string> settledFirstHops(test::TestnetEngine& tor) {
    test::SideController side(tor);
    std::set<std::string> ofTor, ofSnapshot;
    for (int attempt = 0; attempt < 50; ++attempt) {
        ofTor = firstHopsOfTor(side.get("circuit-status"));
        ofSnapshot = firstHopsOfSnapshot(tor.tick());
        if (!ofTor.empty() && ofTor == ofSnapshot) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(ofSnapshot, ofTor);
    return ofTor;
}

TEST(BridgesOnTestnet, PastedBridgeLineConnectsThroughTheBridgeAndOffConnectsWithout) {
    const std::string line = test::testnetValue("BRIDGE");
    std::istringstream words(line);
    std::string transport, address, fingerprint;
    words >> transport >> address >> fingerprint;
    ASSERT_EQ(transport, "obfs4") << "testnet.env has no obfs4 BRIDGE line: " << line;
    ASSERT_NE(line.find(" cert="), std::string::npos) << line;

    test::TestnetEngine tor("bridges");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    ASSERT_EQ(tor.waitStatus("Connected", 120s)["status"], "Connected");
    // Verified first, so that the check after the apply can tell a new Tor from the old one.
    connectedAndVerified(tor);

    // As the Bridges page sends it: the pasted line, the obfs4 transport, bridges on.
    const Json on = {{"enabled", true}, {"type", "obfs4"}, {"lines", line + "\r\n"}};
    EXPECT_EQ(tor.engine->perform("bridges.apply", on)["bridges"]["enabled"], true);
    std::string torrc = test::readBytes(tor.data / L"torrc");
    EXPECT_NE(torrc.find("\nUseBridges 1\n"), std::string::npos) << torrc;
    EXPECT_NE(torrc.find("\nBridge " + line + "\n"), std::string::npos) << torrc;
    EXPECT_NE(torrc.find("\nClientTransportPlugin obfs4 exec "), std::string::npos) << torrc;
    // A new Tor: the exit of the one before is not shown as checked.
    EXPECT_NE(tor.engine->state()["exit"]["state"], "verified");
    Json state = connectedAndVerified(tor);
    EXPECT_EQ(state["bridges"]["enabled"], true);
    EXPECT_EQ(settledFirstHops(tor), std::set<std::string>{fingerprint});

    const Json off = {{"enabled", false}};
    EXPECT_EQ(tor.engine->perform("bridges.apply", off)["bridges"]["enabled"], false);
    torrc = test::readBytes(tor.data / L"torrc");
    EXPECT_NE(torrc.find("\nUseBridges 0\n"), std::string::npos) << torrc;
    EXPECT_EQ(torrc.find("\nBridge "), std::string::npos) << torrc;
    EXPECT_EQ(torrc.find("ClientTransportPlugin"), std::string::npos) << torrc;
    EXPECT_NE(tor.engine->state()["exit"]["state"], "verified");
    state = connectedAndVerified(tor);
    // The lines stay for the next time bridges are turned on.
    EXPECT_EQ(state["bridges"]["lines"], line + "\r\n");
    const std::set<std::string> hops = settledFirstHops(tor);
    EXPECT_FALSE(hops.empty());
    EXPECT_EQ(hops.count(fingerprint), 0u) << "a circuit still starts at the bridge";
}

}  // namespace
}  // namespace ombrix
