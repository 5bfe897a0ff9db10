// The engine's files under failing surroundings, through the facade on the private Tor network:
// settings.json held by another program while the engine is built, settings.json that cannot be
// replaced, the data folder removed while Tor runs or in the way as a file, and a full disk.
// After each: Connected on the user's ports and route, nothing kept aside, no .tmp file left.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/child_process.h"
#include "tools/torbridge/tests/linux_shell.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kUnsaved = "Changes cannot be saved: ";

std::string exitCountry() {
    for (const test::TestnetRelay& relay : test::testnetRelays())
        if (relay.role == "exit") return relay.country;
    return {};
}

// The user's file: the engine's ports, a country route and saved routes, as written by hand
// (compact, so that a start has something to save).
Json userDocument(const test::TestnetEngine& tor) {
    Json route = defaultRoute();
    route["preset"] = "manual";
    route["exit"] = {exitCountry()};
    return Json{{"settings", {{"socksPort", tor.socksPort}, {"controlPort", tor.controlPort}}},
                {"route", route},
                {"bookmarks", Json::array({{{"id", "B1"}, {"name", "Work"}, {"preset", "tor_default"}}})},
                {"history", Json::array({{{"id", "H1"}, {"name", "Earlier"}, {"preset", "tor_default"}}})}};
}

std::vector<std::string> logsStartingWith(const Json& state, const std::string& level, const std::string& lead) {
    std::vector<std::string> found;
    for (const Json& entry : state["logs"]) {
        const std::string message = entry["message"];
        if (entry["level"] == level && message.rfind(lead, 0) == 0) found.push_back(message);
    }
    return found;
}

// Files of a failed save or of a kept-aside load in the data folder.
std::vector<std::string> leftovers(const fs::path& data) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") || name.rfind("settings.unreadable-", 0) == 0) found.push_back(name);
    }
    return found;
}

std::string conf(const test::TestnetEngine& tor, const std::string& key) {
    test::SideController side(tor);
    return trim(side.client.sendCommand("GETCONF " + key, 15000));
}

// Connected on the user's ports with the user's route and saved routes in force.
void expectUsersSettingsInForce(test::TestnetEngine& tor) {
    const Json state = tor.waitStatus("Connected", 120s);
    ASSERT_EQ(state["status"], "Connected");
    EXPECT_EQ(state["socksPort"], tor.socksPort);
    EXPECT_EQ(state["controlPort"], tor.controlPort);
    EXPECT_EQ(state["route"]["exit"], Json::array({exitCountry()}));
    EXPECT_EQ(state["bookmarks"].size(), 1u);
    EXPECT_EQ(state["history"].at(0)["id"], "H1");
    EXPECT_EQ(conf(tor, "ExitNodes"), "250 ExitNodes={" + exitCountry() + "}");
    EXPECT_EQ(tor.curlExitCheck(tor.socksPort).first, 0u);
}

// Another Windows process that holds the file without sharing for a while.
struct HeldFile {
    HeldFile(const fs::path& file, std::chrono::milliseconds time)
        : holder(test::testBinaryDir() / L"bin" / L"engine_hold_file.exe",
                 {file.native(), std::to_wstring(time.count())}, test::testTmpDir()) {
        std::string output;
        EXPECT_TRUE(holder.waitForOutput("held", 10s, output)) << output;
    }
    ~HeldFile() {
        std::string output;
        holder.waitForExit(30s, output);
    }
    test::ChildProcess holder;
};

// Antivirus and sync tools hold settings.json for a moment. Held for 2 s while the engine is
// built, the file is loaded once the holder lets go; held for longer, defaults are shown and the
// file is loaded when Tor starts. It is never kept aside or replaced by defaults.
TEST(FilesOnTestnet, SettingsHeldByAnotherProgramAreLoadedNotReplaced) {
    test::TestnetEngine tor("files-held");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, userDocument(tor).dump());

    {
        HeldFile held(file, 2000ms);
        const auto built = Clock::now();
        tor.build();
        EXPECT_GE(Clock::now() - built, 1s) << "the engine was built while the file was held";
    }
    Json state = tor.engine->state();
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(state["socksPort"], tor.socksPort);
    EXPECT_EQ(state["route"]["exit"], Json::array({exitCountry()}));
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    tor.engine->perform("tor.stop", Json::object());
    tor.engine.reset();

    // Held beyond the wait of the build: defaults are shown for now, nothing is written.
    const std::string before = test::readBytes(file);
    {
        HeldFile held(file, 6000ms);
        tor.build();
        state = tor.engine->state();
        EXPECT_EQ(state["socksPort"], 9050);
        EXPECT_EQ(state["lastError"],
                  "Saved settings cannot be read yet. Defaults are shown until settings.json can be read; it is not "
                  "replaced.");
        // Another Windows process holding the file without sharing is a sharing violation to us.
        const std::vector<std::string> told =
            logsStartingWith(state, "warn", "Saved settings cannot be read yet: Cannot read " + pathToUtf8(file));
        ASSERT_EQ(told.size(), 1u) << state["logs"].dump(1);
        EXPECT_TRUE(told[0].ends_with(" (32). They are read again before Tor starts or anything is saved.")) << told[0];
        EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
        // The start reads it again, waiting out the rest of the hold.
        tor.engine->perform("tor.start", Json::object());
    }
    expectUsersSettingsInForce(tor);
    state = tor.engine->state();
    EXPECT_EQ(logsStartingWith(state, "info", "Saved settings loaded from " + pathToUtf8(file)).size(), 1u);
    EXPECT_EQ(state["lastError"], "");
    // Saved at the start from what was loaded: the user's, not defaults.
    const Json saved = Json::parse(test::readBytes(file));
    EXPECT_EQ(saved["settings"]["socksPort"], tor.socksPort);
    EXPECT_EQ(saved["bookmarks"], Json::parse(before)["bookmarks"]);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    tor.engine->perform("tor.stop", Json::object());
}

// settings.json that cannot be replaced (the read-only attribute on Windows; here an immutable
// file, as Wine replaces a file with the read-only attribute): Tor starts on the loaded
// settings, the user is told once, and actions whose purpose is to save refuse and change nothing.
TEST(FilesOnTestnet, SettingsThatCannotBeReplacedDoNotKeepTorFromStarting) {
    test::TestnetEngine tor("files-readonly");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, userDocument(tor).dump());
    const std::string before = test::readBytes(file);
    const std::string unixFile = test::shellQuoted(tor.install.unixFolder + "/data/settings.json");
    const test::LinuxRun locked = test::runLinuxScript("chattr +i " + unixFile);
    ASSERT_EQ(locked.status, 0) << locked.output;
    struct Unlock {
        std::string file;
        ~Unlock() { test::runLinuxScript("chattr -i " + file); }
    } unlock{unixFile};
    tor.build();

    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    Json state = tor.engine->state();
    const std::vector<std::string> told = logsStartingWith(state, "warn", kUnsaved);
    ASSERT_EQ(told.size(), 1u) << state["logs"].dump(1);
    std::printf("told: %s\n", told[0].c_str());
    EXPECT_EQ(told[0].rfind(kUnsaved + "Cannot save " + pathToUtf8(file) + ": ", 0), 0u) << told[0];
    EXPECT_EQ(state["lastError"], told[0]);
    EXPECT_EQ(test::readBytes(file), before);

    // Once: a second start says nothing new.
    tor.engine->perform("tor.stop", Json::object());
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    EXPECT_EQ(logsStartingWith(tor.engine->state(), "warn", kUnsaved).size(), 1u);

    // Saving actions refuse with the sentence; a refused port change brings Tor back as it was.
    const std::pair<const char*, Json> refused[] = {
        {"settings.save", {{"settings", {{"theme", "light"}}}}},
        {"bookmark.save", {{"name", "Home"}}},
        {"settings.save", {{"settings", {{"socksPort", tor.socksPort + 1}}}}},
    };
    for (const auto& [action, args] : refused) {
        SCOPED_TRACE(std::string(action) + " " + args.dump());
        const std::string error = test::errorOf([&] { tor.engine->perform(action, args); });
        EXPECT_EQ(error, told[0]);
        expectUsersSettingsInForce(tor);
        EXPECT_NE(tor.engine->state()["settings"]["theme"], "light");
        EXPECT_EQ(test::readBytes(file), before);
    }
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    tor.engine->perform("tor.stop", Json::object());
}

// A clean-up tool removes the data folder while Tor runs: the folders are made again before the
// next write, so Disconnect and Connect work and settings.json is written again. A data folder
// path that is a file is named in a sentence.
TEST(FilesOnTestnet, DataFolderRemovedWhileTorRunsIsMadeAgain) {
    test::TestnetEngine tor("files-removed");
    writeFileAtomic(tor.data / L"settings.json", userDocument(tor).dump());
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);

    fs::remove_all(tor.data);
    ASSERT_FALSE(fs::exists(tor.data));
    tor.engine->perform("tor.stop", Json::object());
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    EXPECT_TRUE(fs::is_directory(tor.data / L"tor-data"));
    const Json saved = Json::parse(test::readBytes(tor.data / L"settings.json"));
    EXPECT_EQ(saved["settings"]["socksPort"], tor.socksPort);
    EXPECT_EQ(saved["route"]["exit"], Json::array({exitCountry()}));

    // Removed again: a saving action makes it again too.
    fs::remove_all(tor.data);
    tor.engine->perform("bookmark.save", {{"name", "Home"}});
    EXPECT_EQ(Json::parse(test::readBytes(tor.data / L"settings.json"))["bookmarks"].size(), 2u);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    tor.engine->perform("tor.stop", Json::object());

    // A file where the folder should be.
    const std::string sentence = "Cannot create the data folder " + pathToUtf8(tor.data) +
                                 ": a file of that name is in the way";
    fs::remove_all(tor.data);
    test::writeBytes(tor.data, "not a folder");
    EXPECT_EQ(test::errorOf([&] { tor.engine->perform("tor.start", Json::object()); }), sentence);
    EXPECT_EQ(tor.engine->state()["lastError"], sentence);
    EXPECT_EQ(test::errorOf([&] { TorEngine another(tor.install.folder.native()); }), sentence);
    const fs::path below = tor.data / L"inside";
    test::setEnv(L"OMBRIX_DATA_DIR", below.native());
    const std::string inside = test::errorOf([&] { TorEngine another(tor.install.folder.native()); });
    EXPECT_EQ(inside.rfind("Cannot create the data folder " + pathToUtf8(below) + ": ", 0), 0u) << inside;
    test::setEnv(L"OMBRIX_DATA_DIR", tor.data.native());

    fs::remove(tor.data);
    tor.engine->perform("tor.start", Json::object());
    const Json state = tor.waitStatus("Connected", 120s);
    EXPECT_EQ(state["socksPort"], tor.socksPort);
    EXPECT_TRUE(fs::exists(tor.data / L"settings.json"));
    tor.engine->perform("tor.stop", Json::object());
}

// A small tmpfs as the data folder, mounted on the Linux side; it unmounts itself when the test
// lets go of it or at the latest ten minutes later, should the test die.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, const std::string& unixFolder) : keep_(folder.native() + L".keep") {
        test::writeBytes(keep_, "");
        const std::string dir = test::shellQuoted(unixFolder);
        test::startLinuxScript("if mount -t tmpfs -o size=2m ombrix-small-disk " + dir + " 2>" + dir +
                               ".why; then echo mounted >" + dir + ".state; else echo failed >" + dir +
                               ".state; exit; fi\n"
                               "n=0; while [ -e " + test::shellQuoted(unixFolder + ".keep") +
                               " ] && [ $n -lt 1200 ]; do sleep 0.5; n=$((n+1)); done\n"
                               "umount -l " + dir + "; rm -f " + dir + ".state " + dir + ".why");
        const fs::path state = folder.native() + L".state";
        for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && !fs::exists(state);)
            std::this_thread::sleep_for(50ms);
        mounted_ = fs::exists(state) && test::readBytes(state).rfind("mounted", 0) == 0;
        if (!mounted_) {
            why_ = fs::exists(folder.native() + L".why") ? test::readBytes(folder.native() + L".why") : "no answer";
            fs::remove(keep_);
        }
    }
    ~SmallDisk() {
        if (!mounted_) return;
        const fs::path state = keep_.native().substr(0, keep_.native().size() - 5) + L".state";
        fs::remove(keep_);
        for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && fs::exists(state);)
            std::this_thread::sleep_for(50ms);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path keep_;
    bool mounted_ = false;
    std::string why_;
};

// Fills the disk of the folder with one file, until the system refuses more.
void fillDisk(const fs::path& filler) {
    HANDLE file = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string block(4096, 'f');
    DWORD written = 0;
    for (int i = 0; i < 100000 && WriteFile(file, block.data(), 4096, &written, nullptr) && written == 4096; ++i) {
    }
    for (int i = 0; i < 4096 && WriteFile(file, block.data(), 1, &written, nullptr) && written == 1; ++i) {
    }
    CloseHandle(file);
}

// With the disk full, a check that reached a real exit stays verified and a measurement's result
// stands; the failed save is told once beside them. Saving actions refuse and leave settings.json
// and torrc byte for byte; once there is room again, saving works and the sentence goes.
TEST(FilesOnTestnet, FullDiskKeepsResultsAndFiles) {
    test::TestnetEngine tor("files-full");
    const std::string user = userDocument(tor).dump();
    fs::remove_all(tor.data);
    fs::create_directories(tor.data);
    SmallDisk disk(tor.data, tor.install.unixFolder + "/data");
    if (!disk.mounted()) GTEST_SKIP() << "a small tmpfs could not be mounted (needs root): " << disk.why();
    writeFileAtomic(tor.data / L"settings.json", user);
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    Json state = tor.tickUntil([](const Json& s) { return s["exit"]["state"] == "verified"; }, 60s);

    const fs::path settingsFile = tor.data / L"settings.json";
    const std::string settings = test::readBytes(settingsFile);
    const std::string torrc = test::readBytes(tor.data / L"torrc");
    fillDisk(tor.data / L"filler");

    tor.engine->perform("tor.checkExit", Json::object());
    state = tor.tickUntil([](const Json& s) { return s["exit"]["state"] != "checking"; }, 60s);
    EXPECT_EQ(state["exit"]["state"], "verified") << state["exit"];
    EXPECT_EQ(state["exit"]["isTor"], true);
    EXPECT_EQ(state["exit"]["error"], "");
    const std::vector<std::string> told = logsStartingWith(state, "warn", kUnsaved);
    ASSERT_EQ(told.size(), 1u) << state["logs"].dump(1);
    std::printf("told: %s\n", told[0].c_str());
    EXPECT_EQ(told[0].rfind(kUnsaved + "Cannot write " + pathToUtf8(settingsFile) + ": ", 0), 0u) << told[0];
    EXPECT_EQ(state["lastError"], told[0]);

    tor.engine->perform("route.measure", Json::object());
    state = tor.tickUntil([](const Json& s) { return s["measurement"]["state"] != "measuring"; }, 70s);
    EXPECT_EQ(state["measurement"]["state"], "complete") << state["measurement"];
    EXPECT_GT(state["measurement"]["kbps"].get<double>(), 0);
    EXPECT_EQ(logsStartingWith(state, "warn", kUnsaved).size(), 1u) << "told once";
    EXPECT_EQ(state["lastError"], told[0]);

    const std::pair<const char*, Json> refused[] = {
        {"bookmark.save", {{"name", "Home"}}},
        {"bookmark.delete", {{"id", "B1"}}},
        {"history.delete", {{"id", "H1"}}},
        {"settings.save", {{"settings", {{"theme", "light"}}}}},
        {"route.apply", {{"preset", "tor_default"}}},
        {"bridges.apply", {{"enabled", false}, {"type", "snowflake"}}},
    };
    for (const auto& [action, args] : refused) {
        SCOPED_TRACE(std::string(action) + " " + args.dump());
        EXPECT_NE(test::errorOf([&] { tor.engine->perform(action, args); }), "");
        EXPECT_EQ(test::readBytes(settingsFile), settings);
        EXPECT_EQ(test::readBytes(tor.data / L"torrc"), torrc);
    }
    expectUsersSettingsInForce(tor);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));

    // Room again: the next save writes what was kept in memory, and the failures are gone.
    fs::remove(tor.data / L"filler");
    tor.engine->perform("bookmark.save", {{"name", "Home"}});
    tor.tickUntil([](const Json& s) { return s["lastError"] == ""; }, 20s);
    const Json saved = Json::parse(test::readBytes(settingsFile));
    EXPECT_EQ(saved["bookmarks"].size(), 2u);
    EXPECT_GE(saved["measurements"].size(), Json::parse(settings)["measurements"].size() + 2);
    tor.engine->perform("tor.stop", Json::object());
    tor.engine.reset();
}

}  // namespace
}  // namespace ombrix
