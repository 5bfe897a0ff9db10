// The route planner against Debian's tor on loopback with the network off: GeoIP answers, the
// exact configuration commands and Tor's own refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "route/consensus_parser.h"
#include "route/country_route.h"
#include "route/route_model_impl.h"
#include "route/text_helpers.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "torctl/control_client.h"

namespace ombrix {
namespace {

const wchar_t kGeoIpPath[] = L"Z:\\usr\\share\\tor\\geoip";
// The replies list the keys in this order, and the expected texts below depend on it.
const char kKeys[] = "GETCONF EntryNodes MiddleNodes ExitNodes StrictNodes __LeaveStreamsUnattached";

class OfflineTor : public ::testing::Test {
protected:
    ControlClient client;
    CommandFn tor = [this](const std::string& line) { return client.sendCommand(line, 15000); };

    void SetUp() override {
        // The tests talk to a tor that keeps its configuration between connections, so each one
        // starts by clearing the node lists and the bridge settings an earlier test may have left.
        client.connect(test::offlineTorControlPort(), 3000);
        client.authenticateSafeCookie((test::offlineTorDir() / "data" / "control_auth_cookie").wstring());
        tor("RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes UseBridges Bridge");
    }
    void TearDown() override {
        // This also runs when SetUp failed, possibly before there was a connection to send on.
        if (client.isConnected()) tor("RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes UseBridges Bridge");
    }
};

// Evenly spread rows of the table, and for each the addresses at and around its edges.
std::vector<std::uint32_t> probeAddresses(const std::vector<GeoRange>& table, int rows) {
    std::set<std::uint32_t> addresses;  // once each: a repeated key would repeat Tor's answer
    for (int i = 0; i < rows; ++i) {
        // Multiplying before dividing spreads the picks over the whole table: with 1000 ranges and
        // 80 rows, i = 1 takes index 12 and i = 79 takes index 987. The table must not be empty,
        // which the caller asserts first.
        const GeoRange& row = table[table.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(rows)];
        addresses.insert(row.first);
        addresses.insert(row.last);
        if (row.first > 0) addresses.insert(row.first - 1);
        if (row.last < 0xFFFFFFFFu) addresses.insert(row.last + 1);
        // Half the width is added to the start because the sum of both ends could overflow 32
        // bits.
        addresses.insert(row.first + (row.last - row.first) / 2);
    }
    addresses.insert(0);
    addresses.insert(0xFFFFFFFFu);
    // The spread above can stop short of the last range, so its end is added by hand.
    addresses.insert(table.back().last);
    return {addresses.begin(), addresses.end()};
}

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

TEST_F(OfflineTor, CountryOfAgreesWithTor) {
    RouteModel model(kGeoIpPath);
    const std::vector<GeoRange> table = loadGeoIpTable(kGeoIpPath);
    ASSERT_FALSE(table.empty());
    const std::vector<std::uint32_t> addresses = probeAddresses(table, 80);
    // 80 rows give at most 403 addresses, five for each row and three extra; shared edges merge in
    // the set, so the bound is lower.
    ASSERT_GE(addresses.size(), 300u);

    int compared = 0;
    int known = 0;
    // Up to 40 addresses share one command, and the last batch may be shorter: 403 addresses would
    // take eleven commands, the last with three.
    for (std::size_t start = 0; start < addresses.size(); start += 40) {
        std::string command = "GETINFO";
        const std::size_t end = std::min(addresses.size(), start + 40);
        for (std::size_t i = start; i < end; ++i) command += " ip-to-country/" + dotted(addresses[i]);
        const std::string reply = tor(command);
        for (std::size_t i = start; i < end; ++i) {
            const std::string ip = dotted(addresses[i]);
            const std::string torCountry = toUpperAscii(okReplyValue(reply, "ip-to-country/" + ip));
            ASSERT_EQ(torCountry.size(), 2u) << ip << "\n" << reply;
            EXPECT_EQ(model.countryOf(ip), torCountry) << ip;
            ++compared;
            known += torCountry != "??";
        }
    }
    // Shows that the batches covered the address list without a gap or an overlap.
    EXPECT_EQ(compared, static_cast<int>(addresses.size()));
    EXPECT_GT(known, compared / 2);  // mostly real countries, not only gaps
    std::printf("countryOf agreed with tor on %d addresses (%d in a country, %d unknown)\n", compared, known,
                compared - known);
}

TEST_F(OfflineTor, CountryRouteCommandsAsTorReadsThem) {
    RouteModel model(kGeoIpPath);
    // Codes are accepted in any case and sent in upper case; "nl" and "NL" merge into one entry,
    // and the order of first mention is kept.
    model.applyCountryRoute(tor, Json{{"entry", {"se"}}, {"middle", {"CH", "fr"}}, {"exit", {"nl", "NL", "de"}}});
    EXPECT_EQ(tor(kKeys),
              "250-EntryNodes={SE}\r\n250-MiddleNodes={CH},{FR}\r\n250-ExitNodes={NL},{DE}\r\n250-StrictNodes=1\r\n"
              "250 __LeaveStreamsUnattached=0\r\n");

    model.applyCountryRoute(tor, Json{{"exit", {"US"}}});  // lists left out are cleared
    EXPECT_EQ(tor(kKeys),
              "250-EntryNodes=\r\n250-MiddleNodes=\r\n250-ExitNodes={US}\r\n250-StrictNodes=1\r\n"
              "250 __LeaveStreamsUnattached=0\r\n");

    // Switched on by hand so that the restore has something to undo: it must turn this option off
    // as well as clear the lists and StrictNodes.
    tor("SETCONF __LeaveStreamsUnattached=1");
    model.restoreDefaultRouting(tor);
    EXPECT_EQ(tor(kKeys),
              "250-EntryNodes=\r\n250-MiddleNodes=\r\n250-ExitNodes=\r\n250-StrictNodes=0\r\n"
              "250 __LeaveStreamsUnattached=0\r\n");
}

TEST_F(OfflineTor, RefusedRouteKeepsThePreviousOne) {
    // The Impl is used directly because the test reads the stored route and sets off relay
    // selection itself.
    RouteModel::Impl model(kGeoIpPath);
    model.applyCountryRoute(tor, Json{{"exit", {"DE"}}});
    // Tor refuses entry nodes while bridges are on.
    tor("SETCONF UseBridges=1 Bridge=\"127.0.0.1:1\"");
    // The new route asks for entry nodes, which conflicts with the bridge just configured, so the
    // command fails and its error text is kept.
    const std::string refusal = test::errorOf([&] { model.applyCountryRoute(tor, Json{{"entry", {"NL"}}}); });
    // The length is asserted first because back() on an empty string is undefined.
    ASSERT_GE(refusal.size(), 5u) << "Tor accepted EntryNodes with bridges";
    EXPECT_EQ(refusal.substr(0, 3), "513") << refusal;
    EXPECT_NE(refusal.back(), '\n') << "shown without its line break";
    // The stored route must still be the German exit, in its normalized form, and not the refused
    // entry list.
    EXPECT_EQ(model.route, normalizeCountryRoute(Json{{"exit", {"DE"}}}));
    EXPECT_TRUE(client.isConnected());  // an error reply leaves the connection open

    // Custom circuits refuse bridges after asking Tor, and ask nothing more.
    EXPECT_EQ(test::errorOf([&] { model.chooseRelays(tor, ""); }),
              "Exact custom circuits require a public consensus guard. Use Tor default routing while bridge "
              "connections are enabled.");
}

TEST_F(OfflineTor, NoConsensusYet) {
    RouteModel::Impl model(kGeoIpPath);
    // With the network off this tor has no relay list to offer, so the call must fail with a
    // readable message and leave no relays behind.
    EXPECT_EQ(test::errorOf([&] { model.countryLists(tor, true); }),
              "Tor has no usable consensus yet. Wait for bootstrap to finish.");
    EXPECT_TRUE(model.relays.empty());
}

TEST_F(OfflineTor, MissingMicrodescriptorsFromTor) {
    // Relays from the cached real consensus; this tor has none of their microdescriptors and
    // answers 552 for each.
    RouteModel::Impl model(kGeoIpPath);
    // The saved document goes straight to the parser, which gives the model relays that this tor
    // knows nothing about.
    std::ifstream in(test::testSourceDir() / "tests" / "data" / "nsall-2022-11-19.txt", std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    model.countryListsFromText(body.str());
    const Relay* guard = nullptr;
    for (const Relay& r : model.relays) {
        // Position 0 of a three-hop path, so the relay found can serve as the entry.
        if (r.eligibleAt(0, 3)) {
            guard = &r;
            break;
        }
    }
    ASSERT_NE(guard, nullptr);

    // A hop named by fingerprint leaves no other relay to try, so Tor's refusal for that relay
    // reaches the caller, without its line break. The pointer leads into model.relays and holds
    // only while that vector is not refilled.
    model.path = {guard->fingerprint, "DE", "NL"};
    EXPECT_EQ(test::errorOf([&] { model.chooseRelays(tor, ""); }),
              "552 Unrecognized key \"md/id/" + guard->fingerprint + "\"");

    // With a country there are other candidates, so a missing microdescriptor only rules out one
    // relay. Once none is left, the error names the hop, counted from 1.
    model.path = {guard->country, "DE", "NL"};  // a country hop skips them all instead
    EXPECT_EQ(test::errorOf([&] { model.chooseRelays(tor, ""); }),
              "No eligible, family-separated relay is available for hop 1.");
    EXPECT_TRUE(client.isConnected());
}

}  // namespace
}  // namespace ombrix
