// The route planner on the private Tor network, whose relays lie in known synthetic countries:
// the country lists of its consensus, a country route that moves the client's exits, and the
// reset to Tor's defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "route/route_model.h"
#include "route/tests/tor_circuits.h"
#include "route/text_helpers.h"
#include "tests/support/socks_probe.h"
#include "tests/support/testnet_env.h"
#include "torctl/control_client.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

// Each test talks to the running client Tor over its own control connection. That Tor outlives the
// test, so any option a test sets must be undone at the end.
class TestnetRoute : public ::testing::Test {
protected:
    test::TestnetEnv net = test::readTestnetEnv();
    ControlClient client;
    // Waits up to 15 seconds for a reply. It uses the fixture's client, so it works only after
    // SetUp has connected and authenticated.
    CommandFn tor = [this](const std::string& line) { return client.sendCommand(line, 15000); };

    void SetUp() override {
        client.connect(net.port("CLIENT_CONTROL_PORT"), 3000);
        client.authenticateSafeCookie((net.dir / "client" / "control_auth_cookie").wstring());
    }
    // GoogleTest calls this even when SetUp threw, hence the check for a connection. RESETCONF
    // without values returns the options to their defaults, so a test that stopped halfway does
    // not leave its route to the next one.
    void TearDown() override {
        if (client.isConnected()) tor("RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes");
    }
};

TEST_F(TestnetRoute, CountryListsNameTheNetworksCountries) {
    ASSERT_FALSE(net.relays.empty());
    std::set<std::string> entry, middle, exit;
    for (const test::TestnetRelay& r : net.relays) {
        // Every relay can serve as a middle whatever its role, so only the entry and exit lists
        // depend on the role.
        middle.insert(r.country);
        if (r.role == "guard") entry.insert(r.country);
        if (r.role == "exit") exit.insert(r.country);
    }
    // A std::set is sorted and free of duplicates, so the arrays compare equal only if the
    // planner's lists are too.
    const auto array = [](const std::set<std::string>& s) { return Json(std::vector<std::string>(s.begin(), s.end())); };
    const Json expected = {{"entry", array(entry)}, {"middle", array(middle)}, {"exit", array(exit)}};

    RouteModel model((net.dir / "geoip").wstring());
    for (const test::TestnetRelay& r : net.relays) EXPECT_EQ(model.countryOf(r.address), r.country) << r.name;

    // A young network may still be voting flags in; a new consensus comes every 10 s.
    Json lists;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        lists = model.countryLists(tor, true);
        if (lists == expected) break;
        std::this_thread::sleep_for(2s);
    }
    // Repeated after the loop, so that a timeout fails and shows the last lists seen.
    EXPECT_EQ(lists, expected);
    std::printf("country lists of the private network: %s\n", lists.dump().c_str());
}

TEST_F(TestnetRoute, CountryRouteMovesTheExitAndResetRestoresDefaults) {
    RouteModel model((net.dir / "geoip").wstring());
    std::map<std::string, const test::TestnetRelay*> exitByCountry;
    for (const test::TestnetRelay& r : net.relays) {
        // Keeps one exit for each country, and the checks below expect exactly that relay. The
        // pointers refer to net.relays, which must not change during the test.
        if (r.role == "exit") exitByCountry[r.country] = &r;
    }
    // With a single exit country, a route that had no effect would pass unnoticed.
    ASSERT_GE(exitByCountry.size(), 2u);

    for (const auto& [country, relay] : exitByCountry) {
        SCOPED_TRACE(country);
        unsigned long lastBefore = 0;
        // Tor numbers its circuits upwards, so a higher id than this one marks a circuit started
        // after the route was applied.
        for (const test::TorCircuit& c : test::circuitStatus(tor)) lastBefore = std::max(lastBefore, c.id);

        model.applyCountryRoute(tor, Json{{"exit", {toUpperAscii(country)}}});
        // The exit that resolves a name through the client is the route's.
        const std::string resolved = test::socksResolve(net.port("CLIENT_SOCKS_PORT"), net.values.at("CHECK_HOST"));
        EXPECT_EQ(resolved, relay->address);

        // Every general circuit Tor built after the change ends at that exit.
        int newCircuits = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             newCircuits == 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
            for (const test::TorCircuit& c : test::circuitStatus(tor)) {
                // The path of an unfinished circuit does not yet end at its exit, and circuits for
                // other purposes need not follow the exit countries.
                if (c.id <= lastBefore || c.status != "BUILT" || c.purpose != "GENERAL") continue;
                ++newCircuits;
                EXPECT_EQ(c.path.back(), relay->fingerprint) << "circuit " << c.id;
            }
        }
        EXPECT_GT(newCircuits, 0);
        std::printf("exit %s: name resolved by %s; %d new general circuits, all ending at %s\n", country.c_str(),
                    resolved.c_str(), newCircuits, relay->name.c_str());
    }

    model.restoreDefaultRouting(tor);
    // Tor answers several keys with "250-" lines and a last "250 " line.
    // __LeaveStreamsUnattached=0 means that Tor attaches streams to circuits itself again.
    EXPECT_EQ(tor("GETCONF EntryNodes MiddleNodes ExitNodes StrictNodes __LeaveStreamsUnattached"),
              "250-EntryNodes=\r\n250-MiddleNodes=\r\n250-ExitNodes=\r\n250-StrictNodes=0\r\n"
              "250 __LeaveStreamsUnattached=0\r\n");
}

}  // namespace
}  // namespace ombrix
