// The route actions on the private Tor network through the TorEngine facade: a preview, a manual
// route with two exit countries, an exit country that moves the verified exit, refused input that changes nothing, an apply that cannot
// save and puts Tor's route back, twenty exit switches in a row with conflux on, and the reset.
#include "common/text.h"
#include "engine/tests/testnet_engine.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "torctl/control_client.h"
#include "torctl/reply_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kNoPool[] =
    "No country combination meets the minimum pool: five eligible middles and two exits (plus two guards for "
    "single-country mode).";

// Exit relays of the network by address and by country.
struct Exits {
    std::map<std::string, std::string> countryOf;  // address to country
    std::vector<std::string> countries;
};

Exits networkExits() {
    Exits exits;
    std::ifstream in(fs::u8path(test::readEnv("OMBRIX_TESTNET")) / "testnet.env");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("RELAY=", 0) != 0 || line.find(" role=exit") == std::string::npos) continue;
        auto field = [&](const std::string& key) {
            const std::size_t at = line.find(" " + key + "=");
            const std::size_t start = at + key.size() + 2;
            return line.substr(start, line.find(' ', start) - start);
        };
        exits.countryOf[field("address")] = field("country");
        exits.countries.push_back(field("country"));
    }
    return exits;
}

class RouteOnTestnet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tor_ = new test::TestnetEngine("route-actions");
        tor_->build();
        tor_->engine->perform("tor.start", Json::object());
        tor_->waitStatus("Connected", 120s);
        side_ = new test::SideController(*tor_);
        // A young network votes flags in over its first consensuses; the planner keeps a relay
        // list for minutes, so reload it until every exit and guard country shows.
        std::vector<std::string> exitCountries = networkExits().countries;
        std::sort(exitCountries.begin(), exitCountries.end());
        for (auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;) {
            countries_ = tor_->engine->perform("countries.refresh", Json::object())["countries"];
            if (countries_["exit"] == Json(exitCountries) && countries_["entry"].size() >= 3 &&
                countries_["middle"].size() >= 6) {
                break;
            }
            std::this_thread::sleep_for(2s);
        }
        ASSERT_EQ(countries_["exit"], Json(exitCountries)) << countries_.dump();
    }
    static void TearDownTestSuite() {
        delete side_;
        delete tor_;
    }

    Json perform(const std::string& action, const Json& args) { return tor_->engine->perform(action, args); }
    std::string failure(const std::string& action, const Json& args) {
        return test::errorOf([&] { tor_->engine->perform(action, args); });
    }
    std::string conf(const std::string& key) { return trim(side_->client.sendCommand("GETCONF " + key, 15000)); }
    std::optional<std::string> file(const wchar_t* name) {
        const fs::path path = tor_->data / name;
        if (!fs::exists(path)) return std::nullopt;
        return test::readBytes(path);
    }
    // The address the exit-check service sees through the engine's SOCKS port.
    std::string verifiedExit() {
        const auto [code, output] = tor_->curlExitCheck(tor_->socksPort);
        if (code != 0) return "curl failed: " + output;
        try {
            return Json::parse(output).at("IP").get<std::string>();
        } catch (const std::exception&) {
            return "unreadable answer: " + output;
        }
    }
    Json applyExit(const std::string& country) {
        return perform("route.apply", {{"preset", "manual"}, {"exit", {country}}});
    }

    static test::TestnetEngine* tor_;
    static test::SideController* side_;
    static Json countries_;  // the engine's country lists once the network is complete
};
Json RouteOnTestnet::countries_;
test::TestnetEngine* RouteOnTestnet::tor_ = nullptr;
test::SideController* RouteOnTestnet::side_ = nullptr;

TEST_F(RouteOnTestnet, PreviewAnswersPlans) {
    // One relay per country: no pair has pools for a scored preset.
    const Json scored = perform("route.preview", {{"preset", "balanced"}});
    EXPECT_EQ(scored.size(), 13u);
    EXPECT_EQ(scored["applicable"], false);
    EXPECT_EQ(scored["warnings"], Json::array({kNoPool}));

    // A hand-picked exit alone is checked against the pools only.
    const Exits exits = networkExits();
    ASSERT_FALSE(exits.countries.empty());
    const Json exitOnly = perform("route.preview", {{"preset", "manual"}, {"exit", {exits.countries[0]}}});
    EXPECT_EQ(exitOnly["applicable"], true) << exitOnly.dump();
    EXPECT_EQ(exitOnly["confidence"], "Manual selection");

    const Json nowhere = perform("route.preview", {{"preset", "manual"}, {"exit", {"ZZ"}}});
    EXPECT_EQ(nowhere["warnings"], Json::array({"No usable relay is currently available in ZZ for the exit position."}));
    EXPECT_EQ(tor_->engine->state()["route"]["exit"], Json::array()) << "a preview changes nothing";
}

// All three positions make the preview draw a path for port 80, which the network's exits accept.
TEST_F(RouteOnTestnet, ManualRouteWithTwoExitCountriesPreviewsAndApplies) {
    const Exits exits = networkExits();
    ASSERT_GE(exits.countries.size(), 3u);
    const std::string entry = countries_["entry"][0];
    const Json exitCountries = {exits.countries[0], exits.countries[1]};
    std::string middle;
    for (const Json& code : countries_["middle"]) {
        if (middle.empty() && code != entry && std::find(exitCountries.begin(), exitCountries.end(), code) == exitCountries.end())
            middle = code;
    }
    const Json request = {{"preset", "manual"}, {"entry", {entry}}, {"middle", {middle}}, {"exit", exitCountries}};
    const Json route = {{"entry", {entry}}, {"middle", {middle}}, {"exit", exitCountries}};

    const Json preview = perform("route.preview", request);
    EXPECT_EQ(preview["applicable"], true) << preview.dump();
    EXPECT_EQ(preview["warnings"], Json::array());
    EXPECT_EQ(preview["confidence"], "Manual selection");
    EXPECT_EQ(preview["route"], route);

    const Json applied = perform("route.apply", request);
    for (const char* position : {"entry", "middle", "exit"}) EXPECT_EQ(applied["route"][position], route[position]);
    EXPECT_EQ(conf("ExitNodes"), "250 ExitNodes={" + exits.countries[0] + "},{" + exits.countries[1] + "}");
    EXPECT_EQ(conf("EntryNodes"), "250 EntryNodes={" + entry + "}");
    tor_->waitStatus("Connected", 60s);
    const std::string exit = verifiedExit();
    ASSERT_TRUE(exits.countryOf.count(exit)) << exit;
    EXPECT_NE(exits.countryOf.at(exit), exits.countries[2]) << "the exit left the chosen countries";
    perform("route.reset", Json::object());
}

TEST_F(RouteOnTestnet, ExitCountryMovesTheVerifiedExitAndBadInputChangesNothing) {
    const Exits exits = networkExits();
    ASSERT_GE(exits.countries.size(), 2u);
    const std::string country = exits.countries[1];
    const std::size_t historyBefore = tor_->engine->state()["history"].size();
    const Json applied = applyExit(country);
    EXPECT_EQ(applied["route"]["exit"], Json::array({country}));
    EXPECT_EQ(conf("ExitNodes"), "250 ExitNodes={" + country + "}");
    EXPECT_EQ(conf("StrictNodes"), "250 StrictNodes=1");
    const std::string exit = verifiedExit();
    EXPECT_EQ(exits.countryOf.count(exit) ? exits.countryOf.at(exit) : exit, country);
    const Json state = tor_->engine->state();
    ASSERT_EQ(state["history"].size(), historyBefore + 1);
    EXPECT_EQ(state["history"][0]["name"], "manual");
    EXPECT_EQ(state["history"][0]["exit"], Json::array({country}));

    struct Case {
        const char* action;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"route.apply", {{"preset", "turbo"}}, "Unknown route preset."},
        {"route.apply", {{"preset", "balanced"}}, kNoPool},
        {"route.apply", {{"preset", "manual"}, {"exit", {"ZZ"}}},
         "No usable relay is currently available in ZZ for the exit position."},
        {"route.apply", {{"preset", "manual"}, {"exit", {"D-"}}}, "Countries must be two-letter codes"},
        {"route.apply", {{"preset", "manual"}, {"performance", 150}}, "Route sliders must be between 0 and 100"},
        {"route.apply", {{"preset", "custom"}, {"safety", "high"}}, "Route sliders must be between 0 and 100"},
        {"route.preview", {{"preset", "custom"}, {"safety", "high"}}, "Route sliders must be between 0 and 100"},
        {"route.preview", {{"preset", "manual"}, {"exit", {"d1"}}}, "Invalid country code: D1"},
        {"bookmark.save", {{"exit", {country}}}, "Bookmark name must contain 1\u201380 characters"},
        {"bookmark.delete", Json::object(), "The argument \"id\" must be text."},
    };
    const auto settings = file(L"settings.json");
    const auto torrc = file(L"torrc");
    for (const Case& c : cases) {
        const std::string error = failure(c.action, c.args);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.args.dump();
        EXPECT_EQ(file(L"settings.json"), settings) << c.args.dump();
        EXPECT_EQ(file(L"torrc"), torrc) << c.args.dump();
        EXPECT_EQ(conf("ExitNodes"), "250 ExitNodes={" + country + "}") << c.args.dump();
    }
    EXPECT_EQ(perform("history.delete", {{"id", "no such entry"}}), (Json{{"deleted", "no such entry"}}));
    EXPECT_EQ(file(L"settings.json"), settings);
    EXPECT_EQ(tor_->engine->state()["history"].size(), historyBefore + 1);
}

TEST_F(RouteOnTestnet, ApplyThatCannotSavePutsTorsRouteBack) {
    const Exits exits = networkExits();
    ASSERT_GE(exits.countries.size(), 2u);
    applyExit(exits.countries[0]);
    const auto settings = file(L"settings.json");
    const fs::path blocker = tor_->data / L"settings.json.tmp";
    fs::create_directories(blocker);  // the atomic save cannot write its copy
    const std::string error = failure("route.apply", {{"preset", "manual"}, {"exit", {exits.countries[1]}}});
    fs::remove(blocker);
    EXPECT_NE(error.find("settings.json"), std::string::npos) << error;
    EXPECT_EQ(conf("ExitNodes"), "250 ExitNodes={" + exits.countries[0] + "}");
    EXPECT_EQ(tor_->engine->state()["route"]["exit"], Json::array({exits.countries[0]}));
    EXPECT_EQ(file(L"settings.json"), settings);
}

// With conflux, Tor keeps linked circuit sets ready; a changed ExitNodes must still move every
// new connection to the chosen country. The network's client fragment turns conflux off, so it
// is turned back on here. Before the apply kept conflux off under a country route, about one
// switch in twenty left through the previous exit.
TEST_F(RouteOnTestnet, TwentyExitSwitchesWithConflux) {
    const Exits exits = networkExits();
    ASSERT_GE(exits.countries.size(), 2u);
    side_->client.sendCommand("SETCONF ConfluxEnabled=1", 15000);
    for (int i = 0; i < 50 && side_->get("circuit-status").find("PURPOSE=CONFLUX_LINKED") == std::string::npos; ++i) {
        tor_->tick();  // until Tor has linked a set, so that the first switch meets one
        std::this_thread::sleep_for(200ms);
    }
    int wrong = 0;
    int linkedSeen = 0;
    std::string misses;
    for (int i = 0; i < 20; ++i) {
        const std::string country = exits.countries[static_cast<std::size_t>(i) % exits.countries.size()];
        applyExit(country);
        tor_->tick();
        const std::string exit = verifiedExit();
        const std::string seen = exits.countryOf.count(exit) ? exits.countryOf.at(exit) : exit;
        if (seen != country) {
            ++wrong;
            misses += " #" + std::to_string(i + 1) + " " + country + " got " + seen;
            std::printf("miss %d: circuits after the switch:\n%s\n", i + 1, side_->get("circuit-status").c_str());
        }
        linkedSeen += side_->get("circuit-status").find("PURPOSE=CONFLUX_LINKED") != std::string::npos;
    }
    std::printf("conflux watch: %d of 20 exit switches verified in another country%s; conflux sets still linked "
                "after %d switches\n",
                wrong, misses.c_str(), linkedSeen);
    EXPECT_EQ(wrong, 0) << misses;
    EXPECT_EQ(conf("ConfluxEnabled"), "250 ConfluxEnabled=0");
    perform("route.reset", Json::object());
    EXPECT_EQ(conf("ConfluxEnabled"), "250 ConfluxEnabled=auto");
}

TEST_F(RouteOnTestnet, ResetBringsTorsDefaultsBack) {
    const Exits exits = networkExits();
    applyExit(exits.countries.at(0));
    const Json reset = perform("route.reset", Json::object());
    EXPECT_EQ(reset["route"]["exit"], Json::array());
    EXPECT_EQ(reset["route"]["preset"], "tor_default");
    EXPECT_EQ(conf("ExitNodes"), "250 ExitNodes=");
    EXPECT_EQ(conf("EntryNodes"), "250 EntryNodes=");
    EXPECT_EQ(conf("StrictNodes"), "250 StrictNodes=0");
    EXPECT_EQ(tor_->engine->state()["history"][0]["name"], "Tor default");
    tor_->waitStatus("Connected", 60s);
    const std::string exit = verifiedExit();
    EXPECT_TRUE(exits.countryOf.count(exit)) << exit;
}

// The actions that need Tor, with missing and wrongly typed arguments: refused in sentences, never
// in the JSON library's words. Runs last: the route actions that pass leave Tor's default routing.
TEST_F(RouteOnTestnet, WrongArgumentsAreRefusedInSentences) {
    const std::vector<std::string> routeKeys = {"preset", "performance", "safety", "entry", "middle", "exit"};
    const std::pair<const char*, std::vector<std::string>> actions[] = {
        {"tor.closeCircuit", {"id"}},
        {"route.preview", routeKeys},
        {"route.apply", routeKeys},
        {"route.build", {"path", "hops"}},
    };
    for (const auto& [action, keys] : actions) {
        std::vector<Json> requests = {Json::object()};
        for (const std::string& key : keys)
            for (const Json& value : test::wrongTypedValues()) {
                // A hop count the rules take would build a real path.
                if (key == "hops" && value.is_number_integer() && value >= 2 && value <= 7) continue;
                requests.push_back({{key, value}});
            }
        for (const Json& args : requests) {
            if (std::string(action) == "route.build" && args.empty()) continue;  // restores defaults: not a fault
            const std::string error = failure(action, args);
            EXPECT_EQ(error.find("json.exception"), std::string::npos) << action << " " << args.dump() << ": " << error;
        }
    }
    EXPECT_EQ(failure("tor.closeCircuit", Json::object()), "Invalid circuit ID");
    EXPECT_EQ(failure("route.build", {{"hops", "3"}}), "The argument \"hops\" must be a whole number.");
    EXPECT_EQ(failure("route.build", {{"path", 5}}), "The argument \"path\" must be text.");
    EXPECT_EQ(failure("route.preview", {{"exit", "DE"}}), "The argument \"exit\" must be a list of country codes.");
}

}  // namespace
}  // namespace ombrix
