// Relay selection for custom circuits: guard, family, subnet, Stable and exit-policy rules as
// tables of cases, and the bandwidth weighting checked statistically.
#include <gtest/gtest.h>

#include <random>

#include <map>
#include <set>

#include "route/country_route.h"
#include "route/microdescriptor.h"
#include "route/route_model_impl.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/error_text.h"

namespace ombrix {
namespace {

using test::fingerprintFor;
using test::FakeRelay;

const char kGuard[] = "Fast Guard Running Stable Valid";
const char kMiddle[] = "Fast Running Valid";
const char kStableMiddle[] = "Fast Running Stable Valid";
// An exit relay can also be drawn as a middle, so cases that draw the middle narrow it by country.
const char kExit[] = "Exit Fast Running Stable Valid";
const char kUnstableExit[] = "Exit Fast Running Valid";
// Opens the IPv4 ports and says nothing of IPv6, so a relay with this line alone is no exit for an
// IPv6 target.
const char kOpenPolicy[] = "p accept 1-65535\n";

std::string guardsReply(const std::vector<std::string>& lines) {
    std::string value;
    for (const std::string& line : lines) value += line + "\n";
    return test::dataReply("entry-guards", value);
}

// A network of synthetic relays behind a scripted control port.
class Network {
public:
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    test::ScriptedTor tor;
    std::map<std::string, std::string> nameOf;  // fingerprint to relay name

    // Loads the relay list and scripts the defaults: bridges off and no guards reported. A relay
    // id missing from the map gets no reply of its own, so the scripted Tor answers 552, whereas
    // empty text gives the key with an empty value.
    Network(const std::vector<FakeRelay>& relays, const std::map<int, std::string>& microdescriptors) {
        model.countryListsFromText(test::networkStatus(relays));  // fresh: selection sends no ns/all
        for (const FakeRelay& r : relays) nameOf[fingerprintFor(r.id)] = r.name;
        tor.replies["GETCONF UseBridges"] = "250 UseBridges=0\r\n";
        tor.replies["GETINFO entry-guards"] = "250-entry-guards=\r\n250 OK\r\n";
        for (const auto& [id, text] : microdescriptors) {
            const std::string key = "md/id/" + fingerprintFor(id);
            tor.replies["GETINFO " + key] = text.empty() ? "250-" + key + "=\r\n250 OK\r\n" : test::dataReply(key, text);
        }
    }

    // Runs one choice and translates the fingerprints into names, in hop order. A fingerprint that
    // is not in the map would come out as an empty name.
    std::vector<std::string> choose(const std::string& target = "") {
        std::vector<std::string> names;
        for (const Relay& r : model.chooseRelays(tor.fn(), target)) names.push_back(nameOf[r.fingerprint]);
        return names;
    }

    std::string failure(const std::string& target = "") {
        return test::errorOf([&] { choose(target); });
    }
};

// One row of the tables below. Because of the written-out constructor, a row has to state each
// value up to the allowed names; only the error may be left out, and an empty one means that a
// path is expected.
struct Case {
    Case(const char* what, std::vector<FakeRelay> relays, std::map<int, std::string> microdescriptors,
         std::vector<std::string> path, int hops, Json route, std::vector<std::string> guardLines, bool guardsFail,
         int pinned, std::string target, std::vector<std::set<std::string>> allowed, std::string error = {})
        : what(what), relays(std::move(relays)), microdescriptors(std::move(microdescriptors)), path(std::move(path)),
          hops(hops), route(std::move(route)), guardLines(std::move(guardLines)), guardsFail(guardsFail),
          pinned(pinned), target(std::move(target)), allowed(std::move(allowed)), error(std::move(error)) {}

    const char* what;
    std::vector<FakeRelay> relays;
    std::map<int, std::string> microdescriptors;  // absent: Tor answers 552; empty text: empty value
    std::vector<std::string> path;                // tokens; fingerprints written as "#<id>"
    int hops = 3;
    Json route = emptyRoute();
    std::vector<std::string> guardLines;  // empty: Tor reports no guards
    bool guardsFail = false;
    // Relay id of the pinned guard; 0 means none, so relay ids in the tables start at 1.
    int pinned = 0;
    std::string target;
    std::vector<std::set<std::string>> allowed;  // names each hop may take
    // When set, runCase expects this exact message and does not look at the allowed names.
    std::string error;
};

// Writes the settings of one case straight into the model before choosing. A new network per case
// keeps cached microdescriptors and scripted replies from reaching the next one.
void runCase(const Case& c) {
    SCOPED_TRACE(c.what);
    Network net(c.relays, c.microdescriptors);
    net.model.hops = c.hops;
    for (const std::string& token : c.path) {
        // A relay token such as "#4" becomes the dollar form with a name, which the loop below
        // reduces to a bare fingerprint. Country tokens pass through unchanged.
        net.model.path.push_back(token[0] == '#' ? "$" + fingerprintFor(std::stoi(token.substr(1))) + "~x" : token);
    }
    for (std::string& token : net.model.path) {
        if (token[0] == '$') token = normalizeFingerprint(token);
    }
    net.model.route = c.route;
    if (c.pinned) net.model.pinnedGuard = fingerprintFor(c.pinned);
    if (!c.guardLines.empty()) net.tor.replies["GETINFO entry-guards"] = guardsReply(c.guardLines);
    if (c.guardsFail) net.tor.replies["GETINFO entry-guards"] = "552 Unrecognized key\r\n";

    if (!c.error.empty()) {
        // The choice is random, so a failure is repeated: the same message has to come whichever
        // relays are drawn.
        for (int run = 0; run < 5; ++run) EXPECT_EQ(net.failure(c.target), c.error);
        return;
    }
    std::vector<std::set<std::string>> seen(c.allowed.size());
    // Enough draws to see each allowed name: with three equally likely relays, the chance of
    // missing one in 40 draws is about 3 in ten million.
    for (int run = 0; run < 40; ++run) {
        const std::vector<std::string> names = net.choose(c.target);
        // A wrong length ends the case here, because the loop below indexes the allowed names by
        // hop.
        ASSERT_EQ(names.size(), c.allowed.size());
        for (std::size_t hop = 0; hop < names.size(); ++hop) {
            EXPECT_TRUE(c.allowed[hop].count(names[hop])) << "hop " << hop + 1 << ": " << names[hop];
            seen[hop].insert(names[hop]);
        }
    }
    // Every allowed relay turns up: the rules exclude no more than they should.
    EXPECT_EQ(seen, c.allowed);
}

// The status word decides whether the guard counts as current: "up" does, "down" does not.
std::string guardLine(int id, const char* status = "up") {
    return "$" + fingerprintFor(id) + "~g" + std::to_string(id) + " " + status + " since 2024";
}

const char kNoGuardEligible[] = "No current guard is eligible. Restore Tor default routing and wait for a usable guard.";
// Hops are counted from 1 in this message, while indexes into the path start at 0.
std::string noRelayFor(int hop) {
    return "No eligible, family-separated relay is available for hop " + std::to_string(hop) + ".";
}

// A pinned guard goes before the guards Tor reports, and a fixed relay token ignores that report.
// If Tor reports no guard as up, or refuses the list, the entry is free. Reported guards that do
// not fit are an error unless entry countries were asked for; then the choice widens to those
// countries, as when gSE is current but DE and FR are wanted.
TEST(RelaySelection, GuardRules) {
    // Three guards in three countries and a single exit: on a two-hop path the last hop is
    // settled, so such a case varies in its entry alone.
    const std::vector<FakeRelay> net = {
        {"gDE", 1, "1.1.0.1", kGuard},       {"gSE", 2, "4.1.0.1", kGuard},  {"gFR", 3, "5.1.0.1", kGuard},
        {"middleCA", 4, "7.1.0.1", kMiddle}, {"exitNL", 5, "2.1.0.1", kExit},
    };
    const std::map<int, std::string> mds = {{1, kOpenPolicy}, {2, kOpenPolicy}, {3, kOpenPolicy},
                                            {4, kOpenPolicy}, {5, kOpenPolicy}};
    // Middles may be any Running/Valid/Fast relay not already used, so they are listed per case.
    const Case cases[] = {
        {"no guards reported: every entry", net, mds, {}, 2, emptyRoute(), {}, false, 0, "",
         {{"gDE", "gSE", "gFR"}, {"exitNL"}}},
        {"current guards restrict the entry", net, mds, {}, 2, emptyRoute(), {guardLine(2), guardLine(3)}, false, 0, "",
         {{"gSE", "gFR"}, {"exitNL"}}},
        {"guards that are down do not count", net, mds, {}, 2, emptyRoute(), {guardLine(2, "down")}, false, 0, "",
         {{"gDE", "gSE", "gFR"}, {"exitNL"}}},
        {"no current guard qualifies and no entry country", net, mds, {}, 2, emptyRoute(), {guardLine(5)}, false, 0, "",
         {}, kNoGuardEligible},
        {"no current guard in the entry countries: all of them", net, mds, {}, 2,
         normalizeCountryRoute(Json{{"entry", {"DE", "FR"}}}), {guardLine(2)}, false, 0, "", {{"gDE", "gFR"}, {"exitNL"}}},
        {"a country token without a current guard", net, mds, {"SE", "NL"}, 2, emptyRoute(), {guardLine(1)}, false, 0,
         "", {{"gSE"}, {"exitNL"}}},
        {"guard list unavailable: no restriction", net, mds, {}, 2, emptyRoute(), {}, true, 0, "",
         {{"gDE", "gSE", "gFR"}, {"exitNL"}}},
        {"pinned guard wins over current guards", net, mds, {}, 3,
         normalizeCountryRoute(Json{{"middle", {"CA", "DE", "SE"}}}), {guardLine(1)}, false, 3, "",
         {{"gFR"}, {"gDE", "gSE", "middleCA"}, {"exitNL"}}},
        {"pinned guard no longer a candidate", net, mds, {}, 2, normalizeCountryRoute(Json{{"entry", {"DE"}}}), {},
         false, 3, "", {},
         "The custom path's entry guard is no longer usable. Build the path again or restore Tor default routing."},
        {"a fixed entry ignores the guard list", net, mds, {"#1", "NL"}, 2, emptyRoute(), {guardLine(2)}, false, 0, "",
         {{"gDE"}, {"exitNL"}}},
        {"a fixed entry without the Guard flag", net, mds, {"#4", "NL"}, 2, emptyRoute(), {}, false, 0, "", {},
         noRelayFor(1)},
    };
    for (const Case& c : cases) runCase(c);
}

// Where the ends are fixed as "#1" and "#4" and the middle is a country, the name left for hop 2
// shows which relay the rule shut out.
TEST(RelaySelection, SeparationRules) {
    const auto md = [](const std::string& extra) { return extra + kOpenPolicy; };
    // Names relay 2 by fingerprint; the nickname beside it must create no relation.
    const std::string family2 = "family $" + fingerprintFor(2) + " someNickname\n";
    const Case cases[] = {
        {"entry declares the middle as family",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "7.1.0.1", kMiddle}, {"m3", 3, "7.2.0.1", kMiddle},
          {"x", 4, "2.1.0.1", kExit}},
         {{1, md(family2)}, {2, md("")}, {3, md("")}, {4, md("")}}, {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false, 0,
         "", {{"g"}, {"m3"}, {"x"}}},
        {"middle declares the entry as family (lower-case, with a name)",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "7.1.0.1", kMiddle}, {"m3", 3, "7.2.0.1", kMiddle},
          {"x", 4, "2.1.0.1", kExit}},
         {{1, md("")}, {2, md("family $" + test::toLower(fingerprintFor(1)) + "=g\n")}, {3, md("")}, {4, md("")}},
         {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false, 0, "", {{"g"}, {"m3"}, {"x"}}},
        {"shared family-ids",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "7.1.0.1", kMiddle}, {"m3", 3, "7.2.0.1", kMiddle},
          {"x", 4, "2.1.0.1", kExit}},
         {{1, md("family-ids ed25519:one ed25519:two\n")}, {2, md("family-ids ed25519:two\n")}, {3, md("")},
          {4, md("family-ids ed25519:three\n")}},
         {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false, 0, "", {{"g"}, {"m3"}, {"x"}}},
        {"family by nickname only is no relation",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "7.1.0.1", kMiddle}, {"x", 4, "2.1.0.1", kExit}},
         {{1, md("family m2 x\n")}, {2, md("")}, {4, md("")}}, {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false, 0, "",
         {{"g"}, {"m2"}, {"x"}}},
        {"only candidate in the family",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "7.1.0.1", kMiddle}, {"x", 4, "2.1.0.1", kExit}},
         {{1, md(family2)}, {2, md("")}, {4, md("")}}, {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false, 0, "", {},
         noRelayFor(2)},
        {"same IPv4 /16 is excluded",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "1.1.200.9", kMiddle}, {"m3", 3, "1.2.0.1", kMiddle},
          {"x", 4, "2.1.0.1", kExit}},
         {{1, md("")}, {2, md("")}, {3, md("")}, {4, md("")}}, {"#1", "DE", "#4"}, 3, emptyRoute(), {}, false, 0, "",
         {{"g"}, {"m3"}, {"x"}}},
        {"same IPv6 /32 is excluded",
         {{"g", 1, "1.1.0.1", kGuard, -1, "[2001:db8:1::1]:9001"},
          {"m2", 2, "7.1.0.1", kMiddle, -1, "[2001:db8:ffff::2]:9001"},
          {"m3", 3, "7.2.0.1", kMiddle, -1, "[2001:db9::3]:9001"},
          {"x", 4, "2.1.0.1", kExit}},
         {{1, md("")}, {2, md("")}, {3, md("")}, {4, md("")}}, {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false, 0, "",
         {{"g"}, {"m3"}, {"x"}}},
        {"two fixed relays in one /16",
         {{"g", 1, "1.1.0.1", kGuard}, {"m2", 2, "1.1.0.2", kMiddle}, {"x", 4, "2.1.0.1", kExit}},
         {{1, md("")}, {2, md("")}, {4, md("")}}, {"#1", "#2", "#4"}, 3, emptyRoute(), {}, false, 0, "", {},
         noRelayFor(2)},
        {"a relay is never used twice",
         {{"gx", 2, "4.1.0.1", "Exit Fast Guard Running Stable Valid"}, {"m", 3, "7.1.0.1", kMiddle}},
         {{2, md("")}, {3, md("")}}, {"#2", "#3", "#2"}, 3, emptyRoute(), {}, false, 0, "", {}, noRelayFor(3)},
        {"a middle country token restricts the hop",
         {{"g", 1, "1.1.0.1", kGuard}, {"mCA", 2, "7.1.0.1", kMiddle}, {"mCH", 3, "6.1.0.1", kMiddle},
          {"x", 4, "2.1.0.1", kExit}},
         {{1, md("")}, {2, md("")}, {3, md("")}, {4, md("")}}, {"#1", "CH", "#4"}, 3, emptyRoute(), {}, false, 0, "",
         {{"g"}, {"mCH"}, {"x"}}},
        {"route countries apply to hops without a token",
         {{"g", 1, "1.1.0.1", kGuard}, {"mCA", 2, "7.1.0.1", kMiddle}, {"mCH", 3, "6.1.0.1", kMiddle},
          {"x", 4, "2.1.0.1", kExit}, {"y", 5, "3.1.0.1", kExit}},
         {{1, md("")}, {2, md("")}, {3, md("")}, {4, md("")}, {5, md("")}}, {}, 3,
         normalizeCountryRoute(Json{{"middle", {"CA"}}, {"exit", {"US"}}}), {}, false, 0, "", {{"g"}, {"mCA"}, {"y"}}},
    };
    for (const Case& c : cases) runCase(c);
}

// Two filters come on top of the flags: the exit's policy has to allow the target port, and some
// ports need Stable along the whole path. Ports 22 and 80 show the difference: at 22 mFast and
// xUnstable drop out, at 80 both return.
TEST(RelaySelection, StableAndExitPolicyRules) {
    const std::vector<FakeRelay> net = {
        {"g", 1, "1.1.0.1", kGuard},         {"mStable", 2, "7.1.0.1", kStableMiddle},
        {"mFast", 3, "7.2.0.1", kMiddle},    {"x80", 4, "2.1.0.1", kExit},
        {"xUnstable", 5, "2.2.0.1", kUnstableExit}, {"xRejectAll", 6, "2.3.0.1", kExit},
        {"xBroken", 7, "2.4.0.1", kExit},    {"xBroken2", 8, "2.5.0.1", kExit},
        {"xV6", 9, "2.6.0.1", kExit},
    };
    // Relays 7 and 8 have malformed lists, one starting at port 0 and one with a reversed range.
    // They drop out even where part of the list would match, such as 443 in "443,80-70". Relay 9
    // is the one with an IPv6 policy.
    const std::map<int, std::string> mds = {
        {1, kOpenPolicy},
        {2, kOpenPolicy},
        {3, kOpenPolicy},
        {4, "p accept 80,443\n"},
        {5, "p accept 22,80,443\n"},
        {6, "p reject 1-65535\n"},
        {7, "p accept 0-80\n"},
        {8, "p accept 443,80-70\n"},
        {9, "p reject 25\np6 accept 1-65535\n"},
    };
    // For port 8080 the accept lists of x80 and xUnstable do not match, but xV6 stays because its
    // reject list names another port. For an IPv6 target the p6 line decides, and a relay without
    // one is refused. A fixed exit gets no exemption: the choice fails instead of taking another
    // exit.
    const Case table[] = {
        {"port 443: accept lists and rejects", net, mds, {"#1", "CA", "NL"}, 3, emptyRoute(), {}, false, 0,
         "example.com:443", {{"g"}, {"mStable", "mFast"}, {"x80", "xUnstable", "xV6"}}},
        {"port 8080", net, mds, {"#1", "CA", "NL"}, 3, emptyRoute(), {}, false, 0, "example.com:8080",
         {{"g"}, {"mStable", "mFast"}, {"xV6"}}},
        {"no port: all but reject 1-65535 and malformed lists", net, mds, {"#1", "CA", "NL"}, 3, emptyRoute(),
         {}, false, 0, "", {{"g"}, {"mStable", "mFast"}, {"x80", "xUnstable", "xV6"}}},
        {"IPv6 target needs a p6 line", net, mds, {"#1", "CA", "NL"}, 3, emptyRoute(), {}, false, 0,
         "[2001:db8::5]:443", {{"g"}, {"mStable", "mFast"}, {"xV6"}}},
        {"port 22 needs Stable on every hop", net, mds, {"#1", "CA", "NL"}, 3, emptyRoute(), {}, false, 0,
         "example.com:22", {{"g"}, {"mStable"}, {"xV6"}}},
        {"port 80 does not", net, mds, {"#1", "CA", "NL"}, 3, emptyRoute(), {}, false, 0, "example.com:80",
         {{"g"}, {"mStable", "mFast"}, {"x80", "xUnstable", "xV6"}}},
        {"a fixed exit whose policy refuses the port", net, mds, {"#1", "CA", "#4"}, 3, emptyRoute(), {}, false,
         0, "example.com:8080", {}, noRelayFor(3)},
    };
    for (const Case& c : table) runCase(c);
}

// What a lacking microdescriptor means depends on the token. A country hop can pass over the relay
// and draw another, but a fixed hop has no substitute, so its error reaches the caller.
TEST(RelaySelection, MissingMicrodescriptors) {
    const std::vector<FakeRelay> net = {
        {"g", 1, "1.1.0.1", kGuard}, {"mNoMd", 2, "7.1.0.1", kMiddle}, {"mEmptyMd", 3, "7.2.0.1", kMiddle},
        {"m", 4, "7.3.0.1", kMiddle}, {"x", 5, "2.1.0.1", kExit},
    };
    // Id 2 is left out, so Tor answers 552 for it; id 3 has empty text, so the key comes back
    // without a value. Both relays have the flags for a middle, so the microdescriptor alone rules
    // them out.
    const std::map<int, std::string> mds = {{1, kOpenPolicy}, {3, ""}, {4, kOpenPolicy}, {5, kOpenPolicy}};
    const Case cases[] = {
        {"country hop skips relays Tor has no microdescriptor for", net, mds, {"#1", "CA", "#5"}, 3, emptyRoute(), {},
         false, 0, "", {{"g"}, {"m"}, {"x"}}},
        {"fixed hop: Tor's 552 propagates", net, mds, {"#1", "#2", "#5"}, 3, emptyRoute(), {}, false, 0, "", {},
         "552 Unrecognized key \"GETINFO md/id/" + fingerprintFor(2) + "\"\r\n"},
        {"fixed hop: an empty microdescriptor propagates", net, mds, {"#1", "#3", "#5"}, 3, emptyRoute(), {}, false, 0,
         "", {}, "Tor has no microdescriptor for relay " + fingerprintFor(3).substr(0, 12) + "."},
    };
    for (const Case& c : cases) runCase(c);
}

// Scripted replies, cached microdescriptors and the log of sent commands carry over from one step
// to the next, so the order of the steps matters.
TEST(RelaySelection, CommandsAndErrorsOutsideTheDraw) {
    Network net({{"g", 1, "1.1.0.1", kGuard}, {"m", 2, "7.1.0.1", kMiddle}, {"x", 3, "2.1.0.1", kExit}},
                {{1, kOpenPolicy}, {2, kOpenPolicy}, {3, kOpenPolicy}});
    net.model.route = normalizeCountryRoute(Json{{"middle", {"CA"}}});  // else the exit could be drawn as middle
    // Bridges: nothing else is asked.
    net.tor.replies["GETCONF UseBridges"] = "250 UseBridges=1\r\n";
    EXPECT_EQ(net.failure(),
              "Exact custom circuits require a public consensus guard. Use Tor default routing while bridge connections "
              "are enabled.");
    // The bridge check has to come before the other questions; comparing the whole log shows that
    // the choice stopped right there.
    EXPECT_EQ(net.tor.sent, std::vector<std::string>{"GETCONF UseBridges"});

    // The usual conversation; microdescriptors are fetched once per consensus.
    net.tor.replies["GETCONF UseBridges"] = "250 UseBridges=0\r\n";
    net.tor.sent.clear();
    // With the middle held to CA there is one candidate per hop, so the random draw has a single
    // outcome.
    EXPECT_EQ(net.choose(), (std::vector<std::string>{"g", "m", "x"}));
    EXPECT_EQ(net.tor.count("GETCONF UseBridges"), 1);
    EXPECT_EQ(net.tor.count("GETINFO entry-guards"), 1);
    EXPECT_EQ(net.tor.countPrefix("GETINFO md/id/"), 3);
    // The constructor loaded the list from text and it is still fresh, so no request for it is
    // sent.
    EXPECT_EQ(net.tor.count("GETINFO ns/all"), 0);
    net.choose();
    // The log was not cleared, so an unchanged total of 3 means the second choice took its
    // microdescriptors from the cache.
    EXPECT_EQ(net.tor.countPrefix("GETINFO md/id/"), 3);

    // A broken connection during a draw ends the whole choice, even in a country hop.
    net.model.microdescriptors.erase(fingerprintFor(2));
    // This text has no reply code, unlike the 552 that lets a country hop move on to another
    // relay. Skipping the relay would turn a lost connection into a misleading message about hop
    // 2.
    net.tor.replies["GETINFO md/id/" + fingerprintFor(2)] = "Tor control command timed out";
    EXPECT_EQ(net.failure(), "Tor control command timed out");

    // A stale list is fetched again before the choice.
    net.model.relaysLoadedAt -= std::chrono::seconds(300);
    net.tor.replies["GETINFO ns/all"] = "551 Internal error\r\n";
    EXPECT_EQ(net.failure(), "551 Internal error\r\n");
}

TEST(RelaySelection, BandwidthWeighting) {
    // Entry and middle fixed; four German exits with bandwidths 1000 to 4000 should be drawn
    // 10, 20, 30 and 40 percent of the time.
    std::vector<FakeRelay> relays = {{"g", 1, "1.1.0.1", kGuard}, {"m", 2, "7.1.0.1", kMiddle}};
    std::map<int, std::string> mds = {{1, kOpenPolicy}, {2, kOpenPolicy}};
    for (int i = 0; i < 4; ++i) {
        relays.push_back({"x" + std::to_string(i), 10 + i, "1." + std::to_string(10 + i) + ".0.1", kExit, 1000 * (i + 1)});
        mds[10 + i] = kOpenPolicy;
    }
    Network net(relays, mds);
    // The entry is in DE too but lacks the Exit flag, so the last hop is drawn from the four
    // exits.
    net.model.path = {fingerprintFor(1), fingerprintFor(2), "DE"};
    // A seeded source: the same draws every run, so the bound below never fails by chance.
    std::mt19937 seeded(20261216);
    // The lambda holds a reference, so the generator has to exist for as long as the model draws
    // from it.
    net.model.drawSource = [&seeded] { return static_cast<std::uint32_t>(seeded()); };
    std::map<std::string, int> counts;
    const int draws = 4000;
    for (int i = 0; i < draws; ++i) ++counts[net.choose()[2]];
    double chiSquare = 0;
    for (int i = 0; i < 4; ++i) {
        // Shares follow the bandwidths 1:2:3:4, so 4000 draws should give 400, 800, 1200 and 1600.
        const double expected = draws * (i + 1) / 10.0;
        // An exit that was not drawn at all reads as 0, because indexing the map creates the
        // entry.
        const double observed = counts["x" + std::to_string(i)];
        // Weighs the squared deviation by the expected count: 430 draws of x0 against 400 add 900
        // / 400 = 2.25.
        chiSquare += (observed - expected) * (observed - expected) / expected;
    }
    // Three degrees of freedom: a fair draw exceeds 16.27 once in a thousand seeds.
    EXPECT_LT(chiSquare, 16.27) << counts["x0"] << " " << counts["x1"] << " " << counts["x2"] << " " << counts["x3"];
}

TEST(RelaySelectionHelpers, ExitPolicyAllows) {
    struct Case {
        const char* kind;
        const char* ports;
        int port;
        bool ipv6;
        bool allowed;
    };
    // Port 0 as the question stands for no particular port: a well-formed accept list then passes,
    // and a reject list passes unless it covers 1-65535. A malformed item spoils the whole list,
    // as in "443,80-70" for port 443; port 0 in a list, ports above 65535, reversed ranges and
    // empty items count as malformed. Both ends of a range belong to it.
    const Case cases[] = {
        {"accept", "80,443", 443, false, true},      {"accept", "80,443", 8080, false, false},
        {"accept", "1000-2000", 1000, false, true},  {"accept", "1000-2000", 2000, false, true},
        {"accept", "1000-2000", 2001, false, false}, {"reject", "25,119", 25, false, false},
        {"reject", "25,119", 80, false, true},       {"reject", "1-65535", 0, false, false},
        {"reject", "1-65534", 0, false, true},       {"accept", "80", 0, false, true},
        {"accept", "0-80", 0, false, false},         {"accept", "80-70", 75, false, false},
        {"accept", "443,80-70", 443, false, false},  {"accept", "1-65536", 80, false, false},
        {"accept", "80,,443", 80, false, false},     {"accept", " 80 , 443 ", 443, false, true},
        {"accept", "80-", 80, false, true},          {"accept", "-80", 80, false, false},
        {"", "80", 80, false, false},                {"accept", "", 80, false, false},
        {"accept", "80", 80, true, false},           // no p6 line
    };
    for (const Case& c : cases) {
        MicroDescriptor md;
        md.policyKind = c.kind;
        md.policyPorts = c.ports;
        // The IPv6 fields stay empty in these rows, so an IPv6 question is refused even for a port
        // that the IPv4 list accepts.
        EXPECT_EQ(exitPolicyAllows(md, c.port, c.ipv6), c.allowed) << c.kind << " " << c.ports << " " << c.port;
    }
    MicroDescriptor v6;
    v6.policy6Kind = "accept";
    v6.policy6Ports = "443";
    EXPECT_TRUE(exitPolicyAllows(v6, 443, true));
    EXPECT_FALSE(exitPolicyAllows(v6, 443, false));
}

TEST(RelaySelectionHelpers, MicrodescriptorLines) {
    const std::string fp = fingerprintFor(7);
    // The key block is passed over. A later p line replaces an earlier one, so "accept 80,443"
    // wins over "reject 25", and the two unfit p lines after it must leave that result alone.
    const MicroDescriptor md = parseMicroDescriptor(
        "onion-key\n-----BEGIN RSA PUBLIC KEY-----\nabc\n-----END RSA PUBLIC KEY-----\n"
        "family $" + fp + " nickname $" + fingerprintFor(8) + "~name " + test::toLower(fingerprintFor(9)) + "\n"
        "family-ids ed25519:AbC rsa1024:xyz\n"
        "p reject 25\n"
        "p accept 80,443\n"
        "p accept 1 2\n"  // four words: ignored
        "p allow 22\n"    // unknown kind: ignored
        "p6 accept 443\n");
    // The dollar sign, the attached name and lower case disappear, so the three spellings become
    // comparable; the plain nickname is dropped.
    EXPECT_EQ(md.family, (std::set<std::string>{fp, fingerprintFor(8), fingerprintFor(9)}));
    // Family ids keep their case, unlike fingerprints.
    EXPECT_EQ(md.familyIds, (std::set<std::string>{"ed25519:AbC", "rsa1024:xyz"}));
    EXPECT_EQ(md.policyKind, "accept");
    EXPECT_EQ(md.policyPorts, "80,443");
    EXPECT_EQ(md.policy6Kind, "accept");
    EXPECT_EQ(md.policy6Ports, "443");
}

// normalizeFingerprint gives 40 upper-case hex digits, or an empty string for input that is no
// fingerprint, so callers have to check for the empty result.
TEST(RelaySelectionHelpers, FingerprintsAndCountryCodes) {
    const std::string fp = fingerprintFor(3);
    EXPECT_EQ(normalizeFingerprint("$" + fp + "=name"), fp);
    EXPECT_EQ(normalizeFingerprint("$" + test::toLower(fp) + "~name"), fp);
    EXPECT_EQ(normalizeFingerprint(test::toLower(fp)), fp);
    // One digit short, one too many, a letter outside hex and a second dollar sign are refused,
    // not repaired.
    EXPECT_EQ(normalizeFingerprint(fp.substr(1)), "");
    EXPECT_EQ(normalizeFingerprint(fp + "0"), "");
    EXPECT_EQ(normalizeFingerprint("G" + fp.substr(1)), "");
    EXPECT_EQ(normalizeFingerprint("$$" + fp), "");
    EXPECT_TRUE(isCountryCode("DE"));
    EXPECT_FALSE(isCountryCode("de"));
    EXPECT_FALSE(isCountryCode("D1"));
    EXPECT_FALSE(isCountryCode("DEU"));
    EXPECT_FALSE(isCountryCode("??"));
}

}  // namespace
}  // namespace ombrix
