// Exact custom paths on the private Tor network, with the test as the engine's event pump:
// circuits along the chosen relays, user streams on the planner's circuits with the pinned
// guard, Tor's own streams left alone, and the ends of the mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "route/tests/exact_pump.h"
#include "route/text_helpers.h"
#include "tests/support/socks_probe.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

class ExactPathOnTestnet : public ::testing::Test {
protected:
    test::ExactPathPump pump;
    const test::TestnetEnv& net = pump.net;

    std::string fingerprint(const std::string& name) const { return net.relay(name).fingerprint; }
    std::string address(const std::string& name) const { return net.relay(name).address; }

    // The relays of a circuit, as its "BUILT" event gave them.
    std::vector<std::string> builtPath(const std::string& id) {
        pump.pumpUntil([&] { return pump.builtPaths.count(id) > 0; }, 30s);
        return pump.builtPaths[id];
    }

    // A name resolved through the client while the planner pumps events: the exit's address.
    std::string resolveWhilePumping() {
        auto answer = std::async(std::launch::async, [this] {
            return test::socksResolve(net.port("CLIENT_SOCKS_PORT"), net.values.at("CHECK_HOST"));
        });
        pump.pumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 60s);
        return answer.get();
    }

    // Every user stream was attached to a circuit of the planner whose entry is the pinned guard.
    void expectUserStreamsOnPlannerCircuits(const std::string& guard) {
        EXPECT_FALSE(pump.userStreamTargets.empty());
        for (const auto& [stream, target] : pump.userStreamTargets) {
            const auto used = pump.attachedTo.find(stream);
            ASSERT_NE(used, pump.attachedTo.end()) << "stream " << stream << " to " << target;
            EXPECT_NE(std::find(pump.plannerCircuits.begin(), pump.plannerCircuits.end(), used->second),
                      pump.plannerCircuits.end())
                << "stream " << stream << " on circuit " << used->second;
            EXPECT_EQ(pump.builtPaths[used->second].front(), guard) << "circuit " << used->second;
        }
    }
};

TEST_F(ExactPathOnTestnet, ThreeRelaysInTheirOrderCarryEveryUserStream) {
    const std::vector<std::string> relays = {fingerprint("relaySE"), fingerprint("auth1"), fingerprint("relayDE")};
    const Json result = pump.model.buildExactPath(pump.tor, "$" + relays[0] + "," + relays[1] + "," + relays[2], 3);
    ASSERT_TRUE(pump.model.exactPathActive());
    EXPECT_EQ(result["path"], relays[0] + ", " + relays[1] + ", " + relays[2]);
    EXPECT_EQ(result["relays"][2]["country"], "DE");
    EXPECT_EQ(builtPath(result["circuit"]), relays);

    // Several streams: the first takes the circuit built in advance, each other one a circuit
    // of its own along the same relays.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(resolveWhilePumping(), address("relayDE"));
    auto connected = std::async(std::launch::async, [this] {
        return test::SocksConnection(net.port("CLIENT_SOCKS_PORT"), net.values.at("CHECK_HOST"),
                                     net.port("SERVICE_PORT")).reply();
    });
    pump.pumpUntil([&] { return connected.wait_for(0s) == std::future_status::ready; }, 60s);
    EXPECT_EQ(connected.get(), 0);
    EXPECT_GE(pump.plannerCircuits.size(), 4u);
    for (const std::string& id : pump.plannerCircuits) EXPECT_EQ(builtPath(id), relays) << "circuit " << id;
    expectUserStreamsOnPlannerCircuits(relays[0]);
    EXPECT_EQ(pump.modeErrors, std::vector<std::string>{});
}

TEST_F(ExactPathOnTestnet, CountriesInAnyCaseWithTwoAndSevenHops) {
    const Json two = pump.model.buildExactPath(pump.tor, "se, De", 2);
    EXPECT_EQ(two["path"], "SE, DE");
    EXPECT_EQ(builtPath(two["circuit"]), (std::vector<std::string>{fingerprint("relaySE"), fingerprint("relayDE")}));
    EXPECT_EQ(resolveWhilePumping(), address("relayDE"));
    expectUserStreamsOnPlannerCircuits(fingerprint("relaySE"));
    pump.userStreamTargets.clear();

    const Json seven = pump.model.buildExactPath(pump.tor, "fr,AT,be,Dk,se,ch,NL", 7);
    std::vector<std::string> expected;
    for (const char* name : {"relayFR", "auth1", "auth2", "auth3", "relaySE", "relayCH", "relayNL"}) {
        expected.push_back(fingerprint(name));
    }
    EXPECT_EQ(builtPath(seven["circuit"]), expected);
    EXPECT_EQ(resolveWhilePumping(), address("relayNL"));
    expectUserStreamsOnPlannerCircuits(fingerprint("relayFR"));
    EXPECT_EQ(pump.modeErrors, std::vector<std::string>{});
}

TEST_F(ExactPathOnTestnet, TorsOwnStreamsAndARefusedPortLeaveTheModeOn) {
    pump.model.buildExactPath(pump.tor, "CH,NL", 2);
    // A well-formed onion address that no service publishes, and a port no exit of the network
    // accepts.
    auto onion = std::async(std::launch::async, [this] {
        return test::SocksConnection(net.port("CLIENT_SOCKS_PORT"),
                                     "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion", 80, 40000)
            .reply();
    });
    auto refused = std::async(std::launch::async, [this] {
        return test::SocksConnection(net.port("CLIENT_SOCKS_PORT"), net.values.at("CHECK_HOST"), 8080).reply();
    });
    pump.pumpUntil([&] { return refused.wait_for(0s) == std::future_status::ready; }, 30s);
    EXPECT_NE(refused.get(), 0);
    // Three consensus periods of directory fetches.
    pump.pumpFor(30s);
    pump.pumpUntil([&] { return onion.wait_for(0s) == std::future_status::ready; }, 45s);
    EXPECT_NE(onion.get(), 0);

    EXPECT_TRUE(pump.model.exactPathActive());
    EXPECT_EQ(pump.modeErrors, std::vector<std::string>{});
    EXPECT_EQ(resolveWhilePumping(), address("relayNL"));
    EXPECT_EQ(pump.tor("GETCONF __LeaveStreamsUnattached"), "250 __LeaveStreamsUnattached=1\r\n");
}

TEST_F(ExactPathOnTestnet, AStreamWhoseCircuitsKeepClosingEndsTheMode) {
    pump.model.buildExactPath(pump.tor, "SE,DE", 2);
    // The network "breaks": each circuit the planner builds for the stream closes before it is
    // used, and the planner sees only the close.
    const std::string spare = pump.plannerCircuits.at(0);
    pump.filter = [&](const std::string& event) {
        const std::vector<std::string> words = splitWords(event);
        if (words.size() < 4 || words[1] != "CIRC" || words[3] != "BUILT" || words[2] == spare) return true;
        pump.tor("CLOSECIRCUIT " + words[2]);
        return false;
    };
    pump.tor("CLOSECIRCUIT " + spare);
    auto stream = std::async(std::launch::async, [this] {
        return test::SocksConnection(net.port("CLIENT_SOCKS_PORT"), net.values.at("CHECK_HOST"),
                                     net.port("SERVICE_PORT")).reply();
    });
    pump.pumpUntil([&] { return !pump.modeErrors.empty(); }, 60s);
    ASSERT_EQ(pump.modeErrors,
              std::vector<std::string>{"Advanced route stopped; Tor default routing restored. Custom circuit failed "
                                       "repeatedly. Restoring Tor default routing."});
    EXPECT_EQ(pump.plannerCircuits.size(), 4u);  // the spare and three for the stream
    EXPECT_FALSE(pump.model.exactPathActive());
    // Handed back to Tor, the stream goes through default routing.
    pump.filter = nullptr;
    pump.pumpUntil([&] { return stream.wait_for(0s) == std::future_status::ready; }, 30s);
    EXPECT_EQ(stream.get(), 0);
    EXPECT_EQ(pump.tor("GETCONF __LeaveStreamsUnattached EntryNodes ExitNodes"),
              "250-__LeaveStreamsUnattached=0\r\n250-EntryNodes=\r\n250 ExitNodes=\r\n");
}

}  // namespace
}  // namespace ombrix
