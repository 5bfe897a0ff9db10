// Country-route validation and the commands that apply and reset it.
#include "route/country_route.h"

#include <gtest/gtest.h>

#include "route/route_model_impl.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/error_text.h"

namespace ombrix {
namespace {

// Written out by hand so that emptyRoute() itself can be checked against it. The three keys are
// present even when their lists are empty.
const Json kEmpty = Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()}};

// Normalizing trims and uppercases codes, drops repeats while keeping the order of first
// appearance, and ignores unknown keys.
TEST(CountryRoute, Normalize) {
    EXPECT_EQ(emptyRoute(), kEmpty);
    EXPECT_EQ(normalizeCountryRoute(Json::object()), kEmpty);
    // "nl" and "NL" become one NL, " de\t" becomes DE, and "other" disappears.
    EXPECT_EQ(normalizeCountryRoute(Json{{"exit", {"nl", "NL", " de\t"}}, {"other", 1}}),
              (Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", {"NL", "DE"}}}));
    EXPECT_EQ(normalizeCountryRoute(Json{{"entry", {"se"}}, {"middle", {"ch", "fr"}}, {"exit", {"us"}}}),
              (Json{{"entry", {"SE"}}, {"middle", {"CH", "FR"}}, {"exit", {"US"}}}));
    Json many = Json::array();
    for (int i = 0; i < 64; ++i) many.push_back("DE");  // 64 entries are allowed, duplicates dropped
    EXPECT_EQ(normalizeCountryRoute(Json{{"middle", many}})["middle"], Json({"DE"}));
}

TEST(CountryRoute, NormalizeFailures) {
    Json tooMany = Json::array();
    // One past the limit. The entries are counted before repeats are dropped, otherwise these 65
    // would pass as a single DE.
    for (int i = 0; i < 65; ++i) tooMany.push_back("DE");
    struct Case {
        Json route;
        const char* message;
    };
    // The error text carries the code as it stands after trimming and uppercasing: "d1" is
    // reported as D1 and " deu " as DEU. A value that is not a list gets the same message as a
    // list that is too long.
    const Case cases[] = {
        {Json::array(), "Route must be an object."},
        {Json("DE"), "Route must be an object."},
        {Json{{"entry", "DE"}}, "Country lists must contain at most 64 country codes."},
        {Json{{"exit", nullptr}}, "Country lists must contain at most 64 country codes."},
        {Json{{"middle", tooMany}}, "Country lists must contain at most 64 country codes."},
        {Json{{"exit", {7}}}, "A country code must contain two letters."},
        {Json{{"exit", {"d1"}}}, "Invalid country code: D1"},
        {Json{{"exit", {" deu "}}}, "Invalid country code: DEU"},
        {Json{{"exit", {""}}}, "Invalid country code: "},
        {Json{{"exit", {"??"}}}, "Invalid country code: ??"},
        {Json{{"exit", {"D\xC3\xA9"}}}, "Invalid country code: D\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::errorOf([&] { normalizeCountryRoute(c.route); }), c.message) << c.route.dump();
    }
}

// An empty list and a null value both give a quoted empty string, which clears the option when
// sent in a SETCONF. A list entry that is not a string is a type error.
TEST(CountryRoute, NodeLists) {
    EXPECT_EQ(torNodeList(Json{"DE", "NL"}), "\"{DE},{NL}\"");
    EXPECT_EQ(torNodeList(Json::array()), "\"\"");
    EXPECT_EQ(torNodeList(Json()), "\"\"");
    EXPECT_THROW(torNodeList(Json{1}), Json::type_error);
}

// Runs the model against a scripted control port that records each command sent.
class CountryRouteModel : public ::testing::Test {
protected:
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    test::ScriptedTor tor;
    // Commands without a scripted reply succeed, so a test scripts just the refusals it is about.
    void SetUp() override { tor.onUnknown = [](const std::string&) { return std::string("250 OK\r\n"); }; }
    // Gives the exact-path fields values that differ from their defaults, so a field that clearing
    // misses is noticed.
    void startExactPath() {
        model.exactActive = true;
        model.hops = 4;
        model.path = {"DE", "NL", "US", "SE"};
        model.pinnedGuard = test::fingerprintFor(1);
        model.spareCircuit = "12";
        // The map orders its ids as text, so "12" comes before "9". The expected CLOSECIRCUIT
        // lines below follow that order.
        model.circuits["12"] = CustomCircuit{};
        model.circuits["9"] = CustomCircuit{"30", {}, true};
        // Stream 30 still waits and must be released; stream 31 is attached and must not appear
        // among the commands.
        model.heldStreams["30"] = HeldStream{"example.com:80", "9", 1, false};
        model.heldStreams["31"] = HeldStream{"example.com:80", "9", 1, true};
    }
    void expectExactPathCleared() {
        EXPECT_FALSE(model.exactActive);
        // Three hops is the default length, down from the four set by startExactPath.
        EXPECT_EQ(model.hops, 3);
        EXPECT_TRUE(model.path.empty() && model.pinnedGuard.empty() && model.spareCircuit.empty());
        EXPECT_TRUE(model.circuits.empty() && model.heldStreams.empty());
    }
};

TEST_F(CountryRouteModel, ApplySendsOneSetconf) {
    model.applyCountryRoute(tor.fn(), Json{{"exit", {"nl", "NL", "de"}}});
    ASSERT_EQ(tor.sent.size(), 1u);
    // The options travel in one command, so Tor accepts or refuses them together. NL precedes DE
    // because it was listed first.
    EXPECT_EQ(tor.sent[0],
              "SETCONF EntryNodes=\"\" MiddleNodes=\"\" ExitNodes=\"{NL},{DE}\" StrictNodes=1 "
              "__LeaveStreamsUnattached=0");
    EXPECT_EQ(model.route, (Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", {"NL", "DE"}}}));

    model.applyCountryRoute(tor.fn(), Json::object());  // StrictNodes=1 even without any list
    // `sent` keeps growing across calls, so the second command is at index 1.
    EXPECT_EQ(tor.sent[1],
              "SETCONF EntryNodes=\"\" MiddleNodes=\"\" ExitNodes=\"\" StrictNodes=1 __LeaveStreamsUnattached=0");
    EXPECT_EQ(model.route, kEmpty);
}

TEST_F(CountryRouteModel, ApplyEndsTheExactPathAfterTheSetconf) {
    startExactPath();
    model.applyCountryRoute(tor.fn(), Json{{"entry", {"se"}}, {"middle", {"ch"}}, {"exit", {"us"}}});
    // Tor must accept the new configuration before anything of the exact path is released.
    const std::vector<std::string> expected = {
        "SETCONF EntryNodes=\"{SE}\" MiddleNodes=\"{CH}\" ExitNodes=\"{US}\" StrictNodes=1 __LeaveStreamsUnattached=0",
        "ATTACHSTREAM 30 0",  // only the stream not yet attached goes back to Tor
        "CLOSECIRCUIT 12 IFUNUSED",
        "CLOSECIRCUIT 9 IFUNUSED",
    };
    EXPECT_EQ(tor.sent, expected);
    expectExactPathCleared();
}

// A refused command throws Tor's reply as the error text. The old route, the exact path and its
// two circuits must all survive, with no release sent after the refusal.
TEST_F(CountryRouteModel, RefusedSetconfChangesNothing) {
    startExactPath();
    model.route = normalizeCountryRoute(Json{{"exit", {"DE"}}});
    tor.onUnknown = [](const std::string&) { return std::string("552 Unrecognized option\r\n"); };
    EXPECT_EQ(test::errorOf([&] { model.applyCountryRoute(tor.fn(), Json{{"exit", {"NL"}}}); }),
              "552 Unrecognized option\r\n");
    EXPECT_EQ(model.route["exit"], Json({"DE"}));
    EXPECT_TRUE(model.exactActive);
    EXPECT_EQ(model.circuits.size(), 2u);
    EXPECT_EQ(tor.sent.size(), 1u);
}

// The route is validated before the first command goes out. With a valid route the empty CommandFn
// is reached and called, which throws std::bad_function_call.
TEST_F(CountryRouteModel, InvalidRouteSendsNothing) {
    EXPECT_THROW(model.applyCountryRoute(tor.fn(), Json{{"exit", {"D1"}}}), std::runtime_error);
    EXPECT_TRUE(tor.sent.empty());
    EXPECT_THROW(model.applyCountryRoute(CommandFn(), Json::object()), std::bad_function_call);
}

TEST_F(CountryRouteModel, RestoreOrdersItsCommands) {
    startExactPath();
    model.route = normalizeCountryRoute(Json{{"exit", {"DE"}}});
    // Releases that Tor refuses are ignored.
    tor.replies["ATTACHSTREAM 30 0"] = "552 Unknown stream \"30\"\r\n";
    model.restoreDefaultRouting(tor.fn());
    // New streams stop waiting for the controller first, then the held stream and the circuits are
    // released, and the country options are reset last.
    const std::vector<std::string> expected = {
        "SETCONF __LeaveStreamsUnattached=0",
        "ATTACHSTREAM 30 0",
        "CLOSECIRCUIT 12 IFUNUSED",
        "CLOSECIRCUIT 9 IFUNUSED",
        "RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes",
    };
    EXPECT_EQ(tor.sent, expected);
    expectExactPathCleared();
    EXPECT_EQ(model.route, kEmpty);
}

// Restoring can fail at two points, and they leave different states behind.
TEST_F(CountryRouteModel, RestoreFailures) {
    startExactPath();
    model.route = normalizeCountryRoute(Json{{"exit", {"DE"}}});
    // Failure at the first command: the exact path and the route both stay as they were.
    tor.replies["SETCONF __LeaveStreamsUnattached=0"] = "551 Failed\r\n";
    EXPECT_THROW(model.restoreDefaultRouting(tor.fn()), std::runtime_error);
    EXPECT_TRUE(model.exactActive);  // nothing touched
    EXPECT_EQ(model.route["exit"], Json({"DE"}));

    // The second attempt starts from the state the first one left intact, now failing at the last
    // command.
    tor.replies.erase("SETCONF __LeaveStreamsUnattached=0");
    tor.replies["RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes"] = "551 Failed\r\n";
    EXPECT_THROW(model.restoreDefaultRouting(tor.fn()), std::runtime_error);
    expectExactPathCleared();  // already released when the RESETCONF failed
    // The route is replaced only once Tor has accepted the RESETCONF, so it still names the
    // countries Tor was last given.
    EXPECT_EQ(model.route["exit"], Json({"DE"}));
}

}  // namespace
}  // namespace ombrix
