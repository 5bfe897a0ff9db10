// Exact custom paths without a window or a socket: the path text's rules, the build with its
// roll-back, and the state machine over CIRC and STREAM events as tables of event lines and the
// commands each one sends.
#include <gtest/gtest.h>

#include <map>

#include "route/country_route.h"
#include "route/exact_path.h"
#include "route/route_model_impl.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/error_text.h"

namespace ombrix {
namespace {

using test::fingerprintFor;

const char kGuard[] = "Fast Guard Running Stable Valid";
const char kMiddle[] = "Fast Running Valid";
const char kExit[] = "Exit Fast Running Stable Valid";

const char kBadHop[] = "Each hop must be a two-letter country code or a 40-digit relay fingerprint.";
const char kRepeated[] = "A custom path cannot repeat a relay.";
const char kBadLength[] = "Circuit length must be between 2 and 7 hops.";
std::string countMessage(int hops) {
    return "The exact path must contain " + std::to_string(hops) + " comma-separated countries or relay fingerprints.";
}

TEST(ExactPathText, TokensAndRefusals) {
    const std::string fp1 = fingerprintFor(1);
    const std::string fp2 = fingerprintFor(2);
    struct Case {
        std::string text;
        int hops;
        std::vector<std::string> tokens;
        std::string error;
    };
    const Case cases[] = {
        {"de, $" + test::toLower(fp1) + "~name", 2, {"DE", fp1}, ""},
        {"  DE , NL ,US ", 3, {"DE", "NL", "US"}, ""},
        {"DE,DE", 2, {"DE", "DE"}, ""},
        {fp1 + "=x," + fp2 + ",SE,FR,CH,AT,BE", 7, {fp1, fp2, "SE", "FR", "CH", "AT", "BE"}, ""},
        {"", 4, {}, ""},
        {"   ", 3, {}, ""},
        {"DE,NL", 1, {}, kBadLength},
        {"DE,NL", 8, {}, kBadLength},
        {"", 0, {}, kBadLength},
        {"DE,NL,", 2, {}, countMessage(2)},
        {"DE,NL", 3, {}, countMessage(3)},
        {"DE,,NL", 3, {}, kBadHop},
        {"DE,NLX,US", 3, {}, kBadHop},
        {"D1,NL", 2, {}, kBadHop},
        {"$" + fp1 + ",NL,$" + test::toLower(fp1), 3, {}, kRepeated},
        {fp1.substr(1) + ",NL", 2, {}, kBadHop},
        // Control characters are refused wherever they stand, also where trimming would drop them.
        {"DE,\nNL", 2, {}, kBadHop},
        {"DE,NL\r\n", 2, {}, kBadHop},
        {"\tDE,NL", 2, {}, kBadHop},
        {"DE,N\x01L", 2, {}, kBadHop},
        {std::string("DE,NL\0", 6), 2, {}, kBadHop},
        {"DE,NL\x7f", 2, {}, kBadHop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.hops));
        std::vector<std::string> tokens;
        EXPECT_EQ(test::errorOf([&] { tokens = parseExactPath(c.text, c.hops); }), c.error);
        EXPECT_EQ(tokens, c.tokens);
    }
}

// A network of four relays behind a scripted control port that builds circuits 1, 2, 3, ...
class ExactPathNet : public ::testing::Test {
protected:
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    test::ScriptedTor tor;
    int nextCircuit = 1;
    // Path of the fixed relays 1 (guard), 2 (middle), 3 (exit accepting 80 and 443).
    const std::string path = "$" + fingerprintFor(1) + ",$" + fingerprintFor(2) + ",$" + fingerprintFor(3);
    const std::string extendLine = "EXTENDCIRCUIT 0 " + path + " purpose=controller";

    void SetUp() override {
        model.countryListsFromText(test::networkStatus({{"g", 1, "1.1.0.1", kGuard},
                                                        {"m", 2, "7.1.0.1", kMiddle},
                                                        {"x", 3, "2.1.0.1", kExit},
                                                        {"x22", 4, "3.1.0.1", kExit}}));
        tor.replies["GETCONF UseBridges"] = "250 UseBridges=0\r\n";
        tor.replies["GETINFO entry-guards"] = "250-entry-guards=\r\n250 OK\r\n";
        const std::map<int, std::string> mds = {
            {1, "p reject 1-65535\n"}, {2, "p reject 1-65535\n"}, {3, "p accept 80,443\n"}, {4, "p accept 22\n"}};
        for (const auto& [id, text] : mds) {
            tor.replies["GETINFO md/id/" + fingerprintFor(id)] = test::dataReply("md/id/" + fingerprintFor(id), text);
        }
        tor.onUnknown = [this](const std::string& line) -> std::string {
            if (line.starts_with("EXTENDCIRCUIT ")) return "250 EXTENDED " + std::to_string(nextCircuit++) + "\r\n";
            if (line.starts_with("GETINFO ") || line.starts_with("GETCONF ")) return "552 Unrecognized key\r\n";
            return "250 OK\r\n";
        };
    }

    // The commands sent since the last call, without the relay-selection queries; a circuit
    // along the test path reads "EXTEND".
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        for (const std::string& line : tor.sent) {
            if (line.starts_with("GETINFO ") || line.starts_with("GETCONF ")) continue;
            lines.push_back(line == extendLine ? "EXTEND" : line);
        }
        tor.sent.clear();
        return lines;
    }

    void build() {
        nextCircuit = 1;
        const Json result = model.buildExactPath(tor.fn(), path, 3);
        ASSERT_EQ(result["circuit"], "1");
        ASSERT_EQ(sent(), (std::vector<std::string>{"EXTEND", "SETCONF __LeaveStreamsUnattached=1"}));
        ASSERT_TRUE(model.exactActive);
    }

    // One event and what it sends. `replies` answer commands of this step only; `error` is the
    // text handleEvent throws.
    struct Step {
        std::string event;
        std::vector<std::string> sends;
        std::map<std::string, std::string> replies = {};
        std::string error = {};
    };

    void play(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.event);
            const auto saved = tor.replies;
            for (const auto& [line, reply] : step.replies) tor.replies[line] = reply;
            EXPECT_EQ(test::errorOf([&] { model.handleEvent(tor.fn(), step.event); }), step.error);
            tor.replies = saved;
            EXPECT_EQ(sent(), step.sends);
        }
    }
};

const std::vector<std::string> kRestore = {"SETCONF __LeaveStreamsUnattached=0",
                                           "RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes"};
std::vector<std::string> restoreWith(std::vector<std::string> releases) {
    releases.insert(releases.begin(), kRestore[0]);
    releases.push_back(kRestore[1]);
    return releases;
}
const char kStopped[] = "Advanced route stopped; Tor default routing restored. ";

TEST_F(ExactPathNet, BuildReportsThePathAndPinsTheGuard) {
    const Json result = model.buildExactPath(tor.fn(), " $" + test::toLower(fingerprintFor(1)) + "~g, " +
                                                           fingerprintFor(2) + ",$" + fingerprintFor(3) + "=x ", 3);
    EXPECT_EQ(result, (Json{{"circuit", "1"},
                            {"hops", 3},
                            {"path", fingerprintFor(1) + ", " + fingerprintFor(2) + ", " + fingerprintFor(3)},
                            {"relays",
                             {{{"fingerprint", fingerprintFor(1)}, {"name", "g"}, {"country", "DE"}},
                              {{"fingerprint", fingerprintFor(2)}, {"name", "m"}, {"country", "CA"}},
                              {{"fingerprint", fingerprintFor(3)}, {"name", "x"}, {"country", "NL"}}}}}));
    EXPECT_EQ(model.pinnedGuard, fingerprintFor(1));
    EXPECT_EQ(model.spareCircuit, "1");
    EXPECT_EQ(sent(), (std::vector<std::string>{"EXTEND", "SETCONF __LeaveStreamsUnattached=1"}));

    // Countries in any case, the entry from the pinned guard's pool.
    const Json countries = model.buildExactPath(tor.fn(), "de,ca,nl", 3);
    EXPECT_EQ(countries["path"], "DE, CA, NL");
    EXPECT_EQ(countries["relays"][2]["name"], "x");
    // The earlier path's circuit is released first.
    EXPECT_EQ(sent(), (std::vector<std::string>{"CLOSECIRCUIT 1 IFUNUSED", "EXTEND",
                                                "SETCONF __LeaveStreamsUnattached=1"}));
}

TEST_F(ExactPathNet, EmptyPathOfThreeHopsRestoresDefaultsAndBadInputSendsNothing) {
    build();
    EXPECT_EQ(model.buildExactPath(tor.fn(), " ", 3), (Json{{"circuit", ""}, {"path", ""}, {"hops", 3}}));
    EXPECT_EQ(sent(), restoreWith({"CLOSECIRCUIT 1 IFUNUSED"}));
    EXPECT_FALSE(model.exactActive);

    build();
    for (const auto& [text, hops] : std::vector<std::pair<std::string, int>>{
             {path, 8}, {path + ",", 3}, {"DE,XYZ,NL", 3}, {"DE,\nNL,US", 3}, {path + "," + path.substr(0, 41), 4}}) {
        SCOPED_TRACE(text);
        EXPECT_NE(test::errorOf([&] { model.buildExactPath(tor.fn(), text, hops); }), "");
        EXPECT_EQ(sent(), std::vector<std::string>{});
        EXPECT_TRUE(model.exactActive);
    }
}

TEST_F(ExactPathNet, FailedBuildRestoresDefaultRouting) {
    model.route = normalizeCountryRoute(Json{{"exit", {"NL"}}});
    // The guard is not an exit: no relay for hop 2.
    EXPECT_EQ(test::errorOf([&] { model.buildExactPath(tor.fn(), "DE,$" + fingerprintFor(1), 2); }),
              "No eligible, family-separated relay is available for hop 2.");
    EXPECT_EQ(sent(), kRestore);
    EXPECT_EQ(model.route, emptyRoute());
    EXPECT_FALSE(model.exactActive);
    EXPECT_EQ(model.hops, 3);

    // No circuit id in Tor's answer, and the restore failing too: the planner forgets its side.
    tor.onUnknown = [](const std::string& line) -> std::string {
        if (line.starts_with("EXTENDCIRCUIT ")) return "250 EXTENDED x\r\n";
        if (line.starts_with("SETCONF __LeaveStreamsUnattached=0")) return "551 nope\r\n";
        return "250 OK\r\n";
    };
    EXPECT_EQ(test::errorOf([&] { model.buildExactPath(tor.fn(), path, 3); }), "Tor did not return a circuit identifier.");
    EXPECT_TRUE(model.circuits.empty());
    EXPECT_TRUE(model.pinnedGuard.empty());
    EXPECT_FALSE(model.exactActive);
}

TEST_F(ExactPathNet, UserStreamsGetCircuitsOfTheirOwn) {
    build();
    play({
        {"650 CIRC 1 BUILT $" + fingerprintFor(1) + "~g PURPOSE=CONTROLLER", {}},
        // The first stream takes the spare, built already: attached at once.
        {"650 STREAM 10 NEW 0 check.test:443 SOURCE_ADDR=127.0.0.1:5000 PURPOSE=USER",
         {"SETCIRCUITPURPOSE 1 purpose=general", "ATTACHSTREAM 10 1"}},
        {"650 STREAM 10 CONTROLLER_WAIT 0 check.test:443", {}},
        {"650 STREAM 10 SUCCEEDED 1 check.test:443", {}},
        // The next ones wait for circuits of their own.
        {"650 STREAM 11 NEW 0 check.test:80 PURPOSE=USER", {"EXTEND"}},
        {"650 STREAM 12 NEWRESOLVE 0 check.test:0 PURPOSE=USER", {"EXTEND"}},
        {"650 STREAM 11 CONTROLLER_WAIT 0 check.test:80", {}},
        {"650 CIRC 3 EXTENDED $" + fingerprintFor(1) + "~g", {}},
        {"650 CIRC 3 BUILT $" + fingerprintFor(1) + "~g", {"SETCIRCUITPURPOSE 3 purpose=general", "ATTACHSTREAM 12 3"}},
        {"650 CIRC 2 BUILT $" + fingerprintFor(1) + "~g", {"SETCIRCUITPURPOSE 2 purpose=general", "ATTACHSTREAM 11 2"}},
        // Circuits the planner did not build, and other events, change nothing.
        {"650 CIRC 99 BUILT $" + fingerprintFor(1) + "~g PURPOSE=GENERAL", {}},
        {"650 CIRC 2 GUARD_WAIT", {}},
        {"650 STREAM abc NEW 0 check.test:80 PURPOSE=USER", {}},
        {"650 STREAM 4294967296 NEW 0 check.test:80 PURPOSE=USER", {}},
        {"650 STREAM 13 NEW 0", {}},
        {"650 BW 10 20", {}},
        {"", {}},
        // A closed stream releases its circuit.
        {"650 STREAM 11 CLOSED 2 check.test:80 REASON=DONE", {"CLOSECIRCUIT 2 IFUNUSED"}},
        {"650 STREAM 11 FAILED 2 check.test:80 REASON=DONE", {}},
        {"650 STREAM 10 FAILED 1 check.test:443 REASON=TIMEOUT", {"CLOSECIRCUIT 1 IFUNUSED"}},
    });
    EXPECT_EQ(model.heldStreams.size(), 1u);
    EXPECT_EQ(model.circuits.size(), 1u);
    EXPECT_TRUE(model.exactActive);

    // With the mode off nothing is held and nothing sent.
    model.clearExactPath(nullptr);
    play({{"650 STREAM 20 NEW 0 check.test:80 PURPOSE=USER", {}}, {"650 CIRC 3 CLOSED", {}}});
}

TEST_F(ExactPathNet, TorsOwnStreamsAreHandedBackOnlyWhileTheyWait) {
    build();
    const std::string dirFetch = "127.11.0.1.$" + fingerprintFor(2) + ".exit:9030";
    play({
        // A directory fetch never waits for the controller: nothing to hand back.
        {"650 STREAM 30 NEW 0 " + dirFetch + " PURPOSE=DIR_FETCH CLIENT_PROTOCOL=UNKNOWN", {}},
        {"650 STREAM 30 SENTCONNECT 2 " + dirFetch, {}},
        // An onion stream is handed back when it waits; a second hand-back finds it moved on.
        {"650 STREAM 31 NEW 0 abcdef.onion:80 PURPOSE=USER", {}},
        {"650 STREAM 31 CONTROLLER_WAIT 0 abcdef.onion:80", {"ATTACHSTREAM 31 0"}},
        {"650 STREAM 31 CONTROLLER_WAIT 0 abcdef.onion:80",
         {"ATTACHSTREAM 31 0"},
         {{"ATTACHSTREAM 31 0", "555 Connection is not managed by controller.\r\n"}}},
        {"650 STREAM 31 DETACHED 0 abcdef.onion:80 REASON=TIMEOUT",
         {"ATTACHSTREAM 31 0"},
         {{"ATTACHSTREAM 31 0", "552 Unknown stream \"31\"\r\n"}}},
        // An onion service Tor cannot reach: Tor closes the stream itself.
        {"650 STREAM 39 CONTROLLER_WAIT 0 unknown.onion:80",
         {"ATTACHSTREAM 39 0"},
         {{"ATTACHSTREAM 39 0", "551 Unable to attach stream\r\n"}}},
        {"650 STREAM 32 CONTROLLER_WAIT 0 SOME.HOST.EXIT:443", {"ATTACHSTREAM 32 0"}},
        {"650 STREAM 33 CONTROLLER_WAIT 0 onion.example:443", {}},  // a user stream: waits for the spare
        {"650 STREAM 34 CONTROLLER_WAIT 0 (Tor_Internal):0", {"ATTACHSTREAM 34 0"}},
        {"650 STREAM 38 DETACHED 0 (TOR-INTERNAL):0", {"ATTACHSTREAM 38 0"}},
        {"650 STREAM 35 NEWRESOLVE 0 check.test:0 PURPOSE=DNS_REQUEST", {}},
        {"650 STREAM 36 CONTROLLER_WAIT 0 Hidden.Onion", {"ATTACHSTREAM 36 0"}},
    });
    EXPECT_EQ(model.heldStreams.count("33"), 1u);
    EXPECT_EQ(model.heldStreams.size(), 1u);
    EXPECT_TRUE(model.exactActive);

    // Any other refusal of a hand-back still ends the mode.
    play({{"650 STREAM 37 CONTROLLER_WAIT 0 x.onion:80",
           {"ATTACHSTREAM 37 0", kRestore[0], "ATTACHSTREAM 33 0", "CLOSECIRCUIT 1 IFUNUSED", kRestore[1]},
           {{"ATTACHSTREAM 37 0", "551 Internal error\r\n"}},
           std::string(kStopped) + "551 Internal error\r\n"}});
    EXPECT_FALSE(model.exactActive);
}

TEST_F(ExactPathNet, AStreamThatCannotBeRoutedIsClosedAlone) {
    build();
    play({
        {"650 CIRC 1 BUILT", {}},
        // No exit of the path accepts 8080: the spare is closed and so is the stream; the mode stays.
        {"650 STREAM 40 NEW 0 check.test:8080 PURPOSE=USER", {"CLOSECIRCUIT 1 IFUNUSED", "CLOSESTREAM 40 4"}},
        {"650 STREAM 40 CLOSED 0 check.test:8080 REASON=EXITPOLICY", {}},
        // A stream that has gone already answers 552.
        {"650 STREAM 41 NEW 0 check.test:22 PURPOSE=USER",
         {"CLOSESTREAM 41 4"},
         {{"CLOSESTREAM 41 4", "552 Unknown stream \"41\"\r\n"}}},
        // Detached three times (its exit refuses it): closed alone after its third circuit.
        {"650 STREAM 42 NEW 0 check.test:443 PURPOSE=USER", {"EXTEND"}},
        {"650 CIRC 2 BUILT", {"SETCIRCUITPURPOSE 2 purpose=general", "ATTACHSTREAM 42 2"}},
        {"650 STREAM 42 DETACHED 2 check.test:443 REASON=END REMOTE_REASON=EXITPOLICY",
         {"CLOSECIRCUIT 2 IFUNUSED", "EXTEND"}},
        {"650 CIRC 3 BUILT", {"SETCIRCUITPURPOSE 3 purpose=general", "ATTACHSTREAM 42 3"}},
        {"650 STREAM 42 DETACHED 3 check.test:443 REASON=END REMOTE_REASON=EXITPOLICY",
         {"CLOSECIRCUIT 3 IFUNUSED", "EXTEND"}},
        {"650 CIRC 4 BUILT", {"SETCIRCUITPURPOSE 4 purpose=general", "ATTACHSTREAM 42 4"}},
        {"650 STREAM 42 DETACHED 4 check.test:443 REASON=END REMOTE_REASON=EXITPOLICY",
         {"CLOSECIRCUIT 4 IFUNUSED", "CLOSESTREAM 42 4"}},
        {"650 STREAM 43 NEW 0 check.test:443 PURPOSE=USER", {"EXTEND"}},
    });
    EXPECT_TRUE(model.exactActive);
    EXPECT_EQ(model.heldStreams.size(), 1u);
}

TEST_F(ExactPathNet, CircuitsThatKeepFailingEndTheMode) {
    build();
    play({
        {"650 CIRC 1 CLOSED REASON=REQUESTED", {}},
        {"650 STREAM 50 NEW 0 check.test:443 PURPOSE=USER", {"EXTEND"}},
        {"650 CIRC 2 FAILED REASON=TIMEOUT", {"EXTEND"}},
        {"650 CIRC 3 CLOSED REASON=REQUESTED", {"EXTEND"}},
        {"650 CIRC 4 FAILED REASON=DESTROYED",
         restoreWith({"ATTACHSTREAM 50 0"}),
         {},
         std::string(kStopped) + "Custom circuit failed repeatedly. Restoring Tor default routing."},
    });
    EXPECT_FALSE(model.exactActive);
    EXPECT_TRUE(model.heldStreams.empty());
    EXPECT_EQ(model.route, emptyRoute());

    // When even the restore fails, the planner forgets its side and says so.
    build();
    model.microdescriptors.clear();
    play({{"650 STREAM 51 NEW 0 check.test:443 PURPOSE=USER",
           {"SETCONF __LeaveStreamsUnattached=0"},
           {{"GETINFO md/id/" + fingerprintFor(3), "451 Resource exhausted\r\n"},
            {"SETCONF __LeaveStreamsUnattached=0", "551 nope\r\n"}},
           "Advanced route stopped and Tor default recovery failed. Stop and restart Tor. 451 Resource exhausted\r\n"}});
    EXPECT_FALSE(model.exactActive);
    EXPECT_TRUE(model.circuits.empty());
}

TEST_F(ExactPathNet, AttachRefusals) {
    build();
    play({
        {"650 CIRC 1 CLOSED", {}},
        {"650 STREAM 60 NEW 0 check.test:443 PURPOSE=USER", {"EXTEND"}},
        // 552 about the circuit: a new circuit for the stream.
        {"650 CIRC 2 BUILT",
         {"SETCIRCUITPURPOSE 2 purpose=general", "ATTACHSTREAM 60 2", "CLOSECIRCUIT 2 IFUNUSED", "EXTEND"},
         {{"ATTACHSTREAM 60 2", "552 Unknown circuit \"2\"\r\n"}}},
        // 555 (or 552 about the stream): the stream is forgotten, nothing else sent.
        {"650 CIRC 3 BUILT",
         {"SETCIRCUITPURPOSE 3 purpose=general", "CLOSECIRCUIT 3 IFUNUSED"},
         {{"SETCIRCUITPURPOSE 3 purpose=general", "555 Connection is not managed by controller.\r\n"}}},
        {"650 STREAM 60 CONTROLLER_WAIT 0 check.test:443", {"EXTEND"}},
        {"650 STREAM 61 NEW 0 check.test:443 PURPOSE=USER", {"EXTEND"}},
        {"650 CIRC 5 BUILT",
         {"SETCIRCUITPURPOSE 5 purpose=general", "ATTACHSTREAM 61 5", "CLOSECIRCUIT 5 IFUNUSED"},
         {{"ATTACHSTREAM 61 5", "552 Unknown stream \"61\"\r\n"}}},
        // Any other refusal ends the mode.
        {"650 CIRC 4 BUILT",
         {"SETCIRCUITPURPOSE 4 purpose=general", "ATTACHSTREAM 60 4", kRestore[0], "ATTACHSTREAM 60 0",
          "CLOSECIRCUIT 4 IFUNUSED", kRestore[1]},
         {{"ATTACHSTREAM 60 4", "551 Internal error\r\n"}},
         std::string(kStopped) + "551 Internal error\r\n"},
    });
}

TEST_F(ExactPathNet, SixtyFourHeldStreamsAtMost) {
    build();
    play({{"650 CIRC 1 CLOSED", {}}});
    for (int id = 100; id < 164; ++id) {
        model.handleEvent(tor.fn(), "650 STREAM " + std::to_string(id) + " NEW 0 check.test:443 PURPOSE=USER");
    }
    sent();
    ASSERT_EQ(model.heldStreams.size(), 64u);
    play({
        {"650 STREAM 164 NEW 0 check.test:443 PURPOSE=USER", {"CLOSESTREAM 164 4"}},
        {"650 STREAM 165 NEW 0 check.test:443 PURPOSE=USER",
         {"CLOSESTREAM 165 4"},
         {{"CLOSESTREAM 165 4", "552 Unknown stream\r\n"}}},
        // A held stream is still served.
        {"650 CIRC 2 BUILT", {"SETCIRCUITPURPOSE 2 purpose=general", "ATTACHSTREAM 100 2"}},
        {"650 STREAM 101 DETACHED 0 check.test:443", {"CLOSECIRCUIT 3 IFUNUSED", "EXTEND"}},
    });
}

}  // namespace
}  // namespace ombrix
