// RouteModel::evaluatePreset offline: the scored presets on the real 6,088-relay consensus of
// 2022-11-19 with Debian's GeoIP file, and the manual check on small synthetic networks, both
// behind a scripted control port.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "route/country_route.h"
#include "route/route_model_impl.h"
#include "route/route_presets.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"

namespace ombrix {
namespace {

using test::FakeRelay;
using test::fingerprintFor;

// Real guards of the consensus: one German, one US relay.
const char kGermanGuard[] = "00985F710072780C50E59116B0328B8D2A085378";
const char kUsGuard[] = "0011BD2485AD45D984EC4159C88FC066E5E3300E";

const char kConsensusOnly[] =
    "No clean local speed measurement is available for this exit country; no measured speed is claimed.";
const char kTorManaged[] = "Tor selects relays using its current consensus and keeps its existing guards.";
const char kFlagsReason[] =
    "Only Running, Valid and Fast relays count; guards require Stable and Guard flags, and BadExit relays are "
    "excluded.";
const char kPoolsReason[] =
    "Performance and diversity scores compare consensus pools; they are not measured speed or anonymity "
    "percentages.";

// Each fingerprint becomes one "$FP~guard up" line, so two guards give a value of two lines. All
// share the nickname "guard", which leaves the fingerprint as the only thing that tells them
// apart. An empty list gives a reply with an empty value.
std::string guardsReply(const std::vector<std::string>& fingerprints) {
    std::string value;
    for (const std::string& fp : fingerprints) value += "$" + fp + "~guard up\n";
    return test::dataReply("entry-guards", value);
}

// The wall clock in whole seconds, because the "ts" of a run is an absolute time and not a
// steady-clock reading.
double nowSeconds() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// One history entry, dated age seconds before now, so a larger age is an older run. The default
// quality "good" together with ok = true is what the tests below count as a clean run; the other
// qualities are passed in to show that they are left out.
Json run(double age, const char* country, bool ok, double kbps, double latency, const char* quality = "good") {
    return {{"ts", nowSeconds() - age}, {"country", country}, {"quality", quality},
            {"ok", ok},                 {"kbps", kbps},       {"latency_ms", latency}};
}

// One planner with the real consensus loaded once through "GETINFO ns/all".
class RealConsensus : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, since parsing thousands of relays for each
    // test would be slow. The file is opened in binary mode so that its line ends reach the parser
    // unchanged. The planner starts without relays; the first evaluation that needs them sends
    // "GETINFO ns/all".
    static void SetUpTestSuite() {
        std::ifstream in(test::testSourceDir() / "tests" / "data" / "nsall-2022-11-19.txt", std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        nsAll_ = new std::string(test::nsAllReply(body.str()));
        model_ = new RouteModel::Impl(L"Z:\\usr\\share\\tor\\geoip");
    }
    // The planner and the text are owned by the suite and not by one fixture object, so they are
    // freed here, after the last test.
    static void TearDownTestSuite() {
        delete model_;
        delete nsAll_;
    }
    // GoogleTest builds a new fixture for each test, so the scripted replies must be set again
    // each time. The consensus reply is needed in every test even though the planner keeps its
    // relays: with a filter or a shuffled order, any test may be the one that triggers the load.
    void SetUp() override {
        tor.replies["GETINFO ns/all"] = *nsAll_;
        tor.replies["GETINFO entry-guards"] = guardsReply({kGermanGuard, kUsGuard});
    }

    // All tests go through the one shared planner, so an evaluation must not leave anything behind
    // that changes the next one. Without a history argument the plan rests on the consensus alone.
    Json evaluate(const Json& request, const Json& history = Json::array()) {
        return model_->evaluatePreset(tor.fn(), request, history);
    }

    // Shared by the suite and static for that reason: SetUpTestSuite runs without a fixture
    // object.
    static std::string* nsAll_;
    static RouteModel::Impl* model_;
    // Belongs to a single test, so the counts of sent commands start at zero in each, while the
    // relay list in model_ may already be loaded.
    test::ScriptedTor tor;
};
std::string* RealConsensus::nsAll_ = nullptr;
RouteModel::Impl* RealConsensus::model_ = nullptr;

// The plan of every scored preset, checked against an independent computation of the same
// formulas. The guards are in DE and US, so privacy-leaning plans leave both countries out.
TEST_F(RealConsensus, EveryScoredPreset) {
    // The scores expected here are the rounded integers of the plan. The weights are those the
    // plan reports, which can differ from the weights in the request.
    struct Case {
        Json request;
        const char* entry;  // "" for none
        const char* middle;
        const char* exit;
        int performance, safety, candidates, performanceWeight, safetyWeight;
    };
    // The rows agree with a weighted sum of both scores. At 55/45 the pair DE/DE gets 0.55*96 +
    // 0.45*66 = 82.5 and US/DE 0.55*85 + 0.45*76 = 80.95, so DE/DE wins. At 40/60 they get 78 and
    // 79.6, and US/DE wins. Named presets ignore weights in the request, as "fastest" with 10 and
    // 90 shows. Custom weights are cut to 0..100 (150 becomes 100, -5 becomes 0), lose their
    // fraction (30.9 becomes 30) and need not add up to 100.
    const Case cases[] = {
        {{{"preset", "balanced"}}, "", "DE", "DE", 96, 66, 2080, 55, 45},
        {Json::object(), "", "DE", "DE", 96, 66, 2080, 55, 45},  // "balanced" by default
        {{{"preset", "fastest"}, {"performance", 10}, {"safety", 90}}, "", "DE", "DE", 96, 66, 2080, 100, 0},
        {{{"preset", "privacy"}}, "", "FR", "NL", 54, 75, 1864, 0, 100},
        {{{"preset", "stable"}}, "", "US", "DE", 85, 76, 2080, 40, 60},
        {{{"preset", "single_country"}}, "DE", "DE", "DE", 96, 66, 37, 100, 0},
        {{{"preset", "custom"}, {"performance", 80}, {"safety", 20}}, "", "DE", "DE", 96, 66, 2080, 80, 20},
        {{{"preset", "custom"}, {"performance", 150}, {"safety", -5}}, "", "DE", "DE", 96, 66, 2080, 100, 0},
        {{{"preset", "custom"}, {"performance", 30.9}, {"safety", 69}}, "", "US", "DE", 85, 76, 2080, 30, 69},
        // From a safety weight of 70 only guard-separated pairs of two countries remain.
        {{{"preset", "custom"}, {"performance", 30}, {"safety", 70}}, "", "FR", "NL", 54, 75, 1864, 30, 70},
    };
    for (const Case& c : cases) {
        const Json plan = evaluate(c.request);
        const std::string what = c.request.dump();
        // An empty entry string stands for an empty list, which leaves the guard choice to Tor.
        // Only the single-country plan names an entry country.
        const Json entry = *c.entry ? Json::array({c.entry}) : Json::array();
        EXPECT_EQ(plan["route"], (Json{{"entry", entry}, {"middle", {c.middle}}, {"exit", {c.exit}}})) << what;
        EXPECT_EQ(plan["performance_score"], c.performance) << what;
        EXPECT_EQ(plan["safety_score"], c.safety) << what;
        EXPECT_EQ(plan["candidate_count"], c.candidates) << what;
        EXPECT_EQ(plan["performance_weight"], c.performanceWeight) << what;
        EXPECT_EQ(plan["safety_weight"], c.safetyWeight) << what;
        EXPECT_EQ(plan["guard_countries"], Json::array({"DE", "US"})) << what;
        EXPECT_EQ(plan["applicable"], true) << what;
        EXPECT_EQ(plan["confidence"], "Consensus only") << what;
        EXPECT_EQ(plan["preset"], c.request.value("preset", "balanced")) << what;
        // The checks in this loop cover exactly these 13 fields, so a field added to the plan
        // fails here until it gets a check of its own. The plan is const, so reading it with []
        // cannot insert a key and change the size.
        EXPECT_EQ(plan.size(), 13u) << what;
        // The single-country plan is the odd one out: it filters the entry position too, so it has
        // its own first reason, carries a warning and reports that the guard is not preserved.
        const bool single = plan["preset"] == "single_country";
        const Json reasons = {single ? "Single-country routing explicitly filters the guard country." : kTorManaged,
                              kFlagsReason, kPoolsReason, kConsensusOnly};
        EXPECT_EQ(plan["reasons"], reasons) << what;
        const Json warnings = single ? Json::array({"Single-country routing can change your guard and puts every hop "
                                                    "in one jurisdiction."})
                                     : Json::array();
        EXPECT_EQ(plan["warnings"], warnings) << what;
        EXPECT_EQ(plan["preserves_guard"], !single) << what;
    }
    // The relay list was read once and is reused while fresh; only the guards are asked each time.
    EXPECT_LE(tor.count("GETINFO ns/all"), 1);
    // One guard query for each evaluation, because Tor can change its guards while the relay list
    // is still fresh.
    EXPECT_EQ(tor.count("GETINFO entry-guards"), static_cast<int>(std::size(cases)));
    // Whatever the first count is, 0 or 1, the total leaves no room for another command: scoring a
    // preset only reads these two values from Tor and sets nothing.
    EXPECT_EQ(tor.sent.size(), tor.count("GETINFO ns/all") + std::size(cases));
}

// An error reply to the guard query does not fail the plan; it counts as no known guards. With no
// country to avoid, 2042 pairs remain, against 1864 for the same preset with guards in DE and US,
// so those two countries cost 178 pairs. US/DE then scores 89 for safety, where the "stable" row
// above gives the same pair 76.
TEST_F(RealConsensus, WithoutTorsGuardListEveryPairIsGuardSeparated) {
    tor.replies["GETINFO entry-guards"] = "552 Unrecognized key \"entry-guards\"\r\n";
    const Json plan = evaluate({{"preset", "privacy"}});
    EXPECT_EQ(plan["route"]["middle"], Json::array({"US"}));
    EXPECT_EQ(plan["route"]["exit"], Json::array({"DE"}));
    EXPECT_EQ(plan["performance_score"], 85);
    EXPECT_EQ(plan["safety_score"], 89);
    EXPECT_EQ(plan["candidate_count"], 2042);  // only the 38 one-country pairs are filtered
    EXPECT_EQ(plan["guard_countries"], Json::array());
}

// Clean local runs for the chosen exit country move its score towards what was measured; NL
// holds the fastest measured speed. Four runs already give the full measurement weight; five
// make the confidence "repeated".
TEST_F(RealConsensus, MeasurementBlend) {
    // A clean run for another country than the chosen exit. It is part of every history below, and
    // in the first case it leaves the DE score at its consensus value of 96.
    const Json fastNl = run(600, "NL", true, 8000, 200);
    // Each DE entry here fails for its own reason: one run did not succeed, one is "noisy" and one
    // is an "exit_probe". The last claims 9000 kbps at 100 ms, so counting it by mistake would
    // move the score.
    Json history0 = {fastNl, run(60, "DE", false, 0, 0, "failed"), run(120, "DE", true, 4000, 400, "noisy"),
                     run(180, "DE", true, 9000, 100, "exit_probe")};
    Json history4 = {fastNl, run(60, "DE", false, 0, 0, "failed")};
    // The runs alternate between 3000 kbps at 300 ms and 5000 kbps at 500 ms, which averages 4000
    // kbps at 400 ms. The lower-case "de" must match the exit country DE.
    for (int i = 0; i < 4; ++i) history4.push_back(run(100.0 + i, "de", true, 3000 + 2000 * (i % 2), 300 + 200 * (i % 2)));
    Json history5 = history4;
    // The fifth run equals the average of the other four, yet the expected score goes from 84 to
    // 85, so the average alone does not decide it.
    history5.push_back(run(200, "DE", true, 4000, 400));
    // Old runs and runs of a wrong type change nothing.
    history5.push_back(run(31 * 86400.0, "DE", true, 1, 10000));
    // Entries with a numeric country or a string for "ok" must be skipped without an exception.
    // Their 1 kbps and 9999 ms are extreme, so that counting one would show in the score as well
    // as in the number of runs: this history has ten entries and the reason must say 5.
    history5.push_back({{"ts", nowSeconds()}, {"country", 276}, {"ok", true}, {"kbps", 1}, {"latency_ms", 9999}});
    history5.push_back({{"ts", nowSeconds()}, {"country", "DE"}, {"ok", "true"}, {"kbps", 1}, {"latency_ms", 9999}});

    struct Case {
        const char* what;
        Json history;
        int performance;
        const char* confidence;
        std::string reason;
    };
    const Case cases[] = {
        {"no clean run", history0, 96, "Consensus only", kConsensusOnly},
        {"four clean runs", history4, 84, "Consensus + limited measurements",
         "4 recent clean measurements informed the exit-country score."},
        {"five clean runs", history5, 85, "Consensus + repeated measurements",
         "5 recent clean measurements informed the exit-country score."},
    };
    // Measurements change only the performance score and the confidence here. The exit stays DE
    // although NL has the faster run, and safety stays at 66, the value of DE/DE without any
    // history.
    for (const Case& c : cases) {
        const Json plan = evaluate({{"preset", "balanced"}}, c.history);
        EXPECT_EQ(plan["route"]["exit"], Json::array({"DE"})) << c.what;
        EXPECT_EQ(plan["performance_score"], c.performance) << c.what;
        EXPECT_EQ(plan["safety_score"], 66) << c.what;
        EXPECT_EQ(plan["confidence"], c.confidence) << c.what;
        EXPECT_EQ(plan["reasons"].back(), c.reason) << c.what;
    }
}

// These requests give the same plan by different ways: the preset "tor_default" whatever its
// weights, and other presets once both weights are 0 after negative values are raised to 0. For
// "manual" this comes before its countries are looked at, so XX brings no warning and the route
// stays empty.
TEST_F(RealConsensus, TorDefaultAndZeroWeightsAskNothing) {
    const Json requests[] = {
        {{"preset", "tor_default"}, {"performance", 80}, {"safety", 80}},
        {{"preset", "custom"}, {"performance", 0}, {"safety", 0}},
        {{"preset", "custom"}, {"performance", -20}, {"safety", -1}},
        {{"preset", "manual"}, {"performance", 0}, {"safety", 0}, {"exit", {"XX"}}},
    };
    for (const Json& request : requests) {
        // A control port with no scripted replies that still records each command, so an empty
        // list proves that the plan was made without Tor.
        test::ScriptedTor silent;
        const Json plan = model_->evaluatePreset(silent.fn(), request, Json::array());
        EXPECT_TRUE(silent.sent.empty()) << request.dump();
        // The whole object is compared, so an extra field fails too. The scores are null and not
        // 0, because nothing was scored; the weights are reported as 0 even for "tor_default" with
        // 80 and 80.
        EXPECT_EQ(plan, (Json{{"applicable", true},
                              {"preset", request["preset"]},
                              {"route", emptyRoute()},
                              {"performance_score", nullptr},
                              {"safety_score", nullptr},
                              {"confidence", "Tor managed"},
                              {"reasons", {kTorManaged}},
                              {"warnings", Json::array()},
                              {"guard_countries", Json::array()},
                              {"preserves_guard", true},
                              {"candidate_count", 0},
                              {"performance_weight", 0},
                              {"safety_weight", 0}}))
            << request.dump();
    }
}

// Every case must throw, and must do so before the first command. The preset name is checked
// before the weights are read: "turbo" with a bad weight still reports the preset. Names match
// exactly, so "Balanced" is unknown.
TEST_F(RealConsensus, BadRequestsFailBeforeAnyTraffic) {
    struct Case {
        Json request;
        std::string error;  // a prefix; the JSON library words its own type errors
    };
    // A weight must be a JSON number. The text "55" is not converted, true is refused although the
    // JSON library would read it as 1 into an int, and an explicit null is an error and does not
    // select the default. A country list must be an array, so the bare string "DE" fails as a list
    // and not as a code.
    const Case cases[] = {
        {{{"preset", "turbo"}}, "Unknown route preset."},
        {{{"preset", "Balanced"}}, "Unknown route preset."},
        {{{"preset", ""}}, "Unknown route preset."},
        {{{"preset", "turbo"}, {"performance", "x"}}, "Unknown route preset."},
        {{{"preset", 3}}, "[json.exception.type_error"},
        {{{"preset", "custom"}, {"performance", "55"}}, "[json.exception.type_error"},
        {{{"preset", "custom"}, {"safety", true}}, "[json.exception.type_error"},
        {{{"preset", "custom"}, {"safety", nullptr}}, "[json.exception.type_error"},
        {{{"preset", "manual"}, {"exit", {"D1"}}}, "Invalid country code: D1"},
        {{{"preset", "manual"}, {"exit", {"ZZZ"}}}, "Invalid country code: ZZZ"},
        {{{"preset", "manual"}, {"exit", {7}}}, "A country code must contain two letters."},
        {{{"preset", "manual"}, {"exit", "DE"}}, "Country lists must contain at most 64 country codes."},
    };
    for (const Case& c : cases) {
        test::ScriptedTor silent;
        const std::string error = test::errorOf([&] { model_->evaluatePreset(silent.fn(), c.request, Json::array()); });
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.request.dump();
        EXPECT_TRUE(silent.sent.empty()) << c.request.dump();
    }
}

// A small network on the synthetic GeoIP table (1.x DE, 2.x NL, 3.x US, 4.x SE).
class SmallNetwork {
public:
    // Public so that a test can plant a route, a path or a guard in the planner, or remove a relay
    // from its list, and look at it again after an evaluation.
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    test::ScriptedTor tor;

    // Scripts the commands an evaluation may send: the relay list, the bridge setting, an empty
    // guard list and one microdescriptor for each relay, keyed by its fingerprint. All relays
    // share the exit policy, so a single argument decides which ports every exit accepts. Tests
    // overwrite single replies afterwards.
    explicit SmallNetwork(const std::vector<FakeRelay>& relays, const std::string& exitPolicy = "p accept 80,443") {
        tor.replies["GETINFO ns/all"] = test::nsAllReply(test::networkStatus(relays));
        tor.replies["GETCONF UseBridges"] = "250 UseBridges=0\r\n";
        tor.replies["GETINFO entry-guards"] = "250-entry-guards=\r\n250 OK\r\n";
        for (const FakeRelay& r : relays) {
            const std::string key = "md/id/" + fingerprintFor(r.id);
            tor.replies["GETINFO " + key] = test::dataReply(key, "onion-key\n" + exitPolicy + "\n");
        }
    }
    Json evaluate(const Json& request) { return model.evaluatePreset(tor.fn(), request, Json::array()); }
};

// These flag sets decide which positions a relay can fill. kGuard fits entry and middle, kMiddle
// only the middle, and kExit the middle and the exit, since it lacks the Guard flag.
const char kGuard[] = "Fast Guard Running Stable Valid";
const char kMiddle[] = "Fast Running Valid";
const char kExit[] = "Exit Fast Running Stable Valid";

// DE has the only guard and US the only exit, while SE offers just a middle, so asking for an
// entry in NL or an exit in SE must fail. Every address lies in a different /16 network, so a path
// is not refused because two relays share one, which Tor forbids by default.
std::vector<FakeRelay> threeCountries() {
    return {{"de-guard", 1, "1.0.0.1", kGuard, 100},   {"de-middle", 2, "1.1.0.1", kMiddle, 100},
            {"nl-middle", 3, "2.0.0.1", kMiddle, 100}, {"us-exit", 4, "3.0.0.1", kExit, 100},
            {"se-middle", 5, "4.0.0.1", kMiddle, 100}};
}

// Leaves the weights out, so the plan reports the default performance weight of 55 and the request
// is not taken for one with both weights at 0.
Json manual(Json entry, Json middle, Json exit) {
    return {{"preset", "manual"}, {"entry", std::move(entry)}, {"middle", std::move(middle)}, {"exit", std::move(exit)}};
}

TEST(ManualRoute, ChecksPoolsThenTriesAPath) {
    struct Case {
        const char* what;
        std::vector<FakeRelay> relays;
        Json request;
        std::vector<std::string> warnings;  // empty: applicable
        bool pathTested;
        std::string exitPolicy = "p accept 80,443";
        std::string useBridges = "0";
    };
    // The order matters. The entry takes de-guard and the middle de-exit, the next free relay;
    // de-middle is left over and has no Exit flag, so the exit position stays empty. In the next
    // list de-middle comes before the exits, and all three positions are filled.
    std::vector<FakeRelay> oneCountry = {{"de-guard", 1, "1.0.0.1", kGuard, 100},
                                         {"de-exit", 2, "1.1.0.1", kExit, 100},
                                         {"de-middle", 3, "1.2.0.1", kMiddle, 100}};
    // Two exits, so the path test's random middle can never take the only one.
    std::vector<FakeRelay> oneCountryEnough = {{"de-guard", 1, "1.0.0.1", kGuard, 100},
                                               {"de-middle", 3, "1.2.0.1", kMiddle, 100},
                                               {"de-exit", 2, "1.1.0.1", kExit, 100},
                                               {"de-exit2", 4, "1.3.0.1", kExit, 100}};
    // Two stages can refuse a route. The pool checks come first, and a failure there, or an exit
    // left to Tor, means that the path test is not started. Only then is a path tried, which needs
    // an exit that accepts port 80: the policy "p accept 443" passes the pools and fails at hop 3.
    // With bridges in use the test stops after asking for that setting, and the route still counts
    // as applicable.
    const Case cases[] = {
        {"three countries", threeCountries(), manual({"de"}, {" NL "}, {"US"}), {}, true},
        {"codes de-duplicated", threeCountries(), manual({"DE", "de"}, {"NL", "SE"}, {"US"}), {}, true},
        {"exit left to Tor skips the path test", threeCountries(), manual({"DE"}, {"NL"}, Json::array()), {}, false},
        {"no exit in SE and no guard in NL",
         threeCountries(),
         manual({"NL"}, {"DE"}, {"SE", "US"}),
         {"No usable relay is currently available in NL for the entry position.",
          "No usable relay is currently available in SE for the exit position."},
         false},
        {"unknown country", threeCountries(), manual(Json::array(), {"FR"}, Json::array()),
         {"No usable relay is currently available in FR for the middle position."}, false},
        // The middle takes the first free relay in list order (the exit), which leaves no exit.
        {"first free relay per position", oneCountry, manual({"DE"}, {"DE"}, {"DE"}),
         {"DE does not have enough distinct usable relays for the selected positions."}, false},
        {"three distinct relays in one country", oneCountryEnough, manual({"DE"}, {"DE"}, {"DE"}), {}, true},
        {"no exit accepts port 80", threeCountries(), manual({"DE"}, {"NL"}, {"US"}),
         {"Tor cannot build this route: No eligible, family-separated relay is available for hop 3."}, true,
         "p accept 443"},
        {"bridges prevent the test but not the route", threeCountries(), manual({"DE"}, {"NL"}, {"US"}), {}, true,
         "p accept 80", "1"},
    };
    for (const Case& c : cases) {
        SmallNetwork net(c.relays, c.exitPolicy);
        net.tor.replies["GETCONF UseBridges"] = "250 UseBridges=" + c.useBridges + "\r\n";
        // Values that no evaluation would produce from these requests, a five-hop path with SE as
        // exit and a pinned guard. The path test must put them back, or work without touching
        // them, also when it fails.
        net.model.route = {{"entry", Json::array()}, {"middle", Json::array()}, {"exit", {"SE"}}};
        net.model.hops = 5;
        net.model.path = {"DE", "", "", "", "SE"};
        net.model.pinnedGuard = fingerprintFor(1);
        const Json plan = net.evaluate(c.request);

        // Also covers the clean-up of the input: " NL " and "de" come back as NL and DE, and "DE"
        // with "de" as a single entry. The route is returned even when it is not applicable.
        EXPECT_EQ(plan["route"], normalizeCountryRoute(c.request)) << c.what;
        EXPECT_EQ(plan["applicable"], c.warnings.empty()) << c.what;
        EXPECT_EQ(plan["warnings"], Json(c.warnings)) << c.what;
        EXPECT_EQ(plan["confidence"], c.warnings.empty() ? "Manual selection" : "Unavailable") << c.what;
        EXPECT_EQ(plan["reasons"], c.warnings.empty() ? Json::array({kTorManaged}) : Json::array()) << c.what;
        EXPECT_EQ(plan["performance_score"], nullptr) << c.what;
        EXPECT_EQ(plan["candidate_count"], 0) << c.what;
        EXPECT_EQ(plan["performance_weight"], 55) << c.what;
        // The bridge setting is asked only by the path test, so this count shows whether the test
        // was started.
        EXPECT_EQ(net.tor.count("GETCONF UseBridges"), c.pathTested ? 1 : 0) << c.what;
        // The planner's own route is untouched, whatever the test did.
        EXPECT_EQ(net.model.route["exit"], Json::array({"SE"})) << c.what;
        EXPECT_EQ(net.model.hops, 5) << c.what;
        EXPECT_EQ(net.model.path.size(), 5u) << c.what;
        EXPECT_EQ(net.model.pinnedGuard, fingerprintFor(1)) << c.what;
        // The rfind call with position 0 matches only at the start of the line. Evaluating a route
        // must not set any option in Tor.
        for (const std::string& line : net.tor.sent) EXPECT_NE(line.rfind("SETCONF", 0), 0u) << c.what << ": " << line;
    }
}

TEST(PresetPlans, UnavailablePlans) {
    // Tor has no consensus yet: the refresh error is the only warning.
    {
        SmallNetwork net(threeCountries());
        net.tor.replies["GETINFO ns/all"] = "551 Tor has no usable consensus yet\r\n";
        // A scored and a manual preset must fail alike, since both need the relay list first.
        // Tor's reply becomes the warning as it stands, line end included.
        for (const Json& request : {Json{{"preset", "fastest"}}, manual({"DE"}, Json::array(), Json::array())}) {
            const Json plan = net.evaluate(request);
            EXPECT_EQ(plan["applicable"], false) << request.dump();
            EXPECT_EQ(plan["confidence"], "Unavailable");
            EXPECT_EQ(plan["reasons"], Json::array());
            EXPECT_EQ(plan["warnings"], Json::array({"551 Tor has no usable consensus yet\r\n"}));
        }
    }
    // Relays that no GeoIP range places, or that are not Running: no pools at all.
    {
        // The synthetic table ends at 4.x, so the first two relays have no country. The third lies
        // in DE but lacks Running, so no country has a usable relay.
        SmallNetwork net({{"nowhere", 1, "8.0.0.1", kExit, 100}, {"unknown", 2, "9.0.0.1", kExit, 100},
                          {"down", 3, "1.0.0.1", "Exit Fast Stable Valid", 100}});
        const Json plan = net.evaluate({{"preset", "privacy"}});
        EXPECT_EQ(plan["warnings"], Json::array({"No usable country pools are available. Check Tor's packaged GeoIP "
                                                 "data and wait for bootstrap."}));
        EXPECT_EQ(plan["safety_weight"], 100);
    }
    // Pools too small: five middles and two exits, plus two guards for a single country.
    {
        std::vector<FakeRelay> relays;
        // Five relays with guard flags give DE exactly the minimum of five middles, and the two NL
        // exits below are exactly the minimum for the exit. DE/NL is therefore the only possible
        // pair.
        for (int i = 0; i < 5; ++i) relays.push_back({"de" + std::to_string(i), 10 + i, "1.0." + std::to_string(i) + ".1", kGuard, 100});
        relays.push_back({"nl-exit", 20, "2.0.0.1", kExit, 100});
        relays.push_back({"nl-exit2", 21, "2.1.0.1", kExit, 100});
        SmallNetwork net(relays);
        net.tor.replies["GETINFO entry-guards"] = guardsReply({fingerprintFor(10)});
        const Json ok = net.evaluate({{"preset", "balanced"}});
        EXPECT_EQ(ok["route"]["middle"], Json::array({"DE"}));
        EXPECT_EQ(ok["route"]["exit"], Json::array({"NL"}));
        EXPECT_EQ(ok["guard_countries"], Json::array({"DE"}));
        // No single country will do: DE has guards and middles but no exit, and NL has two exits
        // but neither guards nor five middles.
        const Json single = net.evaluate({{"preset", "single_country"}});
        EXPECT_EQ(single["applicable"], false);
        EXPECT_EQ(single["warnings"], Json::array({"No country combination meets the minimum pool: five eligible "
                                                   "middles and two exits (plus two guards for single-country mode)."}));
        // The guard countries are found before the pairs are tried, so they stay in the plan when
        // no pair is left. The guard counts as preserved here, because an unavailable plan filters
        // nothing.
        EXPECT_EQ(single["guard_countries"], Json::array({"DE"}));
        EXPECT_EQ(single["preserves_guard"], true);
        EXPECT_EQ(single["performance_weight"], 100);

        // Removes nl-exit2 from the planner's own list. This works only because the list is still
        // fresh: a new "GETINFO ns/all" would bring the relay back.
        net.model.relays.pop_back();  // one exit is not enough
        const Json none = net.evaluate({{"preset", "balanced"}});
        EXPECT_EQ(none["applicable"], false);
        EXPECT_EQ(none["candidate_count"], 0);
    }
}

// Two countries with identical pools tie on every number; the larger middle code wins.
TEST(PresetPlans, TieGoesToTheLargerMiddleCode) {
    std::vector<FakeRelay> relays;
    // Relays with kExit serve as middle and as exit, so five in each country meet both minimums in
    // DE and in NL.
    for (int i = 0; i < 5; ++i) {
        relays.push_back({"de" + std::to_string(i), 10 + i, "1.0." + std::to_string(i) + ".1", kExit, 100});
        relays.push_back({"nl" + std::to_string(i), 20 + i, "2.0." + std::to_string(i) + ".1", kExit, 100});
    }
    SmallNetwork net(relays);
    const Json plan = net.evaluate({{"preset", "privacy"}});
    EXPECT_EQ(plan["route"]["middle"], Json::array({"NL"}));
    EXPECT_EQ(plan["route"]["exit"], Json::array({"DE"}));
    // Only DE/NL and NL/DE remain, because "privacy" drops the pairs of one country. "fastest"
    // below keeps those two as well and has four.
    EXPECT_EQ(plan["candidate_count"], 2);
    const Json fastest = net.evaluate({{"preset", "fastest"}});
    EXPECT_EQ(fastest["route"]["middle"], Json::array({"NL"}));
    EXPECT_EQ(fastest["route"]["exit"], Json::array({"DE"}));  // equal performance: the one-country pairs are less safe
    EXPECT_EQ(fastest["candidate_count"], 4);
}

TEST(PresetPlans, UnavailablePlanKeepsWhatWasKnown) {
    Json plan = {{"applicable", true}, {"confidence", "Consensus only"}, {"reasons", {"a"}},
                 {"warnings", {"first"}}, {"guard_countries", {"DE"}}, {"safety_weight", 45}};
    // The plan is changed in place and also returned. The new warning goes after the old one, the
    // reasons are cleared because they spoke for a usable route, and fields such as the guard
    // countries and the weights stay.
    const Json copy = unavailablePlan(plan, "second");
    EXPECT_EQ(copy, plan);
    EXPECT_EQ(plan, (Json{{"applicable", false}, {"confidence", "Unavailable"}, {"reasons", Json::array()},
                          {"warnings", {"first", "second"}}, {"guard_countries", {"DE"}}, {"safety_weight", 45}}));
}

}  // namespace
}  // namespace ombrix
