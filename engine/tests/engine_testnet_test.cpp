// The engine through its facade on the private Tor network (fixture "testnet"): Connect reaches
// "Connected", the circuit list matches Tor's, a crashed Tor restarts with a growing delay, a
// stop leaves nothing behind, and configuration changes restart Tor or roll back.
#include "common/files.h"
#include "common/text.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/linux_processes.h"
#include "torctl/control_client.h"
#include "torctl/reply_text.h"
#include "torctl/tests/scripted_peer.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An empty level matches entries of every level, while the message must be equal as a whole.
// Callers compare the count with 1, so a message logged twice fails as surely as a missing one.
int countLogs(const Json& state, const std::string& level, const std::string& message) {
    return static_cast<int>(std::count_if(state["logs"].begin(), state["logs"].end(), [&](const Json& entry) {
        return (level.empty() || entry["level"] == level) && entry["message"] == message;
    }));
}

// rfind with position 0 can match only at the very start, so a message that holds the lead further
// on does not count.
bool anyLogStartsWith(const Json& state, const std::string& level, const std::string& lead) {
    return std::any_of(state["logs"].begin(), state["logs"].end(), [&](const Json& entry) {
        return entry["level"] == level && entry["message"].get<std::string>().rfind(lead, 0) == 0;
    });
}

// "id status path purpose" of every circuit, as Tor lists them and as the snapshot holds them.
std::vector<std::string> circuitsOfTor(const std::string& listing) {
    // Reduces each line to the fields the snapshot also has. For example "5 BUILT
    // $AAAA~one,$BBBB~two PURPOSE=GENERAL" becomes "5 BUILT AAAA,BBBB, GENERAL": the "$" and the
    // nickname after "~" or "=" are cut off, and each fingerprint keeps a trailing comma.
    std::vector<std::string> result;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id, status, path;
        words >> id >> status >> path;
        // A blank line, or one holding only a carriage return, yields no words and is no circuit.
        if (id.empty()) continue;
        std::string fingerprints;
        // A circuit without hops has no path word, so the third word is then already a keyword
        // argument. Only a leading "$" marks a path; otherwise the fingerprints stay empty.
        if (!path.empty() && path[0] == '$') {
            std::istringstream entries(path);
            for (std::string entry; std::getline(entries, entry, ',');)
                fingerprints += entry.substr(1, entry.find_first_of("~=") - 1) + ",";
        }
        result.push_back(id + " " + status + " " + fingerprints + " " + replyValue(line, "PURPOSE"));
    }
    return result;
}

// Must produce exactly the format of circuitsOfTor, trailing commas included, because the two
// vectors are compared element by element and in order.
std::vector<std::string> circuitsOfSnapshot(const Json& circuits) {
    std::vector<std::string> result;
    for (const Json& circuit : circuits) {
        std::string fingerprints;
        for (const Json& hop : circuit["path"]) fingerprints += hop["fingerprint"].get<std::string>() + ",";
        result.push_back(circuit["id"].get<std::string>() + " " + circuit["status"].get<std::string>() + " " +
                         fingerprints + " " + circuit["purpose"].get<std::string>());
    }
    return result;
}

TEST(EngineOnTestnet, StartReachesConnectedAndCircuitsMatchTor) {
    test::TestnetEngine tor("connect");
    tor.build();
    EXPECT_EQ(tor.engine->perform("tor.start", Json::object()), Json({{"started", true}}));
    Json state = tor.engine->state();
    EXPECT_EQ(state["status"], "Starting");
    // Kept to show later that the process seen at "Starting" is the one that gets connected, with
    // no restart in between.
    const unsigned long pid = state["pid"].get<unsigned long>();
    EXPECT_TRUE(test::windowsProcessAlive(pid));

    std::vector<std::string> seen;
    state = tor.waitStatus("Connected", 120s, &seen);
    ASSERT_EQ(state["status"], "Connected") << testing::PrintToString(seen);
    // Each status comes after the one before it; "Building circuit" and "Ready" may pass
    // between two ticks.
    const std::vector<std::string> order = {"Starting", "Connecting", "Building circuit", "Ready", "Connected"};
    // Index in order of the last status matched. Each search begins there, so a status may repeat
    // or be skipped, but not go back: "Starting", "Connecting", "Connected" moves at through 0, 1
    // and 4, and a "Ready" after that is no longer found.
    size_t at = 0;
    for (const std::string& status : seen) {
        const auto found = std::find(order.begin() + static_cast<long>(at), order.end(), status);
        ASSERT_NE(found, order.end()) << status << " out of order in " << testing::PrintToString(seen);
        at = static_cast<size_t>(found - order.begin());
    }
    EXPECT_EQ(seen.front(), "Starting");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Connecting"), seen.end()) << testing::PrintToString(seen);
    EXPECT_EQ(state["pid"], pid);
    EXPECT_EQ(state["bootstrap"], 100);
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["connected"], true);
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(countLogs(state, "info", "Tor is ready with a usable general circuit."), 1);
    EXPECT_EQ(countLogs(state, "info", "Authenticated local Tor control using SAFECOOKIE."), 1);
    // Tor's own lines, with their levels. They come through its output pipe, apart from its
    // control events, so the last of them may arrive a few ticks after "Connected".
    auto hasTorLine = [](const Json& snapshot) {
        for (const Json& entry : snapshot["logs"])
            if (entry["level"] == "info" && entry["message"].get<std::string>().find("[notice] Bootstrapped 100%") != std::string::npos)
                return true;
        return false;
    };
    // tickUntil also returns when its limit runs out, so the predicate is applied once more to the
    // snapshot it hands back.
    EXPECT_TRUE(hasTorLine(tor.tickUntil(hasTorLine, 10s)));

    // The status alone is the engine's own claim; this request has to get through the SOCKS port
    // and come back with the answer that it arrived over Tor.
    const auto [code, output] = tor.curlExitCheck(tor.socksPort);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("\"IsTor\": true"), std::string::npos) << output;

    // The snapshot's circuits are Tor's, with the relays' countries from the network's GeoIP;
    // a relay Tor's consensus does not list (an authority not yet voted in) has none.
    test::SideController side(tor);
    const std::vector<std::string> countries = test::testnetCountries();
    // Fingerprint to country as the test network defines them, independent of what the engine
    // reports.
    std::map<std::string, std::string> relayCountry;
    for (const test::TestnetRelay& relay : test::testnetRelays()) relayCountry[relay.fingerprint] = relay.country;
    // Gives the country a hop should show. It is empty when Tor returns no "r " entry for the
    // relay or refuses the query, and "?" when Tor lists a relay that the fixture does not know.
    auto expectedCountry = [&](const std::string& fingerprint) -> std::string {
        try {
            if (side.get("ns/id/" + fingerprint).rfind("r ", 0) != 0) return "";
        } catch (const std::exception&) {
            return "";
        }
        const auto known = relayCountry.find(fingerprint);
        return known == relayCountry.end() ? "?" : known->second;
    };
    bool same = false;
    std::vector<std::string> ofTor, ofSnapshot;
    // Tor may open or close circuits between the two readings, so one mismatch proves nothing.
    // Each attempt ticks the engine, asks Tor, ticks once more and compares, and one full match is
    // enough.
    for (int attempt = 0; attempt < 40 && !same; ++attempt) {
        for (int i = 0; i < 5; ++i) state = tor.tick();
        ofTor = circuitsOfTor(side.get("circuit-status"));
        state = tor.tick();
        ofSnapshot = circuitsOfSnapshot(state["circuits"]);
        // Stays true only if every hop of every circuit carries the expected country; a single
        // difference makes the whole attempt count as a mismatch.
        bool annotated = true;
        for (const Json& circuit : state["circuits"])
            for (const Json& hop : circuit["path"])
                annotated = annotated && hop["country"] == expectedCountry(hop["fingerprint"]);
        // Two empty lists would be equal as well, so at least one circuit is required.
        same = ofTor == ofSnapshot && annotated && !ofTor.empty();
        if (!same) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(same) << testing::PrintToString(ofTor) << "\n" << state["circuits"].dump(1);
    // Adds one for each hop with a country, over all circuits. Without this the comparison above
    // could pass with every country empty on both sides.
    int named = 0;
    for (const Json& circuit : state["circuits"])
        for (const Json& hop : circuit["path"]) named += !hop["country"].get<std::string>().empty();
    EXPECT_GE(named, 3) << "no circuit of three hops with countries";

    // Circuit ids Tor could take for something else are refused before anything is sent.
    for (const Json& id : {Json("12\r\nSIGNAL SHUTDOWN"), Json("123456789012345678901"), Json("abc"), Json(""), Json(-1)})
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform("tor.closeCircuit", {{"id", id}}); }), "Invalid circuit ID")
            << id;
    // The snapshot holds ids as strings. The first close passes the id as a number and the second
    // as a string, so both forms are exercised; the reply names it as a string either way.
    const std::string id = state["circuits"].back()["id"];
    EXPECT_EQ(tor.engine->perform("tor.closeCircuit", {{"id", std::stoi(id)}}), Json({{"closed", id}}));
    EXPECT_EQ(tor.engine->state()["logs"].back()["message"], "Closed circuit " + id + ".");
    // The circuit has just ended: Tor's refusal is shown without its line break, code first.
    const std::string unknown = "552 Unknown circuit \"" + id + "\"";
    // Closing the same id again gets past the engine's own id check, so the refusal comes from
    // Tor. The same text must reach the caller, lastError and the newest log entry.
    EXPECT_EQ(test::errorOf([&] { tor.engine->perform("tor.closeCircuit", {{"id", id}}); }), unknown);
    state = tor.engine->state();
    EXPECT_EQ(state["lastError"], unknown);
    EXPECT_EQ(state["logs"].back()["message"], unknown);
    EXPECT_EQ(state["logs"].back()["level"], "error");

    // Every country offered for the middle position must be one the test network has, and there
    // must be at least one.
    const Json lists = tor.engine->perform("countries.refresh", Json::object())["countries"];
    EXPECT_FALSE(lists["middle"].empty()) << lists;
    for (const Json& code : lists["middle"])
        EXPECT_NE(std::find(countries.begin(), countries.end(), code), countries.end()) << code;
    // A refused command is recorded as the last error but must not disturb the running connection.
    EXPECT_EQ(tor.engine->state()["status"], "Connected");
}

TEST(EngineOnTestnet, OccupiedPortsRefuseTheStartBeforeAnyFileChanges) {
    test::TestnetEngine tor("ports");
    tor.build();
    const fs::path settings = tor.data / L"settings.json";
    // Read after build, so whatever the engine writes while being set up is already part of the
    // comparison.
    const std::string before = test::readBytes(settings);
    // Each port is occupied by itself, while the other stays free, so the message has to name the
    // one that is really taken.
    for (int port : {tor.socksPort, tor.controlPort}) {
        SCOPED_TRACE(port);
        // Keeps the port occupied until the end of this round, which covers the refused start and
        // all the checks after it.
        test::HeldPort holder(port);
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform("tor.start", Json::object()); }),
                  "Port " + std::to_string(port) + " is already in use. Select another port in Settings.");
        const Json state = tor.engine->state();
        EXPECT_EQ(state["status"], "Stopped");
        EXPECT_EQ(state["pid"], 0);
        EXPECT_EQ(test::readBytes(settings), before);
        // No start has succeeded in this folder, so a torrc here could only come from the refused
        // one.
        EXPECT_FALSE(fs::exists(tor.data / L"torrc"));
    }
}

TEST(EngineOnTestnet, CrashedTorRestartsWithGrowingDelays) {
    test::TestnetEngine tor("restart");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    Json state = tor.waitStatus("Connected", 120s);
    // Only the first kill hits a connected Tor. Each later round kills the process while it is
    // still "Starting", before it has become ready, which is why the delay goes on doubling from 2
    // to 4 to 8 seconds.
    for (int delay : {2, 4, 8}) {
        SCOPED_TRACE(delay);
        const unsigned long pid = state["pid"].get<unsigned long>();
        test::killWindowsProcess(pid);
        state = tor.waitStatus("Restarting", 10s);
        EXPECT_EQ(state["operation"], "Restarting Tor automatically in " + std::to_string(delay) + " seconds");
        EXPECT_EQ(state["lastError"], "Tor exited (code 9). Restarting automatically.");
        // Taken when the test first sees "Restarting", which can be slightly after the engine set
        // its delay. The lower bound allows 0.2 s for that: with a delay of 2 the wait must last
        // at least 1.8 s and less than 7 s.
        const auto planned = Clock::now();
        // Until the new process exists the pid may be 0 or still the old one; neither counts as
        // restarted.
        state = tor.tickUntil([&](const Json& s) { return s["pid"] != 0 && s["pid"] != pid; },
                              std::chrono::seconds(delay + 10));
        const double waited = std::chrono::duration<double>(Clock::now() - planned).count();
        EXPECT_GE(waited, delay - 0.2);
        // The new pid appears only after tor.exe has tested its configuration, which takes seconds
        // on a busy machine; the bound only tells a planned delay from a much longer one.
        EXPECT_LT(waited, delay + 5.0);
        EXPECT_EQ(state["status"], "Starting");
        EXPECT_TRUE(test::windowsProcessAlive(state["pid"].get<unsigned long>()));
    }
    // No kill follows the last round, so this time Tor gets to finish its start, and the error of
    // the earlier crashes must then be gone.
    state = tor.waitStatus("Connected", 120s);
    EXPECT_EQ(state["lastError"], "");
    // Once ready, the next crash waits 2 s again.
    test::killWindowsProcess(state["pid"].get<unsigned long>());
    state = tor.waitStatus("Restarting", 10s);
    EXPECT_EQ(state["operation"], "Restarting Tor automatically in 2 seconds");
    // The attempt number starts over together with the delay.
    EXPECT_EQ(state["logs"].back()["message"], "Automatic restart in 2 seconds (attempt 1).");
    tor.engine->perform("tor.stop", Json::object());
}

TEST(EngineOnTestnet, SettingsSaveRestartsOrRollsBackAndGuardsReset) {
    test::TestnetEngine tor("reconfigure");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    tor.waitStatus("Connected", 120s);

    // A new SOCKS port while running: Tor restarts on it.
    const int newPort = test::unusedLoopbackPort();
    // Only the changed setting is sent. The reply has to report both the restart and the new
    // value.
    const Json saved = tor.engine->perform("settings.save", {{"settings", {{"socksPort", newPort}}}});
    EXPECT_EQ(saved["restarted"], true);
    EXPECT_EQ(saved["settings"]["socksPort"], newPort);
    Json state = tor.waitStatus("Connected", 120s);
    EXPECT_EQ(state["socksPort"], newPort);
    // Checks the new port with real traffic, since the port in the snapshot alone would not show
    // that Tor listens there.
    auto [code, output] = tor.curlExitCheck(newPort);
    EXPECT_EQ(code, 0u) << output;

    // A restart that fails puts the previous configuration and files back, and Tor runs again.
    const std::string settingsBefore = test::readBytes(tor.data / L"settings.json");
    const std::string torrcBefore = test::readBytes(tor.data / L"torrc");
    const int takenPort = test::unusedLoopbackPort();
    {
        // The port must stay taken for the whole call, because the save has to fail at its
        // restart. The closing brace frees it again, and the checks that follow expect the engine
        // back on newPort.
        test::HeldPort holder(takenPort);
        EXPECT_EQ(test::errorOf([&] { tor.engine->perform("settings.save", {{"settings", {{"socksPort", takenPort}}}}); }),
                  "Port " + std::to_string(takenPort) + " is already in use. Select another port in Settings.");
    }
    state = tor.engine->state();
    EXPECT_EQ(state["settings"]["socksPort"], newPort);
    EXPECT_EQ(state["socksPort"], newPort);
    // The country lists are a cache the tick may fill between the two saves; the rest is as before.
    const auto withoutCountries = [](const std::string& text) {
        // settings.json is compared as parsed documents, because the country lists have to be
        // taken out of both sides first. The torrc has no such part and is compared byte for byte.
        Json document = Json::parse(text);
        document.erase("countries");
        return document;
    };
    EXPECT_EQ(withoutCountries(test::readBytes(tor.data / L"settings.json")), withoutCountries(settingsBefore));
    EXPECT_EQ(test::readBytes(tor.data / L"torrc"), torrcBefore);
    state = tor.waitStatus("Connected", 120s);
    // Assigns to the two names bound earlier in this test, so the old results cannot be checked by
    // mistake.
    std::tie(code, output) = tor.curlExitCheck(newPort);
    EXPECT_EQ(code, 0u) << output;

    // Guard reset: Tor stops (saving its state), loses its guard lines with a backup kept, and
    // runs again.
    const Json reset = tor.engine->perform("tor.resetGuards", Json::object());
    // Tor has been connected in this folder, so its state file has guards to remove; zero would
    // mean that the reset found none of them.
    EXPECT_GT(reset["recordsRemoved"].get<int>(), 0) << reset;
    const std::string kept = test::readBytes(tor.data / L"tor-data" / L"state");
    // The newline in front ties the match to the start of a line, so "Guard" inside another line
    // does not count.
    EXPECT_EQ(kept.find("\nGuard "), std::string::npos) << kept;
    int backups = 0;
    for (const auto& entry : fs::directory_iterator(tor.data / L"tor-data"))
        if (entry.path().filename().wstring().rfind(L"state.before-guard-reset-", 0) == 0) {
            ++backups;
            // The backup must still hold the lines that were removed, otherwise the guards could
            // not be brought back from it.
            EXPECT_NE(test::readBytes(entry.path()).find("\nGuard in="), std::string::npos);
        }
    // One reset leaves one backup: none would mean the old state is lost.
    EXPECT_EQ(backups, 1);
    tor.waitStatus("Connected", 120s);
    tor.engine->perform("tor.stop", Json::object());

    // With Tor stopped, a fresh engine offers the countries of Tor's cached consensus.
    tor.engine.reset();
    // The new file holds only the two ports and no countries, so the lists checked below cannot
    // come from settings.json and must be read from what Tor left in its data folder.
    writeFileAtomic(tor.data / L"settings.json",
                    Json{{"settings", {{"socksPort", newPort}, {"controlPort", tor.controlPort}}}}.dump());
    tor.build();
    state = tor.engine->state();
    EXPECT_FALSE(state["availableCountries"]["middle"].empty()) << state["logs"].dump(1);
    EXPECT_TRUE(anyLogStartsWith(state, "info", "Country lists loaded from cached-")) << state["logs"].dump(1);
}

// Requests holding text that is not UTF-8 are refused where they enter; nothing of them stays, so
// settings.json keeps its bytes and Tor can be restarted, stopped and started again.
TEST(EngineOnTestnet, InvalidUtf8RequestsLockNothingOut) {
    test::TestnetEngine tor("invalid-utf8");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    tor.waitStatus("Connected", 120s);
    const fs::path settings = tor.data / L"settings.json";
    // Read before the first request and compared after the last, so one comparison covers all the
    // refusals in between.
    const std::string before = test::readBytes(settings);

    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so no decoder can accept this text.
    const std::string bad = "\xff\xfe";
    // Every request puts the bad text in a different field or action, and where other fields are
    // given they are valid, so the refusal is due to the text alone.
    const std::pair<const char*, Json> requests[] = {
        {"bookmark.save", {{"name", "N" + bad}}},
        {"bookmark.save", {{"name", "N"}, {"id", bad}}},
        {"bookmark.save", {{"name", "N"}, {"path", bad}}},
        {"bookmark.save", {{"name", "N"}, {"preset", bad}}},
        {"route.apply", {{"preset", "tor_default"}, {"note", bad}}},
        {"bridges.apply", {{"note", bad}}},
        {"settings.save", {{"settings", {{"theme", bad}}}}},
    };
    // Only the common end of the message is checked, which lets its beginning differ from field to
    // field.
    for (const auto& [action, args] : requests) {
        const std::string error = test::errorOf([&] { tor.engine->perform(action, args); });
        EXPECT_NE(error.find("must be valid UTF-8 text."), std::string::npos) << action << ": " << error;
    }
    // Too large to load again: refused before Tor is stopped for the new configuration.
    const Json pid = tor.engine->state()["pid"];
    // 5 << 20 is 5,242,880 characters, which exceeds the 4 MB limit by the note alone, whatever
    // else the settings hold.
    EXPECT_EQ(test::errorOf([&] { tor.engine->perform("bridges.apply", {{"note", std::string(5 << 20, 'n')}}); }),
              "These settings would make settings.json larger than 4 MB, which cannot be loaded again, so they were "
              "not saved.");
    EXPECT_EQ(test::readBytes(settings), before);
    EXPECT_EQ(tor.engine->state()["status"], "Connected");
    EXPECT_EQ(tor.engine->state()["pid"], pid);

    // From here on the engine has to work normally. Any of the refused text left in its memory
    // could make one of these steps fail when the configuration is written again.
    EXPECT_EQ(tor.engine->perform("tor.restart", Json::object()), Json({{"restarted", true}}));
    tor.waitStatus("Connected", 120s);
    EXPECT_EQ(tor.engine->perform("route.reset", Json::object())["route"]["preset"], "tor_default");
    EXPECT_EQ(tor.engine->perform("tor.stop", Json::object()), Json({{"stopped", true}}));
    EXPECT_EQ(tor.engine->perform("tor.start", Json::object()), Json({{"started", true}}));
    tor.waitStatus("Connected", 120s);
    // Zero is accepted here: the step is about the reset going through and Tor connecting again,
    // not about how many guards there were.
    EXPECT_GE(tor.engine->perform("tor.resetGuards", Json::object())["recordsRemoved"].get<int>(), 0);
    const Json state = tor.waitStatus("Connected", 120s);
    EXPECT_EQ(state["lastError"], "");
    tor.engine->perform("tor.stop", Json::object());
}

TEST(EngineOnTestnet, StopEndsTorWithNothingLeftAndNoRestart) {
    test::TestnetEngine tor("stop");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    Json state = tor.waitStatus("Connected", 120s);
    const unsigned long pid = state["pid"].get<unsigned long>();

    // The stop is timed as a single call, because perform has to return with Tor already ended;
    // the pid is checked straight afterwards without a tick.
    const auto started = Clock::now();
    EXPECT_EQ(tor.engine->perform("tor.stop", Json::object()), Json({{"stopped", true}}));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_LT(seconds, 3.2);
    EXPECT_FALSE(test::windowsProcessAlive(pid));
    // The end of the Windows process does not prove that the Linux tor behind it has ended too, so
    // that one is looked for separately, by the data folder of this installation.
    EXPECT_TRUE(test::waitUntilNoLinuxProcessWith(tor.install.unixFolder + "/data", 2s).has_value())
        << "a Linux tor outlived the stop";
    state = tor.engine->state();
    EXPECT_EQ(state["status"], "Stopped");
    EXPECT_EQ(state["pid"], 0);
    EXPECT_EQ(countLogs(state, "info", "Tor stopped. Guard state is preserved."), 1);

    // The first automatic restart would come after 2 seconds, so 3 seconds of ticking are enough
    // to expose one that was planned by mistake for a stop the user asked for.
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until) {
        state = tor.tick();
        // ASSERT ends the test at the first wrong status, instead of repeating the failure on
        // every later tick.
        ASSERT_EQ(state["status"], "Stopped");
        std::this_thread::sleep_for(80ms);
    }
    EXPECT_EQ(state["running"], false);
}

}  // namespace
}  // namespace ombrix
