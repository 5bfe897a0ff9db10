// settings.json in the hands of its user and of other programs while Tor runs, through the facade
// on the private Tor network with one connected engine for all cases: the same settings written
// again in other forms change nothing, a broken hand edit is never saved over (and its mend is
// loaded with the records made meanwhile), and an exact path's SOCKS port edited in place is the
// port Tor then listens on.
#include "common/files.h"
#include "common/text.h"
#include "engine/measurement_history.h"
#include "engine/settings_file.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/settings_file_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "tests/support/testnet_env.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Json readDocument(const fs::path& file) { return Json::parse(test::readBytes(file)); }

long long secondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// A loopback port nothing listens on, none of the ones given.
int otherPort(const std::set<int>& taken) {
    int port = 0;
    do port = test::unusedLoopbackPort();
    while (taken.contains(port));
    return port;
}

// The document with its top-level keys in reverse order (the engine writes them sorted).
std::string reversedKeys(const Json& document) {
    std::string text = "{";
    for (auto item = document.rbegin(); item != document.rend(); ++item) {
        if (text.size() > 1) text += ",\n";
        text += "  " + Json(item.key()).dump() + ": " + item.value().dump(2);
    }
    return text + "\n}\n";
}

class SettingsOwnerOnTestnet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tor = new test::TestnetEngine("settings-owner");
        writeFileAtomic(tor->data / L"settings.json", userDocument(*tor).dump());
        tor->build();
        tor->engine->perform("tor.start", Json::object());
    }
    static void TearDownTestSuite() {
        delete tor;
        tor = nullptr;
    }

    static Json connected() { return tor->waitStatus("Connected", 120s); }

    // An exit check asked for, and its end.
    static Json checkExit() {
        tor->engine->perform("tor.checkExit", Json::object());
        return tor->tickUntil([](const Json& s) { return s["exit"]["state"] != "checking"; }, 60s);
    }

    static test::TestnetEngine* tor;
    const fs::path file = tor->data / L"settings.json";
};

test::TestnetEngine* SettingsOwnerOnTestnet::tor = nullptr;

// A sync tool or an editor writes the same settings every second in other forms while exit checks
// run, forced so that their records wait to be saved onto a file written again meanwhile (the
// file is written after every tick while a check runs). The settings in force are the same
// throughout: no new generation, no restart of Tor, no word of a change, and a change made on the
// first generation is still taken.
TEST_F(SettingsOwnerOnTestnet, TheSameSettingsWrittenInOtherFormsChangeNothing) {
    const Json first = connected();
    ASSERT_EQ(first["status"], "Connected");
    const size_t recordsBefore = readDocument(file).value("measurements", Json::array()).size();
    const std::vector<std::function<std::string(const Json&)>> forms = {
        [](const Json& d) { return d.dump(); },
        [](const Json& d) { return d.dump(4); },
        reversedKeys,
        [](const Json& d) { return d.dump(1, '\t') + "\r\n"; },
    };

    const auto start = Clock::now();
    const auto end = start + 40s;
    auto nextWrite = Clock::now();
    auto nextCheck = Clock::now();
    int writes = 0, checks = 0, verified = 0;
    std::string changed;
    Json state = first;
    while (Clock::now() < end) {
        const bool checking = state["exit"]["state"] == "checking";
        if (checking || Clock::now() >= nextWrite) {
            test::writeBytes(file, forms[writes % forms.size()](readDocument(file)));
            ++writes;
            nextWrite = Clock::now() + 1s;
        }
        if (!checking && state["ready"] == true && Clock::now() >= nextCheck) {
            tor->engine->perform("tor.checkExit", Json::object());
            ++checks;
            nextCheck = Clock::now() + 4s;
        }
        std::this_thread::sleep_for(80ms);
        const bool wasChecking = state["exit"]["state"] == "checking";
        state = tor->tick();
        if (wasChecking && state["exit"]["state"] == "verified") ++verified;
        if (changed.empty() &&
            (state["settingsGeneration"] != first["settingsGeneration"] || state["pid"] != first["pid"])) {
            changed = std::to_string(secondsSince(start)) + " s in: generation " + state["settingsGeneration"].dump() +
                      ", pid " + state["pid"].dump();
        }
    }
    std::printf("%d writes in other forms, %d exit checks asked for, %d verified\n", writes, checks, verified);
    EXPECT_EQ(changed, "") << "the same settings were taken for a change";
    EXPECT_GE(verified, 5) << "too few exit checks to have records wait";
    EXPECT_EQ(state["status"], "Connected");
    EXPECT_EQ(state["settingsGeneration"], first["settingsGeneration"]);
    EXPECT_EQ(state["pid"], first["pid"]);
    std::vector<std::string> told;
    for (const Json& entry : state["logs"])
        if (entry["message"].get<std::string>().find("changed outside") != std::string::npos) told.push_back(entry["message"]);
    EXPECT_TRUE(told.empty()) << told.size() << " times: " << told.front();

    EXPECT_EQ(test::errorOf([&] {
                  tor->engine->perform("bookmark.save",
                                       {{"name", "Same"}, {"settingsGeneration", first["settingsGeneration"]}});
              }),
              "");
    const Json saved = readDocument(file);
    EXPECT_EQ(saved["bookmarks"].back()["name"], "Same");
    EXPECT_GE(saved["measurements"].size(), recordsBefore + static_cast<size_t>(verified))
        << "every verified check's record is saved";
}

// The user breaks settings.json by hand (a missing quote, beside another SOCKS port) while Tor
// runs. Exit checks, one while the edit may still be being written and one after it was found
// broken, have records to save; for the whole while the file stays the broken edit to the byte,
// lastError says it cannot be loaded, and Tor runs on as it was. The user mends it (valid, another
// port): it is loaded within seconds, and the records made meanwhile are saved onto it.
TEST_F(SettingsOwnerOnTestnet, ABrokenHandEditIsNeverSavedOverAndItsMendGetsTheRecords) {
    const Json before = connected();
    ASSERT_EQ(before["status"], "Connected");
    const int port = before["socksPort"];
    const Json document = readDocument(file);
    const size_t recordsBefore = document.value("measurements", Json::array()).size();

    const int brokenPort = otherPort({port, tor->controlPort});
    Json edit = document;
    edit["settings"]["socksPort"] = brokenPort;
    std::string broken = edit.dump(2);
    const std::string key = "\"socksPort\": " + std::to_string(brokenPort);
    const size_t at = broken.find(key);
    ASSERT_NE(at, std::string::npos);
    broken.erase(at + std::string("\"socksPort").size(), 1);  // "socksPort: 12345
    const long long editedTs = unixSeconds();
    test::writeBytes(file, broken);
    const auto edited = Clock::now();

    Json state = checkExit();
    EXPECT_EQ(state["exit"]["state"], "verified");
    state = tor->tickUntil(
        [](const Json& s) { return s["lastError"].get<std::string>().find("cannot be loaded") != std::string::npos; },
        20s);
    state = checkExit();
    EXPECT_EQ(state["exit"]["state"], "verified");

    std::string overwritten, moved;
    const auto until = Clock::now() + 40s;
    state = tor->tickUntil(
        [&](const Json& s) {
            if (overwritten.empty() && test::readBytes(file) != broken)
                overwritten = std::to_string(secondsSince(edited)) + " s after the edit";
            if (moved.empty() && (s["running"] != true || s["pid"] != before["pid"] || s["socksPort"] != port))
                moved = std::to_string(secondsSince(edited)) + " s after the edit: " + s["status"].dump() + ", pid " +
                        s["pid"].dump() + ", SOCKS port " + s["socksPort"].dump();
            return Clock::now() >= until;
        },
        50s);
    EXPECT_EQ(overwritten, "") << "settings.json was saved over";
    EXPECT_EQ(test::readBytes(file), broken);
    EXPECT_EQ(moved, "") << "Tor left the settings in force";
    const std::string told = state["lastError"];
    EXPECT_NE(told.find(pathToUtf8(file)), std::string::npos) << told;
    EXPECT_NE(told.find("cannot be loaded"), std::string::npos) << told;
    EXPECT_EQ(state["status"], "Connected");
    EXPECT_EQ(tor->curlExitCheck(port).first, 0u);

    // Mended: valid, with yet another port.
    const int mendedPort = otherPort({port, brokenPort, tor->controlPort});
    Json mended = document;
    mended["settings"]["socksPort"] = mendedPort;
    const long long mendedTs = unixSeconds();
    test::writeBytes(file, mended.dump(2));
    state = tor->tickUntil([&](const Json& s) { return s["socksPort"] == mendedPort; }, 10s);
    EXPECT_EQ(state["socksPort"], mendedPort);
    // The two checks' records (and any periodic one's) made while it was broken are saved onto it.
    const auto madeWhileBroken = [&](const Json& saved) {
        size_t count = 0;
        for (const Json& record : saved.value("measurements", Json::array()))
            if (record.value("ts", 0LL) >= editedTs && record.value("ts", 0LL) <= mendedTs) ++count;
        return count;
    };
    tor->tickUntil([&](const Json&) { return madeWhileBroken(readDocument(file)) >= 2; }, 10s);
    const Json saved = readDocument(file);
    EXPECT_GE(madeWhileBroken(saved), 2u) << saved["measurements"].dump();
    EXPECT_GE(saved["measurements"].size(), recordsBefore + 2);
    EXPECT_EQ(saved["settings"]["socksPort"], mendedPort);
    EXPECT_EQ(saved["bookmarks"], document["bookmarks"]);
    state = tor->tickUntil([&](const Json& s) { return s["status"] == "Connected" && s["socksPort"] == mendedPort; }, 120s);
    EXPECT_EQ(tor->curlExitCheck(mendedPort).first, 0u);
}

// An exact path runs; the user edits its SOCKS port in settings.json in place, as sed -i or an
// editor does. Within a minute Tor takes connections on the new port, the path carries them to
// its exit, the exit check through that port verifies the path's exit, and the file keeps the edit.
TEST_F(SettingsOwnerOnTestnet, AnExactPathsSocksPortEditedInPlaceIsWhereTorListens) {
    Json state = connected();
    ASSERT_EQ(state["status"], "Connected");
    test::waitForTheWholeNetwork(*tor);
    const std::string exitAddress = test::readTestnetEnv().relay("relayDE").address;
    tor->engine->perform("route.build", {{"path", "SE,DE"}, {"hops", 2}});
    const int port = tor->engine->state()["socksPort"];
    ASSERT_EQ(tor->exitThroughSocks(port), exitAddress);

    const int newPort = otherPort({port, tor->controlPort});
    Json edited = readDocument(file);
    ASSERT_EQ(edited["route"]["preset"], "advanced");
    edited["settings"]["socksPort"] = newPort;
    test::writeBytes(file, edited.dump(2));
    const auto editedAt = Clock::now();

    std::string through;
    while (Clock::now() - editedAt < 60s) {
        through = tor->exitThroughSocks(newPort);
        if (through == exitAddress) break;
        const auto next = Clock::now() + 1s;
        tor->tickUntil([&](const Json&) { return Clock::now() >= next; }, 5s);
    }
    ASSERT_EQ(through, exitAddress) << "port " << newPort << " carried nothing within 60 s of the edit; "
                                    << tor->engine->state()["socksPort"] << " is shown";
    std::printf("the path's exit answered through the new port %lld s after the edit\n",
                static_cast<long long>(secondsSince(editedAt)));

    tor->tickUntil([](const Json& s) { return s["ready"] == true && s["exit"]["state"] != "checking"; }, 60s);
    state = checkExit();
    EXPECT_EQ(state["exit"]["state"], "verified");
    EXPECT_EQ(state["exit"]["ip"], exitAddress);
    EXPECT_EQ(state["socksPort"], newPort);
    EXPECT_EQ(state["route"]["preset"], "advanced");
    const Json saved = readDocument(file);
    EXPECT_EQ(saved["settings"]["socksPort"], newPort);
    EXPECT_EQ(saved["route"], edited["route"]);
}

// The user edits settings.json into what Tor cannot run on: a SOCKS port another program listens
// on (found at the start), then a bridge line the configuration test refuses. Each time Tor runs on
// as it was, on the settings in force, and lastError says why and what comes next. The file is the
// edit to the byte through an exit check whose record waits, and nothing was kept aside, as nothing
// replaced it. Last: the run ends, and the waiting record is not saved over the edit.
TEST_F(SettingsOwnerOnTestnet, AnEditTorCannotRunOnStaysTheUsers) {
    Json state = connected();
    ASSERT_EQ(state["status"], "Connected");
    const int port = state["socksPort"];
    const int takenPort = otherPort({port, tor->controlPort});
    test::HeldPort other(takenPort);
    const Json document = readDocument(file);
    const long long lastLogBefore = state["logs"].back()["id"];
    const auto keptBefore = leftovers(tor->data);
    std::string edited;
    const struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string reason;
        std::chrono::seconds held;
    } cases[] = {
        {"a SOCKS port in use", [&](Json& d) { d["settings"]["socksPort"] = takenPort; },
         "Port " + std::to_string(takenPort) + " is already in use", 20s},
        {"a bridge line Tor cannot parse",
         [](Json& d) { d["bridges"] = {{"enabled", true}, {"type", "obfs4"}, {"lines", "obfs4 not-an-address\n"}}; },
         "", 8s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json edit = document;
        c.edit(edit);
        edited = edit.dump(2);
        test::writeBytes(file, edited);
        const auto editedAt = Clock::now();

        state = tor->tickUntil(
            [](const Json& s) { return s["lastError"].get<std::string>().find("Tor cannot run on it") != std::string::npos; },
            30s);
        const std::string told = state["lastError"];
        EXPECT_NE(told.find(c.reason), std::string::npos) << told;
        EXPECT_NE(told.find("the file stays as you wrote it until your next save"), std::string::npos) << told;
        state = tor->waitStatus("Connected", 120s);
        EXPECT_EQ(state["socksPort"], port);
        EXPECT_EQ(state["bridges"], document.value("bridges", state["bridges"]));
        EXPECT_EQ(state["lastError"], told) << "said for as long as it holds";
        EXPECT_EQ(checkExit()["exit"]["state"], "verified");
        std::string overwritten;
        state = tor->tickUntil(
            [&](const Json&) {
                if (overwritten.empty() && test::readBytes(file) != edited)
                    overwritten = std::to_string(secondsSince(editedAt)) + " s after the edit";
                return Clock::now() - editedAt >= c.held;
            },
            c.held + 20s);
        EXPECT_EQ(overwritten, "") << "settings.json was saved over";
        EXPECT_EQ(state["socksPort"], port);
        EXPECT_EQ(state["status"], "Connected");
        // The exact path of the test before carries the traffic on the port in force.
        EXPECT_EQ(tor->exitThroughSocks(port), test::readTestnetEnv().relay("relayDE").address);
        for (const Json& entry : state["logs"]) {
            if (entry["id"].get<long long>() <= lastLogBefore) continue;
            const std::string message = entry["message"];
            EXPECT_EQ(message.find("kept as"), std::string::npos) << message;
            EXPECT_EQ(message.find("was written over"), std::string::npos) << message;
        }
        EXPECT_EQ(leftovers(tor->data), keptBefore) << "nothing kept aside, as nothing replaced it";
        if (&c == &cases[0]) {
            // The user puts the file back as it was: the sentence goes, and Tor is not restarted.
            const Json pid = state["pid"];
            test::writeBytes(file, document.dump(2));
            state = tor->tickUntil([](const Json& s) { return s["lastError"] == ""; }, 10s);
            EXPECT_EQ(state["pid"], pid);
        }
    }

    tor->engine->shutdown();
    EXPECT_EQ(test::readBytes(file), edited) << "the run's end saved its records over the edit";
}

// settings.json broken at launch: the user connects on the defaults, then edits the file by hand
// into settings Tor cannot run on (a SOCKS port another program listens on). Tor runs on the
// defaults throughout, and they are still said to stand in for the user's settings; the file is
// the edit to the byte. The user removes it: the defaults still stand in, not the user's settings.
TEST(SettingsDefaultsOnTestnet, AnEditTorCannotRunOnLeavesTheDefaultsInForce) {
    test::TestnetEngine tor("defaults-owner");
    const fs::path file = tor.data / L"settings.json";
    test::writeBytes(file, "{\"settings\": {\"socksPort\": 90");
    tor.build();
    Json state = tor.engine->state();
    ASSERT_EQ(state["settingsDefaults"], true);
    const int port = state["socksPort"];
    const std::string refused = test::errorOf([&] { tor.engine->perform("tor.start", Json::object()); });
    if (refused.find("is already in use") != std::string::npos)
        GTEST_SKIP() << "connecting on the defaults needs their ports free: " << refused;
    ASSERT_EQ(refused, "");
    state = tor.waitStatus("Connected", 120s);
    ASSERT_EQ(state["status"], "Connected");
    EXPECT_EQ(tor.curlExitCheck(port).first, 0u);

    const int takenPort = otherPort({port, state["controlPort"].get<int>()});
    test::HeldPort other(takenPort);
    const std::string edit = Json{{"settings", {{"socksPort", takenPort}}}}.dump(2);
    test::writeBytes(file, edit);
    state = tor.tickUntil(
        [](const Json& s) { return s["lastError"].get<std::string>().find("Tor cannot run on it") != std::string::npos; },
        30s);
    EXPECT_NE(state["lastError"].get<std::string>().find("Port " + std::to_string(takenPort) + " is already in use"),
              std::string::npos)
        << state["lastError"];
    state = tor.waitStatus("Connected", 120s);
    EXPECT_EQ(state["socksPort"], port);
    EXPECT_EQ(state["settingsDefaults"], true) << "Tor runs on the defaults";
    EXPECT_EQ(tor.curlExitCheck(port).first, 0u);
    EXPECT_EQ(test::readBytes(file), edit);

    fs::remove(file);
    const auto removedAt = Clock::now();
    state = tor.tickUntil([&](const Json&) { return Clock::now() - removedAt >= 2 * kSettingsLookEvery + 1s; }, 20s);
    EXPECT_EQ(state["settingsDefaults"], true) << "the file removed is not the user's settings in force";
    EXPECT_EQ(state["socksPort"], port);
    EXPECT_EQ(state["status"], "Connected");
}

}  // namespace
}  // namespace ombrix
