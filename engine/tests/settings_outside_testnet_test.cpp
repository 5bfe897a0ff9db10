// settings.json changed by other programs while the engine runs, through the facade on the private
// Tor network with real files written as those programs write them: restored after a first start,
// edited in place by hand (well and badly), written back after a wait for it ended, emptied and
// written while others may read it, and released while a change made on the defaults shown comes.
// Nothing the user put in the file is ever saved over unread.
#include "common/files.h"
#include "common/text.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/settings_file_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/linux_processes.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// As a text editor saves: the same file, emptied and written in place.
void editInPlace(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

Json readDocument(const fs::path& file) { return Json::parse(test::readBytes(file)); }

// Any torrc written holds the user's SOCKS port (and bridge, when given); a running Tor is on it.
void expectNothingOnOtherPorts(const test::TestnetEngine& tor, const Json& state, int socksPort,
                               const std::string& bridge = {}) {
    for (const fs::path& torrc : {tor.data / L"torrc", tor.data / L"torrc.candidate"}) {
        const auto found = torrcText(torrc);
        if (!found) continue;
        const std::string& text = *found;
        EXPECT_NE(text.find("SocksPort 127.0.0.1:" + std::to_string(socksPort)), std::string::npos) << text;
        if (!bridge.empty()) {
            EXPECT_TRUE(usesTheBridge(torrc, bridge)) << text;
        }
    }
    if (state["running"] == true) {
        EXPECT_EQ(state["socksPort"], socksPort);
    }
}

// A first start (no settings.json), then the user's file put back 1.5 s later, as a restored
// backup: it is read within seconds, Connect runs Tor on its port, and the exit check's record
// is saved onto it, not defaults over it.
TEST(SettingsOutside, ARestoredFileIsReadAndNeverSavedOver) {
    test::TestnetEngine tor("outside-restored");
    const fs::path file = tor.data / L"settings.json";
    fs::remove(file);
    tor.build();
    const Json first = tor.engine->state();
    EXPECT_EQ(first["socksPort"], 9050);

    std::this_thread::sleep_for(1500ms);
    writeFileAtomic(file, userDocument(tor).dump());
    const auto restored = Clock::now();
    Json state = tor.tickUntil([&](const Json& s) { return s["socksPort"] == tor.socksPort; }, 8s);
    std::printf("restored file read after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restored).count()));
    EXPECT_NE(state["settingsGeneration"], first["settingsGeneration"]);
    EXPECT_EQ(state["bookmarks"].size(), 1u);
    EXPECT_EQ(logsStartingWith(state, "info", pathToUtf8(file) + " was changed outside Ombrix").size(), 1u);

    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    state = tor.tickUntil([](const Json& s) { return s["exit"]["state"] == "verified"; }, 60s);
    const Json saved = readDocument(file);
    EXPECT_EQ(saved["settings"]["socksPort"], tor.socksPort);
    EXPECT_EQ(saved["settings"]["controlPort"], tor.controlPort);
    EXPECT_EQ(saved["route"]["exit"], Json::array({exitCountry()}));
    EXPECT_EQ(saved["bookmarks"].at(0)["name"], "Work");
    EXPECT_GE(saved["measurements"].size(), 1u) << "the exit check's record is saved onto the file";
    tor.engine->perform("tor.stop", Json::object());
}

// While Tor runs, the user edits settings.json by hand: another SOCKS port and a renamed saved
// route. The edit is put in force (Tor restarted on the port), a change made before it is
// refused, and the exit check's save keeps it. Then a broken edit: Tor keeps running on what is
// in force, the broken bytes are kept, and what is saved after holds the settings in force.
TEST(SettingsOutside, AHandEditIsPutInForceAndABrokenOneIsKept) {
    test::TestnetEngine tor("outside-edited");
    const fs::path file = tor.data / L"settings.json";
    const std::string path = pathToUtf8(file);
    writeFileAtomic(file, userDocument(tor).dump());
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    const Json before = tor.engine->state();

    int newPort = 0;
    do newPort = test::unusedLoopbackPort();
    while (newPort == tor.socksPort || newPort == tor.controlPort);
    Json edited = readDocument(file);
    edited["settings"]["socksPort"] = newPort;
    edited["bookmarks"][0]["name"] = "Office";
    editInPlace(file, edited.dump(2));
    const auto editedAt = Clock::now();
    Json state = tor.tickUntil([&](const Json& s) { return s["socksPort"] == newPort; }, 8s);
    EXPECT_LE(Clock::now() - editedAt, 8s);
    EXPECT_NE(state["settingsGeneration"], before["settingsGeneration"]);
    EXPECT_EQ(state["bookmarks"][0]["name"], "Office");
    state = tor.tickUntil([&](const Json& s) { return s["status"] == "Connected" && s["socksPort"] == newPort; }, 120s);
    ASSERT_EQ(state["status"], "Connected");
    EXPECT_EQ(tor.curlExitCheck(newPort).first, 0u);

    // Made on the settings before the edit: refused, and the file keeps the edit.
    const std::string stale = "This change was made on the settings in force before " + path +
                              " was changed outside Ombrix; nothing was changed. The settings it holds are shown "
                              "now: make the change again on them.";
    EXPECT_EQ(test::errorOf([&] {
                  tor.engine->perform("bookmark.save", {{"name", "Home"}, {"settingsGeneration", before["settingsGeneration"]}});
              }),
              stale);
    // The exit check of the restarted Tor records its result onto the edit.
    const size_t records = edited.value("measurements", Json::array()).size();
    state = tor.tickUntil(
        [&](const Json& s) {
            return s["exit"]["state"] == "verified" && readDocument(file).value("measurements", Json::array()).size() > records;
        },
        60s);
    Json saved = readDocument(file);
    EXPECT_EQ(saved["settings"]["socksPort"], newPort);
    EXPECT_EQ(saved["bookmarks"].size(), 1u);
    EXPECT_EQ(saved["bookmarks"][0]["name"], "Office");
    EXPECT_GE(saved["measurements"].size(), 1u);

    // A broken edit (a typo): what is in force stays, and so does Tor, for as long as it lasts.
    const std::string broken = edited.dump(2).substr(0, 40);
    editInPlace(file, broken);
    const auto until = Clock::now() + 6s;
    state = tor.tickUntil(
        [&](const Json& s) {
            EXPECT_EQ(s["running"], true);
            EXPECT_EQ(s["socksPort"], newPort);
            return Clock::now() >= until;
        },
        15s);
    EXPECT_EQ(state["status"], "Connected");
    EXPECT_EQ(state["bookmarks"][0]["name"], "Office");
    const std::string told = state["lastError"];
    EXPECT_EQ(told.rfind(path + " was changed outside Ombrix and cannot be loaded (", 0), 0u) << told;
    EXPECT_NE(told.find("the settings in force stay, its content was kept as "), std::string::npos) << told;
    EXPECT_EQ(logsStartingWith(state, "warn", told).size(), 1u);
    tor.engine->perform("bookmark.save", {{"name", "Home"}, {"settingsGeneration", state["settingsGeneration"]}});
    const std::vector<std::string> kept = leftovers(tor.data);
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
    EXPECT_EQ(test::readBytes(tor.data / fs::u8path(kept[0])), broken);
    saved = readDocument(file);
    EXPECT_EQ(saved["settings"]["socksPort"], newPort);
    EXPECT_EQ(saved["settings"]["controlPort"], tor.controlPort);
    EXPECT_EQ(saved["bookmarks"].size(), 2u);
    EXPECT_EQ(tor.engine->state()["lastError"], "") << "settings.json holds settings again";
    tor.engine->perform("tor.stop", Json::object());
}

// Connected with saved routes, the user renames a backup over settings.json: another SOCKS port,
// saved routes and history of its own. Tor restarts on it with the file as the backup byte for
// byte, and from then on the file holds exactly the backup's port and lists, also after the run
// ends at once.
TEST(SettingsOutside, ARestoredBackupIsTheFileFromTheMomentTorRunsOnIt) {
    test::TestnetEngine tor("outside-backup");
    const fs::path file = tor.data / L"settings.json";
    // An exit check's record made while the backup comes is rightly saved onto it with the
    // restart: the first check's record is on the file before, and no later check is due.
    Json user = userDocument(tor);
    user["settings"]["autoCheckSeconds"] = 0;
    writeFileAtomic(file, user.dump());
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    const Json checked = tor.tickUntil(
        [&](const Json& s) {
            return s["exit"]["state"] == "verified" && !readDocument(file).value("measurements", Json::array()).empty();
        },
        60s);
    ASSERT_EQ(checked["exit"]["state"], "verified");

    int backupPort = 0;
    do backupPort = test::unusedLoopbackPort();
    while (backupPort == tor.socksPort || backupPort == tor.controlPort);
    Json backup = userDocument(tor);
    backup["settings"]["socksPort"] = backupPort;
    backup["bookmarks"] = Json::array({{{"id", "B2"}, {"name", "From the backup"}, {"preset", "tor_default"}}});
    backup["history"] = Json::array({{{"id", "H2"}, {"name", "Backup history"}, {"preset", "tor_default"}},
                                     {{"id", "H3"}, {"name", "Older backup history"}, {"preset", "tor_default"}}});
    // Compact, as the engine never writes it: a save of the same values shows in the bytes.
    const std::string backupBytes = backup.dump();
    const fs::path copy = tor.data / L"settings.json.bak";
    test::writeBytes(copy, backupBytes);
    ASSERT_TRUE(MoveFileExW(copy.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));

    // Every state on the way: once Tor runs on the backup's port, the file holds the backup.
    std::string wrong;
    std::optional<std::string> bytesOnRestart;
    const Json state = tor.tickUntil(
        [&](const Json& s) {
            const bool onBackup = s["running"] == true && s["socksPort"] == backupPort;
            // Read at once: once Tor is ready, an exit check saves its record onto the file.
            if (onBackup && !bytesOnRestart) bytesOnRestart = test::readBytes(file);
            if (onBackup && wrong.empty()) {
                const Json saved = readDocument(file);
                if (saved["settings"]["socksPort"] != backupPort || saved["bookmarks"] != backup["bookmarks"] ||
                    saved["history"] != backup["history"])
                    wrong = s["status"].get<std::string>() + ": " + saved.dump();
            }
            return s["status"] == "Connected" && s["socksPort"] == backupPort;
        },
        120s);
    ASSERT_EQ(state["status"], "Connected");
    EXPECT_EQ(bytesOnRestart, backupBytes) << "settings.json was written before Tor ran on it";
    EXPECT_EQ(wrong, "") << "the file lost the backup while Tor restarted on it";
    EXPECT_EQ(state["bookmarks"], backup["bookmarks"]);
    EXPECT_EQ(state["history"], backup["history"]);
    // The run ends at once: what the next launch loads is the backup.
    tor.engine->shutdown();
    tor.engine.reset();
    const Json saved = readDocument(file);
    EXPECT_EQ(saved["settings"]["socksPort"], backupPort);
    EXPECT_EQ(saved["bookmarks"], backup["bookmarks"]);
    EXPECT_EQ(saved["history"], backup["history"]);
}

// Connect waits for a held file that another program then deletes and writes back 4.5 s later,
// after the wait gave the settings up: Tor never runs on other ports, the file that comes back is
// read and the sentence that the settings are gone withdrawn, and the first-run answer is saved
// onto it.
TEST(SettingsOutside, AFileWrittenBackAfterTheWaitEndedIsRead) {
    const std::string bridge = test::testnetValue("BRIDGE");
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    test::TestnetEngine tor("outside-late");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, bridgeUserDocument(tor, bridge).dump());
    const std::string unixMarker = tor.install.unixFolder + "/data/torrc";

    HeldFile held(file, 5000ms, 4500ms);
    tor.build();
    EXPECT_EQ(tor.engine->perform("tor.start", Json::object()), Json({{"started", false}, {"waiting", true}}));
    std::string output;
    ASSERT_TRUE(held.holder.waitForOutput("deleted", 15s, output)) << output;
    const auto deleted = Clock::now();
    bool replacingTold = false;
    Json state = tor.tickUntil(
        [&](const Json& s) {
            expectNothingOnOtherPorts(tor, s, tor.socksPort, bridge);
            if (s["running"] == true || s["status"] == "Starting") ADD_FAILURE() << "Tor started without being asked";
            if (s["lastError"].get<std::string>().find("is missing while another program replaces it") != std::string::npos)
                replacingTold = true;
            return s["socksPort"] == tor.socksPort;
        },
        15s);
    std::printf("written back and read %lld ms after the deletion\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deleted).count()));
    EXPECT_TRUE(replacingTold) << "while missing, the sentences say it is being replaced, not held";
    EXPECT_LE(Clock::now() - deleted, 4500ms + 8s);
    EXPECT_EQ(state["bridges"]["enabled"], true);
    EXPECT_EQ(state["bridges"]["lines"], bridge + "\n");
    EXPECT_EQ(state["lastError"].get<std::string>().find("your saved settings are gone"), std::string::npos)
        << state["lastError"];
    EXPECT_EQ(state["settingsDefaults"], false);
    EXPECT_TRUE(test::linuxProcessesWith(unixMarker).empty());

    tor.engine->perform("settings.save", {{"settings", {{"updateCheck", false}, {"updateAsked", true}}},
                                          {"settingsGeneration", state["settingsGeneration"]}});
    const Json saved = readDocument(file);
    EXPECT_EQ(saved["settings"]["updateAsked"], true);
    EXPECT_EQ(saved["settings"]["socksPort"], tor.socksPort);
    EXPECT_EQ(saved["settings"]["controlPort"], tor.controlPort);
    EXPECT_EQ(saved["bridges"]["lines"], bridge + "\n");
}

// Connect waits for a held file that its holder then empties and writes 1.5 s later while letting
// others read it: the empty file is not taken for a broken one, and Tor connects on what comes.
TEST(SettingsOutside, AFileEmptiedAndWrittenWhileAStartWaitsIsWaitedFor) {
    const std::string bridge = test::testnetValue("BRIDGE");
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    test::TestnetEngine tor("outside-emptied");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, bridgeUserDocument(tor, bridge).dump());

    HeldFile held(file, 5000ms, 1500ms, true);
    tor.build();
    EXPECT_EQ(tor.engine->perform("tor.start", Json::object()), Json({{"started", false}, {"waiting", true}}));
    Json state = tor.tickUntil(
        [&](const Json& s) {
            expectNothingOnOtherPorts(tor, s, tor.socksPort, bridge);
            return s["status"] == "Connected";
        },
        150s);
    std::string output;
    EXPECT_TRUE(held.holder.waitForOutput("written", 1s, output)) << output;
    ASSERT_EQ(state["status"], "Connected");
    EXPECT_EQ(state["socksPort"], tor.socksPort);
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(conf(tor, "Bridge"), "250 Bridge=" + bridge);
    EXPECT_TRUE(logsStartingWith(state, "warn", "Could not load saved settings").empty()) << state["logs"].dump(1);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    EXPECT_EQ(readDocument(file)["settings"]["socksPort"], tor.socksPort);
    tor.engine->perform("tor.stop", Json::object());
}

// Held while the engine is built, let go: a full settings.save made on the snapshot of defaults,
// sent without a generation, in the very call that reads the file, is refused; the file stays.
TEST(SettingsOutside, AChangeWithoutAGenerationInTheCallThatReadsTheFileIsRefused) {
    test::TestnetEngine tor("outside-same-call");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, userDocument(tor).dump());
    const std::string before = test::readBytes(file);
    Json shown;
    {
        HeldFile held(file, 5000ms);
        tor.build();
        shown = tor.engine->state();
    }
    ASSERT_EQ(shown["settingsUnread"], true);
    Json form = shown["settings"];
    form["autoCheckSeconds"] = 60;
    const std::string told = test::errorOf([&] { tor.engine->perform("settings.save", {{"settings", form}}); });
    EXPECT_EQ(told.rfind("This change was made on the defaults shown before your saved settings were loaded", 0), 0u)
        << told;
    EXPECT_EQ(test::readBytes(file), before);
    const Json state = tor.engine->state();
    EXPECT_EQ(state["settings"]["socksPort"], tor.socksPort);
    EXPECT_EQ(state["settings"]["controlPort"], tor.controlPort);
}

}  // namespace
}  // namespace ombrix
