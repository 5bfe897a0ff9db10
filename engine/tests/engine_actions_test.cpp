// The action table through the facade without a running Tor: bad requests are refused with
// their sentences, recorded in lastError and the log, and change nothing on disk.
#include "common/files.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tor_engine.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// Crossed with the four non-object arguments in the first loop below, these ten names give 40
// refusals. An action added to the engine gets that check once it is listed here too.
const char* const kActions[] = {"app.ready",         "tor.start",     "tor.stop",        "tor.restart",
                                "tor.closeCircuit",  "countries.refresh", "bridges.apply", "settings.save",
                                "tor.resetGuards",   "log.clear"};

// This line is well formed, so the refusals in the tests below come from what is added to it or
// from the saved route.
const std::string kBridge =
    "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 "
    "cert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA iat-mode=0";

// The settings file has to exist before the engine is constructed, because construction is when
// the saved theme enters the state. Members are destroyed in reverse order, so the engine goes
// before the folders it works in.
struct StoppedEngine {
    explicit StoppedEngine(const std::string& name) : folders(name) {
        fs::create_directories(folders.data);
        test::writeBytes(settingsFile(), Json{{"settings", {{"theme", "light"}}}}.dump());
        engine = std::make_unique<TorEngine>(folders.app.native());
    }
    fs::path settingsFile() const { return folders.data / L"settings.json"; }
    test::EngineFolders folders;
    // A pointer lets a test rewrite settings.json and then put a second engine in place of the
    // first.
    std::unique_ptr<TorEngine> engine;
};

TEST(EngineActions, BadRequestsAreRefusedAndChangeNothing) {
    StoppedEngine tor("bad-requests");
    // Read after construction, so that the comparison at the end covers the requests alone.
    const std::string before = test::readBytes(tor.settingsFile());
    struct Case {
        std::string action;
        Json args;
        std::string error;
    };
    // The order matters at the end of the test: after the loop, lastError must still be the
    // sentence of the last case.
    std::vector<Case> cases;
    for (const char* action : kActions)
        for (const Json& args : {Json::array(), Json("text"), Json(5), Json(nullptr)})
            cases.push_back({action, args, "Action arguments must be an object"});
    // Names are compared exactly, so a different case makes an action unknown. An empty name is
    // quoted as it is, which leaves nothing after the colon.
    cases.push_back({"route.nothing", Json::object(), "Unknown action: route.nothing"});
    cases.push_back({"Tor.Start", Json::object(), "Unknown action: Tor.Start"});
    cases.push_back({"", Json::object(), "Unknown action: "});
    // A line break, 21 digits and a number instead of text all get the sentence about the missing
    // connection, so without Tor the form of the id is not what is reported.
    for (const Json& id : {Json("12\nSIGNAL SHUTDOWN"), Json("123456789012345678901"), Json(12)})
        cases.push_back({"tor.closeCircuit", {{"id", id}}, "Start Tor and wait for its control connection"});
    cases.push_back({"countries.refresh", Json::object(), "Start Tor and wait for its control connection"});
    cases.push_back({"settings.save", {{"settings", Json::array()}}, "Settings must be an object"});
    // Both values hold a line break followed by a Tor option, which would become a line of its own
    // if the text were copied into torrc. The value is refused whole, not cut at the break.
    cases.push_back({"settings.save", {{"settings", {{"theme", "dark\nSocksPort 0"}}}}, "Unknown theme"});
    cases.push_back({"settings.save", {{"settings", {{"socksPort", "9050\nControlPort 1"}}}}, "Ports must be numbers"});
    // The newline separates two bridge lines. The carriage return after the second is what carries
    // an extra option along.
    cases.push_back({"bridges.apply",
                     {{"enabled", true}, {"lines", kBridge + "\n" + kBridge + "\rUseBridges 0"}},
                     "Control characters are not allowed"});
    cases.push_back({"bridges.apply",
                     {{"enabled", true}, {"lines", kBridge + " # spare"}},
                     "Bridge lines cannot contain '#'. Paste each bridge line without comments."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " " + c.args.dump());
        // errorOf gives the text of the exception, or an empty string when nothing is thrown, so
        // an accepted request fails here as well.
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform(c.action, c.args); }), c.error);
        const Json state = tor.engine->state();
        EXPECT_EQ(state["lastError"], c.error);
        EXPECT_EQ(state["logs"].back()["level"], "error");
        EXPECT_EQ(state["logs"].back()["message"], c.error);
        EXPECT_EQ(state["status"], "Stopped");
        EXPECT_EQ(state["settings"]["theme"], "light");
    }
    // One comparison after the loop is enough: a write by an earlier case would still show in the
    // bytes.
    EXPECT_EQ(test::readBytes(tor.settingsFile()), before);
    EXPECT_FALSE(fs::exists(tor.folders.data / L"torrc"));
    // A failure while Tor is stopped stays visible: no tick clears it.
    tor.engine->tick();
    EXPECT_EQ(tor.engine->state()["lastError"], cases.back().error);
}

// Tor refuses UseBridges with EntryNodes in words the user cannot act on: the engine refuses it
// first, before anything is written or stopped.
TEST(EngineActions, BridgesWithEntryCountriesAreRefusedFirst) {
    StoppedEngine tor("bridges-entry");
    const fs::path settings = tor.settingsFile();
    // The route is put into the file by hand, so the test depends on loading it and not on another
    // action.
    Json document = Json::parse(test::readBytes(settings));
    document["route"] = {{"entry", {"DE"}}, {"middle", Json::array()}, {"exit", Json::array()}};
    test::writeBytes(settings, document.dump());
    // The first engine loaded the file before the route was in it, so a new one has to be
    // constructed. It is built before the old one is destroyed, and both exist for a moment.
    tor.engine = std::make_unique<TorEngine>(tor.folders.app.native());
    const std::string before = test::readBytes(settings);
    const std::string error = test::errorOf(
        [&] { tor.engine->perform("bridges.apply", {{"enabled", true}, {"type", "obfs4"}, {"lines", kBridge}}); });
    EXPECT_EQ(error,
              "Bridges and entry countries cannot be used together: with bridges, the bridge is the entry. Clear the "
              "entry countries on the Route page, or turn bridges off.");
    EXPECT_EQ(test::readBytes(settings), before);
    EXPECT_FALSE(fs::exists(tor.folders.data / L"torrc"));
    // The candidate file is checked too, so the refusal has to come before a new configuration is
    // even prepared.
    EXPECT_FALSE(fs::exists(tor.folders.data / L"torrc.candidate"));
    EXPECT_EQ(tor.engine->state()["bridges"]["enabled"], false);
}

TEST(EngineActions, SettingsSaveWithoutPortChange) {
    StoppedEngine tor("settings-save");
    // A key the engine does not know is dropped, and the rest of the request is still saved.
    const Json result = tor.engine->perform("settings.save", {{"settings", {{"theme", "dark"}, {"unknownKey", 1}}}});
    EXPECT_EQ(result["restarted"], false);
    EXPECT_EQ(result["settings"]["theme"], "dark");
    EXPECT_FALSE(result["settings"].contains("unknownKey"));
    const Json saved = Json::parse(test::readBytes(tor.settingsFile()));
    EXPECT_EQ(saved["settings"]["theme"], "dark");
    // A theme does not concern Tor, so saving one leaves torrc unwritten.
    EXPECT_FALSE(fs::exists(tor.folders.data / L"torrc"));

    // A new port while Tor is stopped writes both files and restarts nothing.
    const Json moved = tor.engine->perform("settings.save", {{"settings", {{"socksPort", 19150}}}});
    EXPECT_EQ(moved["restarted"], false);
    EXPECT_EQ(tor.engine->state()["socksPort"], 19150);
    // The search takes in the whole line up to its newline, so the loopback address, the isolation
    // flag and the exact port are checked together.
    EXPECT_NE(test::readBytes(tor.folders.data / L"torrc").find("SocksPort 127.0.0.1:19150 IsolateSOCKSAuth\n"),
              std::string::npos);
    EXPECT_EQ(Json::parse(test::readBytes(tor.settingsFile()))["settings"]["socksPort"], 19150);
}

TEST(EngineActions, LogClearAndAppReady) {
    StoppedEngine tor("log-clear");
    const Json ready = tor.engine->perform("app.ready", Json::object());
    // The action returns the same snapshot as state(). The two can be equal because nothing in a
    // stopped engine moves between the calls.
    EXPECT_EQ(ready, tor.engine->state());
    EXPECT_FALSE(ready["logs"].empty());
    EXPECT_EQ(tor.engine->perform("log.clear", Json::object()), Json({{"cleared", true}}));
    // Clearing must not log a line about itself, or the list would hold one entry here.
    EXPECT_TRUE(tor.engine->state()["logs"].empty());
}

TEST(EngineActions, ResetGuardsWithoutTor) {
    StoppedEngine tor("guards");
    const fs::path stateFile = tor.folders.data / L"tor-data" / L"state";
    // No state file: nothing removed, the warning still logged.
    EXPECT_EQ(tor.engine->perform("tor.resetGuards", Json::object()), Json({{"recordsRemoved", 0}}));
    EXPECT_EQ(tor.engine->state()["logs"].back()["message"],
              "Explicit guard recovery removed 0 saved guard records; the previous state is backed up.");

    // Four lines go: three Guard lines, whatever their in= value or line ending, and the
    // EntryGuardDownSince line. The last line has no newline here but gets one in the rewritten
    // file.
    const std::string old = "# Tor state file\nGuard in=default rsa_id=AA\r\nGuard in=default rsa_id=BB\n"
                            "EntryGuardDownSince x\nTorVersion Tor 0.4.8\nGuard in=bridges rsa_id=CC\nLastWritten 2026";
    for (int round = 1; round <= 5; ++round) {
        // The previous round removed the records, so the file is written anew to give this round
        // four again.
        test::writeBytes(stateFile, old);
        EXPECT_EQ(tor.engine->perform("tor.resetGuards", Json::object()), Json({{"recordsRemoved", 4}}));
        EXPECT_EQ(test::readBytes(stateFile), "# Tor state file\nTorVersion Tor 0.4.8\nLastWritten 2026\n");
        std::vector<fs::path> backups;
        for (const auto& entry : fs::directory_iterator(stateFile.parent_path()))
            if (entry.path().filename().wstring().rfind(L"state.before-guard-reset-", 0) == 0)
                backups.push_back(entry.path());
        // The expected counts are 1, 2, 3, 3, 3. Rounds follow each other quickly, so backup names
        // must differ even then: a reused name would leave one file in round 2.
        EXPECT_EQ(backups.size(), static_cast<size_t>(std::min(round, 3)));
        // A backup is a byte copy, with the carriage return and the missing final newline kept.
        for (const fs::path& backup : backups) EXPECT_EQ(test::readBytes(backup), old);
    }
}

}  // namespace
}  // namespace ombrix
