#pragma once
// What the tests of settings.json under other programs share: the user's file, a program that holds
// (and replaces) it, and what the engine told and left in the data folder.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {

using namespace std::chrono_literals;

inline std::string exitCountry() {
    for (const test::TestnetRelay& relay : test::testnetRelays())
        if (relay.role == "exit") return relay.country;
    return {};
}

// The user's file: the engine's ports, a country route and saved routes, as written by hand
// (compact, so that a start has something to save).
inline Json userDocument(const test::TestnetEngine& tor) {
    Json route = defaultRoute();
    route["preset"] = "manual";
    route["exit"] = {exitCountry()};
    return Json{{"settings", {{"socksPort", tor.socksPort}, {"controlPort", tor.controlPort}}},
                {"route", route},
                {"bookmarks", Json::array({{{"id", "B1"}, {"name", "Work"}, {"preset", "tor_default"}}})},
                {"history", Json::array({{{"id", "H1"}, {"name", "Earlier"}, {"preset", "tor_default"}}})}};
}

// The user's file for one who needs bridges: userDocument with the bridge line on, obfs4.
inline Json bridgeUserDocument(const test::TestnetEngine& tor, const std::string& bridge) {
    Json user = userDocument(tor);
    user["bridges"] = {{"enabled", true}, {"type", "obfs4"}, {"lines", bridge + "\n"}};
    return user;
}

inline std::vector<std::string> logsStartingWith(const Json& state, const std::string& level, const std::string& lead) {
    std::vector<std::string> found;
    for (const Json& entry : state["logs"]) {
        const std::string message = entry["message"];
        if (entry["level"] == level && message.rfind(lead, 0) == 0) found.push_back(message);
    }
    return found;
}

// Files of a failed save or of a kept-aside load in the data folder.
inline std::vector<std::string> leftovers(const std::filesystem::path& data) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") || name.rfind("settings.unreadable-", 0) == 0) found.push_back(name);
    }
    return found;
}

inline std::string conf(const test::TestnetEngine& tor, const std::string& key) {
    test::SideController side(tor);
    return trim(side.client.sendCommand("GETCONF " + key, 15000));
}

// Connected on the user's ports with the user's route and saved routes in force.
inline void expectUsersSettingsInForce(test::TestnetEngine& tor) {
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

// Another Windows process that holds the file without sharing for a while; given rewriteAfter,
// it then deletes the file and writes its bytes back that much later (never when negative), or,
// with emptyFirst, empties it in place and writes them back later while letting others read it.
struct HeldFile {
    HeldFile(const std::filesystem::path& file, std::chrono::milliseconds time,
             std::optional<std::chrono::milliseconds> rewriteAfter = std::nullopt, bool emptyFirst = false)
        : holder(test::testBinaryDir() / L"bin" / L"engine_hold_file.exe", arguments(file, time, rewriteAfter, emptyFirst),
                 test::testTmpDir()) {
        std::string output;
        EXPECT_TRUE(holder.waitForOutput("held", 10s, output)) << output;
    }
    ~HeldFile() {
        std::string output;
        holder.waitForExit(30s, output);
    }
    static std::vector<std::wstring> arguments(const std::filesystem::path& file, std::chrono::milliseconds time,
                                               std::optional<std::chrono::milliseconds> rewriteAfter, bool emptyFirst) {
        std::vector<std::wstring> list{file.native(), std::to_wstring(time.count())};
        if (rewriteAfter) list.push_back(std::to_wstring(rewriteAfter->count()));
        if (rewriteAfter && emptyFirst) list.push_back(L"empty");
        return list;
    }
    test::ChildProcess holder;
};

// A torrc (or torrc.candidate) as the engine left it; nullopt when there is none, also when it was
// removed while this read it (the candidate goes once Tor has tested it).
inline std::optional<std::string> torrcText(const std::filesystem::path& torrc) {
    // The engine replaces or removes these files at any moment: a read cut short by that is
    // read again.
    for (int attempt = 1;; ++attempt) {
        std::error_code error;
        if (!std::filesystem::exists(torrc, error)) return std::nullopt;
        try {
            return test::readBytes(torrc);
        } catch (const std::exception&) {
            if (!std::filesystem::exists(torrc, error)) return std::nullopt;
            if (attempt == 20) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The lines of the generated torrc (or torrc.candidate) that decide whether Tor uses bridges; a
// file gone by the time it is read says nothing against it.
inline bool usesTheBridge(const std::filesystem::path& torrc, const std::string& bridge) {
    const auto text = torrcText(torrc);
    if (!text) return true;
    return text->find("\nUseBridges 1\n") != std::string::npos && text->find("\nBridge " + bridge + "\n") != std::string::npos;
}

}  // namespace ombrix
