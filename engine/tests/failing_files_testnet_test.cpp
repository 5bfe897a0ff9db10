// The engine's files under failing surroundings, through the facade on the private Tor network:
// settings.json held by another program while the engine is built, settings.json that cannot be
// replaced, the data folder removed while Tor runs or in the way as a file, and a full disk.
// After each: Connected on the user's ports and route, nothing kept aside, no .tmp file left.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/settings_file_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/child_process.h"
#include "tools/torbridge/tests/linux_processes.h"
#include "tools/torbridge/tests/linux_shell.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Antivirus and sync tools hold settings.json for a moment: held for 2 s while the engine is
// built, the file is waited out and loaded, never kept aside or replaced.
TEST(FilesOnTestnet, SettingsHeldForAMomentAreWaitedOutAndLoaded) {
    test::TestnetEngine tor("files-held");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, userDocument(tor).dump());
    {
        HeldFile held(file, 2000ms);
        const auto built = Clock::now();
        tor.build();
        EXPECT_GE(Clock::now() - built, 1s) << "the engine was built while the file was held";
    }
    const Json state = tor.engine->state();
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(state["socksPort"], tor.socksPort);
    EXPECT_EQ(state["route"]["exit"], Json::array({exitCountry()}));
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    tor.engine->perform("tor.stop", Json::object());
}

// A user who needs bridges, with ports of their own, asks to connect while another program holds
// settings.json for 15 s: Tor never runs without the bridges or on the default ports. The start
// waits without holding up the engine, the state says why, Disconnect ends the wait, and once the
// file is let go Tor starts on what it holds.
TEST(FilesOnTestnet, ConnectWaitsForHeldSettingsAndStartsOnTheUsersBridges) {
    const std::string bridge = test::testnetValue("BRIDGE");
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    test::TestnetEngine tor("files-held-bridges");
    const fs::path file = tor.data / L"settings.json";
    const std::string path = pathToUtf8(file);
    writeFileAtomic(file, bridgeUserDocument(tor, bridge).dump());
    const std::string heldClause = path + " is held open by another program";

    HeldFile held(file, 15000ms);
    const auto holdEnds = Clock::now() + 15s;
    tor.build();
    Json state = tor.engine->state();
    EXPECT_EQ(state["socksPort"], 9050) << "defaults are shown meanwhile";
    EXPECT_EQ(state["lastError"], "Saved settings cannot be read yet: " + heldClause +
                                      "; defaults are shown until it can be read, and it is not replaced.");
    const std::string waits =
        "Tor waits for your saved settings: " + heldClause + "; Tor starts on them as soon as the file can be read.";

    // Connect, Disconnect, Connect again: each answered at once, none runs Tor.
    for (const char* action : {"tor.start", "tor.stop", "tor.start"}) {
        SCOPED_TRACE(action);
        const auto asked = Clock::now();
        const Json result = tor.engine->perform(action, Json::object());
        std::printf("%s answered in %lld ms: %s\n", action,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()),
                    result.dump().c_str());
        state = tor.tick();
        EXPECT_EQ(state["running"], false);
        if (std::string(action) == "tor.start") {
            EXPECT_EQ(result, Json({{"started", false}, {"waiting", true}}));
            EXPECT_EQ(state["status"], "Waiting for settings");
            EXPECT_EQ(state["operation"], "Waiting for settings.json");
            EXPECT_EQ(state["lastError"], waits);
        } else {
            EXPECT_EQ(state["status"], "Stopped");
            EXPECT_EQ(state["lastError"].get<std::string>().rfind("Saved settings cannot be read yet: ", 0), 0u);
        }
    }

    // While it waits, a change or a guard reset is refused in its own words, and lastError goes on
    // saying why Tor waits.
    const std::pair<const char*, std::string> refusedWhileWaiting[] = {
        {"settings.save", "Changes cannot be saved until your saved settings can be read: " + heldClause +
                              "; close the program that holds it open, then try again."},
        {"tor.resetGuards", "Saved entry guards cannot be reset until your saved settings can be read: " + heldClause +
                                "; close the program that holds it open, then try again."},
    };
    for (const auto& [action, told] : refusedWhileWaiting) {
        SCOPED_TRACE(action);
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform(action, {{"settings", {{"theme", "light"}}}}); }), told);
        state = tor.tick();
        EXPECT_EQ(state["lastError"], waits);
        EXPECT_EQ(state["status"], "Waiting for settings");
        EXPECT_EQ(logsStartingWith(state, "warn", told).size(), 1u);
    }

    // Until the holder lets go nothing runs and no configuration without the bridge is written;
    // then Tor starts on the user's bridge and ports.
    const std::string unixMarker = tor.install.unixFolder + "/data/torrc.bridge";
    std::vector<std::string> seen;
    state = tor.tickUntil(
        [&](const Json& s) {
            for (const fs::path& torrc : {tor.data / L"torrc", tor.data / L"torrc.candidate"}) {
                std::error_code error;
                if (fs::exists(torrc, error)) {
                    EXPECT_TRUE(usesTheBridge(torrc, bridge)) << pathToUtf8(torrc);
                }
            }
            if (Clock::now() < holdEnds - 1s) {
                EXPECT_EQ(s["status"], "Waiting for settings");
                EXPECT_EQ(s["running"], false);
                EXPECT_TRUE(test::linuxProcessesWith(unixMarker).empty()) << "a tor runs while the file is held";
            }
            return s["status"] == "Connected";
        },
        150s, &seen);
    std::string path2;
    for (const std::string& status : seen) path2 += status + " ";
    std::printf("statuses: %s\n", path2.c_str());
    EXPECT_GE(Clock::now(), holdEnds - 1s) << "connected while the file was held";
    ASSERT_EQ(state["status"], "Connected");
    EXPECT_EQ(state["socksPort"], tor.socksPort);
    EXPECT_EQ(state["controlPort"], tor.controlPort);
    EXPECT_EQ(state["bridges"]["enabled"], true);
    EXPECT_EQ(state["lastError"], "");
    EXPECT_TRUE(usesTheBridge(tor.data / L"torrc", bridge));
    EXPECT_EQ(conf(tor, "UseBridges"), "250 UseBridges=1");
    EXPECT_EQ(conf(tor, "Bridge"), "250 Bridge=" + bridge);
    EXPECT_EQ(tor.curlExitCheck(tor.socksPort).first, 0u);
    EXPECT_EQ(logsStartingWith(state, "info", "Saved settings loaded from " + path).size(), 1u);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
    tor.engine->perform("tor.stop", Json::object());
}

// A failure that waiting cannot cure (here a folder where settings.json belongs; on Windows also
// a file the account may not read) is told at once in one sentence, without the wait for a held
// file, and Tor stays stopped; once a file is there it is read and Tor starts on it.
TEST(FilesOnTestnet, SettingsThatCannotBeReadKeepTorStoppedAndSaySo) {
    test::TestnetEngine tor("files-folder");
    const fs::path file = tor.data / L"settings.json";
    const std::string user = userDocument(tor).dump();
    fs::remove(file);
    fs::create_directories(file);
    const std::string told = "Tor does not start without your saved settings, and " + pathToUtf8(file) +
                             " is a folder, not a file: move or rename that folder, then connect again.";
    auto timed = [](const char* what, const std::function<void()>& step) {
        const auto began = Clock::now();
        step();
        std::printf("%s took %lld ms (a held file is waited for up to 4000 ms)\n", what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()));
    };
    timed("building the engine", [&] { tor.build(); });
    Json state = tor.engine->state();
    EXPECT_EQ(state["lastError"], told);
    EXPECT_EQ(logsStartingWith(state, "warn", told).size(), 1u) << state["logs"].dump(1);
    for (int attempt = 0; attempt < 2; ++attempt)
        timed("a refused start", [&] {
            EXPECT_EQ(test::errorOf([&] { tor.engine->perform("tor.start", Json::object()); }), told);
        });
    EXPECT_EQ(test::errorOf([&] { tor.engine->perform("tor.restart", Json::object()); }), told);
    const auto until = Clock::now() + 3s;
    state = tor.tickUntil([&](const Json&) { return Clock::now() >= until; }, 10s);
    EXPECT_EQ(state["status"], "Stopped");
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["lastError"], told);
    EXPECT_FALSE(fs::exists(tor.data / L"torrc"));
    EXPECT_EQ(logsStartingWith(state, "warn", told).size(), 1u) << "told once";

    // The user puts the file back: it is read by itself, and the next Connect uses it.
    fs::remove(file);
    writeFileAtomic(file, user);
    state = tor.tickUntil([&](const Json& s) { return s["socksPort"] == tor.socksPort; }, 10s);
    EXPECT_EQ(state["lastError"], "");
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    tor.engine->perform("tor.stop", Json::object());
}

// Held while the engine is built, let go after: every change carries the settings generation it
// was made on. Changes made on the defaults shown meanwhile are refused every time, however late,
// and the file stays byte for byte; changes made on the loaded settings, or that do not say what
// they were made on (the first-run answer), are stored at once.
TEST(FilesOnTestnet, AChangeIsJudgedByTheSettingsItWasMadeOn) {
    test::TestnetEngine tor("files-generation");
    const fs::path file = tor.data / L"settings.json";
    const std::string path = pathToUtf8(file);
    writeFileAtomic(file, userDocument(tor).dump());
    const std::string before = test::readBytes(file);
    Json shown;
    {
        HeldFile held(file, 6000ms);
        tor.build();
        shown = tor.engine->state();
    }
    ASSERT_EQ(shown["settings"]["socksPort"], 9050);
    ASSERT_TRUE(shown["settingsGeneration"].is_number_integer());
    Json state = tor.tickUntil([](const Json& s) { return s["settingsUnread"] == false; }, 10s);
    ASSERT_TRUE(state["settingsGeneration"].is_number_integer());
    EXPECT_NE(state["settingsGeneration"], shown["settingsGeneration"]);
    EXPECT_EQ(state["settings"]["controlPort"], tor.controlPort);

    // As the Settings page sends them: every field of the form, one of them changed; and a bookmark.
    const Json onDefaults = shown["settingsGeneration"];
    Json form = {{"torPath", shown["settings"]["torPath"]},       {"socksPort", shown["settings"]["socksPort"]},
                 {"controlPort", shown["settings"]["controlPort"]}, {"autoCheckSeconds", 60},
                 {"theme", "light"}};
    const std::string refused = "This change was made on the defaults shown before your saved settings were loaded "
                                "from " + path + "; nothing was changed. Your saved settings are shown now: make the "
                                "change again on them.";
    const std::pair<const char*, Json> madeOnDefaults[] = {
        {"settings.save", {{"settings", form}, {"settingsGeneration", onDefaults}}},
        {"bookmark.save", {{"name", "Home"}, {"settingsGeneration", onDefaults}}},
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        for (const auto& [action, args] : madeOnDefaults) {
            SCOPED_TRACE(std::to_string(attempt) + " " + action);
            EXPECT_EQ(test::errorOf([&] { tor.engine->perform(action, args); }), refused);
            EXPECT_EQ(test::readBytes(file), before);
            state = tor.engine->state();
            EXPECT_EQ(state["lastError"], "") << "a refusal is told to the one who asked, not made the state";
            EXPECT_EQ(state["settings"]["socksPort"], tor.socksPort);
            EXPECT_EQ(state["settings"]["theme"], "dark");
            EXPECT_EQ(state["bookmarks"].size(), 1u);
        }
        EXPECT_EQ(logsStartingWith(tor.engine->state(), "warn", refused).size(), 2u) << "each refusal is logged";
        // Other actions and time between the tries.
        tor.engine->perform("app.ready", Json::object());
        tor.engine->perform("tor.stop", Json::object());
        tor.engine->perform("log.clear", Json::object());
        const auto until = Clock::now() + 1s;
        tor.tickUntil([&](const Json&) { return Clock::now() >= until; }, 5s);
    }

    // Made on the loaded settings: stored at once.
    const Json onLoaded = state["settingsGeneration"];
    Json mine = state["settings"];
    mine["autoCheckSeconds"] = 60;
    tor.engine->perform("settings.save", {{"settings", mine}, {"settingsGeneration", onLoaded}});
    EXPECT_EQ(Json::parse(test::readBytes(file))["settings"]["autoCheckSeconds"], 60);
    // The first-run answer, which says nothing of what it was made on, three seconds later.
    const auto later = Clock::now() + 3s;
    tor.tickUntil([&](const Json&) { return Clock::now() >= later; }, 10s);
    tor.engine->perform("settings.save", {{"settings", {{"updateCheck", false}, {"updateAsked", true}}}});
    tor.engine->perform("bookmark.save", {{"name", "Home"}, {"settingsGeneration", onLoaded}});
    const Json saved = Json::parse(test::readBytes(file));
    EXPECT_EQ(saved["settings"]["updateAsked"], true);
    EXPECT_EQ(saved["settings"]["updateCheck"], false);
    EXPECT_EQ(saved["settings"]["autoCheckSeconds"], 60);
    EXPECT_EQ(saved["settings"]["controlPort"], tor.controlPort);
    EXPECT_EQ(saved["settings"]["socksPort"], tor.socksPort);
    EXPECT_EQ(saved["bookmarks"].size(), 2u);
    EXPECT_EQ(saved["route"]["exit"], Json::array({exitCountry()}));
    EXPECT_EQ(tor.engine->state()["lastError"], "");

    // A save while another program holds the file says so, not that permissions are missing.
    {
        HeldFile held(file, 3000ms);
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform("bookmark.save", {{"name", "Held"}}); }),
                  "Changes cannot be saved: Cannot save " + path +
                      ": another program holds it open; close that program, then try again");
    }
    EXPECT_EQ(Json::parse(test::readBytes(file))["bookmarks"].size(), 2u);
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));
}

// A program that replaces settings.json (deletes it and writes it again 1.5 s later) while a start
// waits for it: the start goes on with what comes back, on the user's bridge and port, without
// another Connect, and nothing is configured or run on defaults meanwhile. A file that does not
// come back ends the wait with one sentence, and Tor stays stopped.
TEST(FilesOnTestnet, AStartWaitsThroughAReplacementOfTheHeldSettings) {
    const std::string bridge = test::testnetValue("BRIDGE");
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "written back" : "gone for good");
        test::TestnetEngine tor(comesBack ? "files-replaced" : "files-gone");
        const fs::path file = tor.data / L"settings.json";
        writeFileAtomic(file, bridgeUserDocument(tor, bridge).dump());
        const std::string unixMarker = tor.install.unixFolder + "/data/torrc";

        HeldFile held(file, 5000ms, comesBack ? 1500ms : -1ms);
        tor.build();
        EXPECT_EQ(tor.engine->perform("tor.start", Json::object()), Json({{"started", false}, {"waiting", true}}));
        // Every tick: any torrc written holds the bridge and the user's port; no Tor runs on others.
        const auto check = [&](const Json& s) {
            for (const fs::path& torrc : {tor.data / L"torrc", tor.data / L"torrc.candidate"}) {
                const auto text = torrcText(torrc);
                if (!text) continue;
                EXPECT_TRUE(usesTheBridge(torrc, bridge)) << pathToUtf8(torrc);
                EXPECT_NE(text->find("SocksPort 127.0.0.1:" + std::to_string(tor.socksPort)), std::string::npos) << *text;
            }
            if (s["running"] == true) {
                EXPECT_EQ(s["socksPort"], tor.socksPort);
            }
        };
        std::string output;
        if (comesBack) {
            const Json state = tor.tickUntil(
                [&](const Json& s) {
                    check(s);
                    return s["status"] == "Connected";
                },
                150s);
            ASSERT_EQ(state["status"], "Connected");
            EXPECT_TRUE(held.holder.waitForOutput("written", 1s, output)) << output;
            EXPECT_EQ(state["socksPort"], tor.socksPort);
            EXPECT_EQ(state["lastError"], "");
            EXPECT_EQ(conf(tor, "UseBridges"), "250 UseBridges=1");
            EXPECT_EQ(conf(tor, "Bridge"), "250 Bridge=" + bridge);
            EXPECT_EQ(tor.curlExitCheck(tor.socksPort).first, 0u);
            tor.engine->perform("tor.stop", Json::object());
        } else {
            ASSERT_TRUE(held.holder.waitForOutput("deleted", 10s, output)) << output;
            const auto until = Clock::now() + 6s;
            const Json state = tor.tickUntil(
                [&](const Json& s) {
                    check(s);
                    EXPECT_TRUE(test::linuxProcessesWith(unixMarker).empty()) << "a tor runs without the settings";
                    return Clock::now() >= until;
                },
                15s);
            EXPECT_EQ(state["status"], "Stopped");
            EXPECT_EQ(state["running"], false);
            EXPECT_EQ(state["lastError"], "Tor did not start: " + pathToUtf8(file) +
                                              " was removed while Tor waited for it, so your saved settings are gone; "
                                              "Connect now starts Tor on the default settings shown.");
            EXPECT_FALSE(fs::exists(tor.data / L"torrc"));
        }
    }
}

// settings.json that cannot be replaced (the read-only attribute on Windows; here an immutable
// file, as Wine replaces a file with the read-only attribute): Tor starts on the loaded
// settings, the user is told once, and actions whose purpose is to save refuse and change nothing.
TEST(FilesOnTestnet, SettingsThatCannotBeReplacedDoNotKeepTorFromStarting) {
    test::TestnetEngine tor("files-readonly");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, userDocument(tor).dump());
    const std::string before = test::readBytes(file);
    test::ImmutableFile locked(tor.install.unixFolder + "/data/settings.json");
    ASSERT_TRUE(locked.locked()) << locked.output();
    tor.build();

    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    Json state = tor.engine->state();
    // The user changed nothing: the failure is told as it is, not as a change that was not saved.
    const std::string unsavable = "Cannot save " + pathToUtf8(file) + ": ";
    const std::vector<std::string> told = logsStartingWith(state, "warn", unsavable);
    ASSERT_EQ(told.size(), 1u) << state["logs"].dump(1);
    std::printf("told: %s\n", told[0].c_str());
    EXPECT_EQ(state["lastError"], told[0]);
    EXPECT_EQ(test::readBytes(file), before);

    // Once in the log; in lastError for as long as it holds: after a Disconnect and a second
    // Connect too.
    tor.engine->perform("tor.stop", Json::object());
    EXPECT_EQ(tor.engine->state()["lastError"], told[0]);
    tor.engine->perform("tor.start", Json::object());
    EXPECT_EQ(tor.engine->state()["lastError"], told[0]);
    expectUsersSettingsInForce(tor);
    EXPECT_EQ(tor.tick()["lastError"], told[0]);
    EXPECT_EQ(logsStartingWith(tor.engine->state(), "warn", unsavable).size(), 1u);

    // Saving actions refuse with the sentence; a refused port change brings Tor back as it was.
    const std::pair<const char*, Json> refused[] = {
        {"settings.save", {{"settings", {{"theme", "light"}}}}},
        {"bookmark.save", {{"name", "Home"}}},
        {"settings.save", {{"settings", {{"socksPort", tor.socksPort + 1}}}}},
    };
    for (const auto& [action, args] : refused) {
        SCOPED_TRACE(std::string(action) + " " + args.dump());
        const std::string error = test::errorOf([&] { tor.engine->perform(action, args); });
        EXPECT_EQ(error, "Changes cannot be saved: " + told[0]);
        expectUsersSettingsInForce(tor);
        EXPECT_NE(tor.engine->state()["settings"]["theme"], "light");
        EXPECT_EQ(test::readBytes(file), before);
    }
    EXPECT_TRUE(leftovers(tor.data).empty()) << testing::PrintToString(leftovers(tor.data));

    // Replaceable again: the next save works and the sentence goes.
    ASSERT_TRUE(locked.release());
    tor.engine->perform("bookmark.save", {{"name", "Home"}});
    EXPECT_EQ(tor.engine->state()["lastError"], "");
    EXPECT_EQ(Json::parse(test::readBytes(file))["bookmarks"].size(), 2u);
    tor.engine->perform("tor.stop", Json::object());
}

// A start saves settings.json only when it would write something else: a settings.json that
// already holds what is in force is not written, so one that cannot be replaced says nothing.
TEST(FilesOnTestnet, AStartLeavesASettingsFileThatHoldsWhatIsInForce) {
    test::TestnetEngine tor("files-unchanged");
    const fs::path file = tor.data / L"settings.json";
    writeFileAtomic(file, userDocument(tor).dump());
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    tor.tickUntil([](const Json& s) { return !s["availableCountries"]["middle"].empty(); }, 60s);
    tor.engine->perform("tor.stop", Json::object());
    // A save now holds everything in force, the country lists among it.
    tor.engine->perform("bookmark.save", {{"id", "B1"}, {"name", "Work"}, {"preset", "tor_default"}});
    tor.engine.reset();
    const std::string before = test::readBytes(file);

    test::ImmutableFile locked(tor.install.unixFolder + "/data/settings.json");
    ASSERT_TRUE(locked.locked()) << locked.output();
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    expectUsersSettingsInForce(tor);
    const Json state = tor.engine->state();
    EXPECT_TRUE(logsStartingWith(state, "warn", "Cannot save ").empty()) << state["logs"].dump(1);
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(test::readBytes(file), before);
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
    // The records are the engine's own: told as the write that failed, not as a change not saved.
    const std::string unwritable = "Cannot write " + pathToUtf8(settingsFile) + ": ";
    const std::vector<std::string> told = logsStartingWith(state, "warn", unwritable);
    ASSERT_EQ(told.size(), 1u) << state["logs"].dump(1);
    std::printf("told: %s\n", told[0].c_str());
    EXPECT_EQ(state["lastError"], told[0]);

    tor.engine->perform("route.measure", Json::object());
    state = tor.tickUntil([](const Json& s) { return s["measurement"]["state"] != "measuring"; }, 70s);
    EXPECT_EQ(state["measurement"]["state"], "complete") << state["measurement"];
    EXPECT_GT(state["measurement"]["kbps"].get<double>(), 0);
    EXPECT_EQ(logsStartingWith(state, "warn", unwritable).size(), 1u) << "told once";
    EXPECT_EQ(state["lastError"], told[0]);

    // Each refused with the write that failed: settings.json's, or first the configuration tor.exe tests.
    const std::string candidateFailed = "Cannot write " + pathToUtf8(tor.data / L"torrc.candidate");
    const std::string unsaved = "Changes cannot be saved: " + told[0];
    const std::tuple<const char*, Json, std::string> refused[] = {
        {"bookmark.save", {{"name", "Home"}}, unsaved},
        {"bookmark.delete", {{"id", "B1"}}, unsaved},
        {"history.delete", {{"id", "H1"}}, unsaved},
        {"settings.save", {{"settings", {{"theme", "light"}}}}, unsaved},
        {"route.apply", {{"preset", "tor_default"}}, candidateFailed},
        {"bridges.apply", {{"enabled", false}, {"type", "snowflake"}}, candidateFailed},
    };
    for (const auto& [action, args, error] : refused) {
        SCOPED_TRACE(std::string(action) + " " + args.dump());
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform(action, args); }), error);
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
