// The engine object after construction, its log, the settings.json writer and backup pruning.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "torctl/tests/scripted_peer.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

TEST(EngineObject, FreshSnapshotHasEveryKey) {
    test::EngineFolders folders("fresh");
    TorEngine engine(folders.app.native());
    const Json state = engine.state();
    std::vector<std::string> keys;
    // The keys come out in sorted order, so a key added to the snapshot belongs at its sorted
    // place in the list below.
    for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"availableCountries", "bookmarks", "bootstrap", "bridges", "circuits",
                                              "connected", "controlPort", "controlReady", "cooldown", "dataDirectory",
                                              "exit", "geoipAvailable", "history", "lastError", "logs", "measurement",
                                              "operation", "pid", "ready", "route", "running", "settings", "settingsDefaults",
                                              "settingsGeneration", "settingsUnread", "socksPort", "status", "transfer", "uptime",
                                              "version"}));
    EXPECT_EQ(state["settingsUnread"], false);
    EXPECT_EQ(state["status"], "Stopped");
    EXPECT_EQ(state["settings"], defaultSettings(folders.app));
    EXPECT_EQ(state["settings"]["torPath"], pathToUtf8(folders.torExe()));
    EXPECT_EQ(state["route"], defaultRoute());
    EXPECT_EQ(state["bridges"], defaultBridges());
    EXPECT_EQ(state["exit"]["state"], "unchecked");
    EXPECT_EQ(state["measurement"]["state"], "idle");
    EXPECT_TRUE(state["measurement"]["kbps"].is_null());
    EXPECT_EQ(state["transfer"], Json({{"read", 0}, {"written", 0}, {"downloadRate", 0}, {"uploadRate", 0}}));
    EXPECT_EQ(state["availableCountries"], emptyCountryLists());
    EXPECT_EQ(state["socksPort"], 9050);
    EXPECT_EQ(state["controlPort"], 9051);
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(state["geoipAvailable"], false);
    EXPECT_EQ(state["dataDirectory"], pathToUtf8(folders.data));
    // A single line also means that a missing GeoIP file is no reason for a warning: it shows in
    // geoipAvailable alone.
    ASSERT_EQ(state["logs"].size(), 1u);
    EXPECT_EQ(state["logs"][0]["message"], "Ombrix ready. Tor traffic begins when you press Start.");
    EXPECT_EQ(state["logs"][0]["level"], "info");
    EXPECT_TRUE(fs::is_directory(folders.data / L"tor-data"));
    EXPECT_FALSE(fs::exists(folders.data / L"settings.json")) << "construction writes no settings";
}

TEST(EngineObject, GeoipPresenceIsReported) {
    test::EngineFolders folders("geoip");
    test::writeBytes(folders.app / L"Tor" / L"geoip", "16777216,16777471,AU\n");
    TorEngine engine(folders.app.native());
    EXPECT_EQ(engine.state()["geoipAvailable"], true);
    for (const Json& entry : engine.state()["logs"]) EXPECT_EQ(entry["level"], "info") << entry;
}

// A GeoIP file that cannot be read leaves every relay without a country: one warning says why.
TEST(EngineObject, UnreadableGeoipIsReportedOnce) {
    test::EngineFolders folders("geoip-unreadable");
    const fs::path geoip = folders.app / L"Tor" / L"geoip";
    // A folder takes the place of the file, so the path exists but cannot be read as a file.
    fs::create_directories(geoip);
    TorEngine engine(folders.app.native());
    const Json state = engine.state();
    // Availability goes by the path being there, which is why it stays true while the warning
    // below tells of the failed read.
    EXPECT_EQ(state["geoipAvailable"], true);
    std::vector<std::string> warnings;
    for (const Json& entry : state["logs"])
        if (entry["level"] == "warn") warnings.push_back(entry["message"]);
    EXPECT_EQ(warnings, std::vector<std::string>{"Cannot read the GeoIP file " + pathToUtf8(geoip) +
                                                 "; relay countries are unknown."});
}

TEST(DataFolder, EnvironmentOrLocalApplicationData) {
    test::EngineFolders folders("datafolder");
    // Constructing EngineFolders has already pointed the data folder rule at the test's own
    // folder.
    EXPECT_EQ(engineDataFolder(), folders.data);

    const fs::path previous = fs::current_path();
    // A relative value is resolved against the current directory, so that has to be a known folder
    // for the next check.
    fs::current_path(folders.root);
    test::setEnv(L"OMBRIX_DATA_DIR", L"relative\\data");
    EXPECT_EQ(engineDataFolder(), folders.root / L"relative" / L"data");
    // The current directory belongs to the whole process, so it is put back before anything else
    // depends on it. Windows also refuses to delete a folder that is some process's current
    // directory.
    fs::current_path(previous);

    // An empty variable counts as not set, and the rule falls back to the local application data
    // folder.
    test::setEnv(L"OMBRIX_DATA_DIR", L"");
    PWSTR local = nullptr;
    ASSERT_HRESULT_SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local));
    const fs::path expected = fs::path(local) / L"Ombrix";
    // The shell allocates this string and the caller has to free it. The path built above holds
    // its own copy, so freeing it now is fine.
    CoTaskMemFree(local);
    EXPECT_EQ(engineDataFolder(), expected);
    EXPECT_FALSE(fs::exists(folders.root / L"relative")) << "the rule itself creates nothing";
}

class EngineImplTest : public ::testing::Test {
protected:
    // The folders come first because the engine takes its paths from them. The running test's name
    // goes into the folder, which keeps the tests of this fixture apart.
    void SetUp() override {
        folders = std::make_unique<test::EngineFolders>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        impl = std::make_unique<TorEngine::Impl>(folders->app.native());
    }
    std::unique_ptr<test::EngineFolders> folders;
    // Declared after the folders, so it is destroyed before them.
    std::unique_ptr<TorEngine::Impl> impl;
};

TEST_F(EngineImplTest, LogCutsMessagesAndKeeps400Entries) {
    // Drops the constructor's line so that indexes start at 0 below. The id counter is not touched
    // by this.
    impl->state["logs"] = Json::array();
    impl->log("info", std::string(4096, 'a'));
    // One byte over the limit: the message is cut to 4096 bytes.
    impl->log("warn", std::string(4097, 'b'));
    // The euro sign takes three bytes, so this is 4097 bytes long. The limit counts bytes, not
    // characters, and one 'c' is lost.
    impl->log("error", "\xe2\x82\xac" + std::string(4094, 'c'));
    // A cut never splits a character, and bytes that are not UTF-8 are replaced, so the
    // snapshot always serialises.
    impl->log("info", std::string(4095, 'd') + "\xe2\x82\xac");
    // Neither byte is part of a valid character: \xff cannot occur in UTF-8, and \xc3 needs a
    // continuation byte where '(' stands. Each is replaced on its own and the bracket survives.
    impl->log("info", "Tor said \xff\xc3(");
    const Json& logs = impl->state["logs"];
    EXPECT_EQ(logs[0]["message"].get<std::string>().size(), 4096u);
    EXPECT_EQ(logs[1]["message"].get<std::string>(), std::string(4096, 'b'));
    EXPECT_EQ(logs[1]["level"], "warn");
    EXPECT_EQ(logs[2]["message"].get<std::string>(), "\xe2\x82\xac" + std::string(4093, 'c'));
    // The sign would occupy bytes 4096 to 4098. Cutting at 4096 would leave its first byte alone,
    // so the whole character goes and 4095 bytes remain.
    EXPECT_EQ(logs[3]["message"].get<std::string>(), std::string(4095, 'd'));
    EXPECT_EQ(logs[4]["message"].get<std::string>(), "Tor said \xef\xbf\xbd\xef\xbf\xbd(");
    EXPECT_NO_THROW(serialiseStored(logs));
    EXPECT_TRUE(std::regex_match(logs[0]["time"].get<std::string>(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));

    const std::uint64_t firstId = logs[0]["id"].get<std::uint64_t>();
    EXPECT_EQ(firstId, 2u) << "the constructor's line was number 1";
    // With the five messages above this makes 401 entries, one more than the log holds.
    for (int i = 0; i < 396; ++i) impl->log("info", "line " + std::to_string(i));
    EXPECT_EQ(impl->state["logs"].size(), 400u);
    EXPECT_EQ(impl->state["logs"][0]["id"], firstId + 1) << "the 401st entry removed the first";
    // Ids run without gaps: the first message had 2, so the 401st has 402.
    EXPECT_EQ(impl->state["logs"][399]["id"], firstId + 400);

    impl->state["logs"] = Json::array();  // a cleared log keeps counting
    impl->log("info", "after clearing");
    // The next id is 403. Emptying the list must not restart the numbers, or two different lines
    // could carry the same id.
    EXPECT_EQ(impl->state["logs"][0]["id"], firstId + 401);
}

TEST_F(EngineImplTest, SavedDocumentLayout) {
    impl->state["bookmarks"] = Json::array({{{"id", "X"}, {"name", "Caf\xc3\xa9 \xe6\x97\xa5"}}});
    // Measurements live beside the state, not in it, and still have to reach the file.
    impl->measurements = Json::array({{{"kbps", 1.5}}});
    impl->state["availableCountries"]["exit"] = {"DE"};
    // The log is part of the state but not of the saved document. If it slipped in, the count of
    // seven keys below would fail.
    impl->state["logs"].push_back("not saved");
    impl->saveSettings();
    const std::string bytes = test::readBytes(impl->settingsPath());
    EXPECT_EQ(bytes.front(), '{');
    EXPECT_EQ(bytes.back(), '}') << "no newline after the closing brace";
    // These 18 bytes pin the indent of two spaces and the first key.
    EXPECT_EQ(bytes.substr(0, 18), "{\n  \"bookmarks\": [");
    EXPECT_NE(bytes.find("Caf\xc3\xa9 \xe6\x97\xa5"), std::string::npos) << "UTF-8 written as is";
    std::vector<size_t> positions;
    // The newline and exactly two spaces tie the search to top-level keys, because nested keys are
    // indented further.
    for (const char* key : {"bookmarks", "bridges", "countries", "history", "measurements", "route", "settings"})
        positions.push_back(bytes.find("\n  \"" + std::string(key) + "\": "));
    // Rising positions prove that the keys are written in sorted order.
    for (size_t i = 0; i < positions.size(); ++i) {
        ASSERT_NE(positions[i], std::string::npos) << i;
        if (i > 0) {
            EXPECT_LT(positions[i - 1], positions[i]);
        }
    }
    const Json parsed = Json::parse(bytes);
    EXPECT_EQ(parsed.size(), 7u);
    EXPECT_EQ(parsed, impl->buildPersistedDocument());
    EXPECT_EQ(parsed["countries"]["exit"], Json({"DE"}));
    // The write goes through a temporary file next to settings.json, and a finished save leaves
    // none behind.
    EXPECT_FALSE(fs::exists(impl->settingsPath().native() + L".tmp"));
}

TEST_F(EngineImplTest, InvalidUtf8IsNeverWritten) {
    impl->saveSettings();
    const std::string before = test::readBytes(impl->settingsPath());
    // The log replaces such a byte, but saved settings are refused instead: replacing it would
    // silently change what the user stored.
    impl->state["history"] = Json::array({{{"name", std::string("bad \xff byte")}}});
    EXPECT_EQ(test::errorOf([&] { impl->saveSettings(); }),
              "These settings hold text that is not valid UTF-8, so they were not saved.");
    // The check has to come before the file is opened for writing, or the good copy would be lost.
    EXPECT_EQ(test::readBytes(impl->settingsPath()), before);
}

TEST_F(EngineImplTest, SaveFailureKeepsTheOldFile) {
    impl->saveSettings();
    const std::string before = test::readBytes(impl->settingsPath());
    // A folder at the temporary file's path makes the save fail before settings.json itself is
    // touched.
    fs::create_directories(impl->settingsPath().native() + L".tmp");  // the temporary file cannot be made
    impl->state["settings"]["theme"] = "light";
    try {
        impl->saveSettings();
        FAIL() << "saved";
    } catch (const std::runtime_error& e) {
        // The sentence names the file and the system's reason.
        const std::string lead = "Changes cannot be saved: Cannot write " + pathToUtf8(impl->settingsPath()) + ": ";
        // The lead is compared and not the whole sentence, because the system's reason depends on
        // the Windows language.
        EXPECT_EQ(std::string(e.what()).substr(0, lead.size()), lead) << e.what();
        // More than four further characters means that some reason was added, whatever its
        // wording.
        EXPECT_GT(std::string(e.what()).size(), lead.size() + 4) << e.what();
    }
    EXPECT_EQ(test::readBytes(impl->settingsPath()), before);
}

// The engine's own saves write settings.json only when it would change: a file that cannot be
// replaced then costs nothing, and another program's formatting of the same settings is kept.
TEST_F(EngineImplTest, OwnSavesWriteOnlyWhatDiffers) {
    impl->saveSettings();
    // The same settings with an indent of four: the content is equal and the bytes differ.
    const std::string reformatted = Json::parse(test::readBytes(impl->settingsPath())).dump(4);
    test::writeBytes(impl->settingsPath(), reformatted);
    // The engine takes the rewritten file in as an outside change first, so the save below has
    // nothing of its own to add.
    impl->takeUpOutsideChange();
    const fs::path blocker = impl->settingsPath().native() + L".tmp";
    fs::create_directories(blocker);  // any write would fail
    impl->saveSettingsOrReport();
    // With the blocker in place an attempted write would have set lastError, so an empty one
    // proves that no write was tried.
    EXPECT_EQ(impl->state["lastError"], "");
    EXPECT_EQ(test::readBytes(impl->settingsPath()), reformatted);
    // Now the state differs from the file, so the next save has to write and runs into the
    // blocker.
    impl->state["settings"]["theme"] = "light";
    impl->saveSettingsOrReport();
    // Nobody asked for a change: the failure is told without saying one could not be saved.
    EXPECT_EQ(impl->state["lastError"].get<std::string>().rfind("Cannot write ", 0), 0u) << impl->state["lastError"];
    // The blocker is an empty folder, so a plain remove is enough.
    fs::remove(blocker);
    impl->saveSettingsOrReport();
    EXPECT_EQ(Json::parse(test::readBytes(impl->settingsPath()))["settings"]["theme"], "light");
    // A save that works takes back the error left by the one that failed.
    EXPECT_EQ(impl->state["lastError"], "");
}

TEST_F(EngineImplTest, PruneKeepsTheNewestGuardResetBackups) {
    const fs::path folder = impl->torDataFolder;
    const auto now = fs::file_time_type::clock::now();
    // The last name is the bare prefix with nothing after it, and it counts as a backup too.
    const std::vector<std::wstring> backups = {L"state.before-guard-reset-A", L"state.before-guard-reset-B",
                                               L"state.before-guard-reset-C", L"state.before-guard-reset-D",
                                               L"state.before-guard-reset-"};
    for (size_t i = 0; i < backups.size(); ++i) {
        test::writeBytes(folder / backups[i], "x");
        // The ages run from 10 hours for the first to 6 for the last, so the list is ordered from
        // oldest to newest.
        fs::last_write_time(folder / backups[i], now - std::chrono::hours(10 - static_cast<int>(i)));
    }
    test::writeBytes(folder / L"State.before-guard-reset-old", "x");
    // At 100 hours this is older than the real backups, so it would be the first to go if its
    // capital S were ignored.
    fs::last_write_time(folder / L"State.before-guard-reset-old", now - std::chrono::hours(100));
    test::writeBytes(folder / L"state", "x");

    // Three of five stay. The two oldest, A and B, are removed.
    impl->pruneGuardResetBackups(3);
    EXPECT_FALSE(fs::exists(folder / backups[0]));
    EXPECT_FALSE(fs::exists(folder / backups[1]));
    for (size_t i = 2; i < backups.size(); ++i) EXPECT_TRUE(fs::exists(folder / backups[i])) << i;
    EXPECT_TRUE(fs::exists(folder / L"State.before-guard-reset-old")) << "the prefix is case-sensitive";
    EXPECT_TRUE(fs::exists(folder / L"state"));

    impl->pruneGuardResetBackups(3);  // three left: nothing more goes
    for (size_t i = 2; i < backups.size(); ++i) EXPECT_TRUE(fs::exists(folder / backups[i])) << i;

    impl->torDataFolder = folder / L"missing";
    // Keeping 0 would delete whatever was found. The call must return without throwing when the
    // folder is missing.
    impl->pruneGuardResetBackups(0);  // a folder that cannot be listed is ignored
}

TEST_F(EngineImplTest, PortsAndCooldown) {
    impl->state["settings"]["socksPort"] = 19050;
    impl->state["settings"]["controlPort"] = 19051;
    // Setting the ports in the settings is not enough: this copies them to the top-level fields of
    // the state.
    impl->applyPorts();
    EXPECT_EQ(impl->state["socksPort"], 19050);
    EXPECT_EQ(impl->state["controlPort"], 19051);

    EXPECT_EQ(impl->cooldownSeconds(), 0);
    impl->identityCooldownEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(9500);
    // 9.5 seconds are rounded up, so the remaining time is not shown as shorter than it is.
    EXPECT_EQ(impl->cooldownSeconds(), 10);
    impl->identityCooldownEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Slightly less than 3 seconds are left by now, and rounding up gives 3. The value is read
    // once, so that the check and its message speak of the same moment.
    const int left = impl->cooldownSeconds();
    EXPECT_TRUE(left == 3) << left;
}

TEST_F(EngineImplTest, CommandNeedsAControlConnection) {
    // Obtaining the function works without a connection. The failure comes when a command is sent
    // through it.
    CommandFn command = impl->command();
    try {
        command("GETINFO version");
        FAIL() << "sent without a connection";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tor control is not connected");
    }
}

// The engine's command function waits 15 s for a reply, no less and not much more.
TEST_F(EngineImplTest, CommandWaitsFifteenSecondsForAReply) {
    // The peer takes the command and holds the connection open for up to 20 seconds, longer than
    // the engine waits. What ends the wait is therefore the timeout and not a closed connection.
    test::ScriptedPeer silent([](test::PeerLink& link) {
        link.readLine();
        link.waitClosed(20000);
    });
    impl->control.connect(silent.port(), 2000);
    CommandFn command = impl->command();
    const auto started = std::chrono::steady_clock::now();
    try {
        command("GETINFO version");
        // ADD_FAILURE does not leave the test as FAIL would, so the connection and the peer are
        // still closed down below.
        ADD_FAILURE() << "a reply came from a silent peer";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tor control command timed out");
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound leaves a tenth of a second for timer precision, the upper one 1.5 seconds
    // for a busy machine.
    EXPECT_GE(waited, 14.9);
    EXPECT_LT(waited, 16.5);
    // Closing first lets the peer's waitClosed end now instead of running out its 20 seconds.
    impl->control.close();
    silent.finish();
}

}  // namespace
}  // namespace ombrix
