// The route and saved-route actions with Tor stopped, through the TorEngine facade: bookmarks,
// the history and its deletes, route.apply and route.reset without a control connection, and
// what stays on disk when an action refuses its input or cannot save.
#include "common/ids.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tor_engine.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// The dash is U+2013, written as an escape. The tests compare this text byte for byte with the
// engine's message, so both must reach the program in the same encoding.
const char kNameRule[] = "Bookmark name must contain 1\u201380 characters";
const char kNeedsControl[] = "Start Tor and wait for its control connection";

// An engine over a fake Tor that is never started; settings.json as given, or none.
struct StoppedEngine {
    // The settings file has to be on disk before the engine is constructed, so that the engine
    // starts from it. The default nullptr becomes a JSON null, which means no file is written.
    explicit StoppedEngine(const std::string& name, const Json& saved = nullptr) : folders(name) {
        if (!saved.is_null()) test::writeBytes(settingsPath(), saved.dump());
        engine = std::make_unique<TorEngine>(folders.app.native());
    }

    fs::path settingsPath() const { return folders.data / L"settings.json"; }
    fs::path torrcPath() const { return folders.data / L"torrc"; }
    // A missing file gives nullopt instead of failing, so comparing the result with earlier
    // contents also catches a file that disappeared. Callers that dereference the result need the
    // file to exist.
    std::optional<std::string> file(const fs::path& path) const {
        if (!fs::exists(path)) return std::nullopt;
        return test::readBytes(path);
    }
    // Parses the file anew on each call, so it shows what was really written, while state() shows
    // what the engine holds in memory. Tests compare the two to prove that a change reached both.
    Json saved() const { return Json::parse(test::readBytes(settingsPath())); }
    Json perform(const std::string& action, const Json& args) { return engine->perform(action, args); }
    std::string failure(const std::string& action, const Json& args) {
        return test::errorOf([&] { engine->perform(action, args); });
    }
    Json state() { return engine->state(); }

    // Declared before the engine because members are built in this order and destroyed in reverse:
    // the constructor takes the engine's path from the folders, and the engine is gone before they
    // are.
    test::EngineFolders folders;
    std::unique_ptr<TorEngine> engine;
};

// Ids count from 1 while list positions count from 0, so "B7" is found at index 6. Used as
// history, the first entry stands for the newest one.
Json savedRoutes(const char* prefix, int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        Json entry = defaultRoute();
        entry["id"] = prefix + std::to_string(i);
        entry["name"] = "route " + std::to_string(i);
        list.push_back(entry);
    }
    return list;
}

TEST(RouteActions, BookmarksAreAppendedReplacedInPlaceAndCappedAt100) {
    // 99 entries leave room for exactly one more: the first save reaches the limit of 100 and the
    // next new one has to be refused.
    StoppedEngine e("bookmarks", {{"bookmarks", savedRoutes("B", 99)}});

    const Json added = e.perform("bookmark.save", {{"name", "  Work  "}, {"exit", {"nl"}}, {"note", "kept"}});
    EXPECT_EQ(added["name"], "Work");
    EXPECT_EQ(added["exit"], Json::array({"NL"}));
    EXPECT_EQ(added["note"], "kept");  // every key of the request is stored
    // The request named neither an id nor a time, so the engine made both. Their values cannot be
    // known beforehand, and only length and ending are checked.
    EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(added["time"].get<std::string>().size(), 20u);
    EXPECT_EQ(added["time"].get<std::string>().back(), 'Z');
    Json bookmarks = e.state()["bookmarks"];
    ASSERT_EQ(bookmarks.size(), 100u);
    // A new bookmark goes to the end of the list, unlike a history entry, which goes to the front.
    EXPECT_EQ(bookmarks.back(), added);
    EXPECT_EQ(e.saved()["bookmarks"], bookmarks);

    // Full: a new one is refused and nothing is written; an existing id is replaced in place.
    const std::string before = *e.file(e.settingsPath());
    EXPECT_EQ(e.failure("bookmark.save", {{"name", "One more"}}), "At most 100 bookmarks can be saved");
    EXPECT_EQ(e.file(e.settingsPath()), before);
    // The limit must not block this save although the list is full: "B7" already exists, so the
    // count stays 100 and the entry keeps its position, index 6.
    const Json replaced = e.perform("bookmark.save", {{"name", "Renamed"}, {"id", "B7"}, {"exit", {"SE"}}});
    bookmarks = e.state()["bookmarks"];
    ASSERT_EQ(bookmarks.size(), 100u);
    EXPECT_EQ(bookmarks[6], replaced);
    EXPECT_EQ(bookmarks[6]["name"], "Renamed");
    EXPECT_EQ(bookmarks[6]["id"], "B7");
    EXPECT_EQ(e.saved()["bookmarks"][6]["exit"], Json::array({"SE"}));
}

TEST(RouteActions, BadBookmarksAndDeletesChangeNothing) {
    StoppedEngine e("bad-bookmarks", {{"bookmarks", savedRoutes("B", 2)}, {"history", savedRoutes("H", 2)}});
    // "B2" is already in the list, so this save replaces it and the count stays at the two
    // bookmarks checked after the loop.
    e.perform("bookmark.save", {{"name", "Home"}, {"id", "B2"}});  // settings.json in the engine's own form
    const std::string before = *e.file(e.settingsPath());

    struct Case {
        const char* action;
        Json args;
        std::string error;  // a prefix where the JSON library words the message
    };
    // The name limit is measured in bytes, which only letters of more than one byte can show: 40
    // of these make 80 bytes and are accepted, 41 make 82 and are refused.
    const std::string twoByte = "\xC3\xA9";  // é
    std::string eighty, eightyOne;
    for (int i = 0; i < 40; ++i) eighty += twoByte;
    eightyOne = std::string(81, 'x');
    const Case cases[] = {
        {"bookmark.save", Json::object(), kNameRule},
        {"bookmark.save", {{"name", ""}}, kNameRule},
        {"bookmark.save", {{"name", " \t "}}, kNameRule},
        {"bookmark.save", {{"name", eighty + twoByte}}, kNameRule},  // 41 characters, 82 bytes
        {"bookmark.save", {{"name", eightyOne}}, kNameRule},
        {"bookmark.save", {{"name", 5}}, kNameRule},
        {"bookmark.save", {{"name", "Ok"}, {"performance", 101}}, "Route sliders must be between 0 and 100"},
        {"bookmark.save", {{"name", "Ok"}, {"safety", -1}}, "Route sliders must be between 0 and 100"},
        {"bookmark.save", {{"name", "Ok"}, {"safety", "high"}}, "Route sliders must be between 0 and 100"},
        {"bookmark.save", {{"name", "Ok"}, {"exit", {"D1"}}}, "Countries must be two-letter codes"},
        {"bookmark.save", {{"name", "Ok"}, {"exit", "DE"}}, "The argument \"exit\" must be a list of country codes."},
        {"bookmark.delete", Json::object(), "The argument \"id\" must be text."},
        {"history.delete", {{"id", 3}}, "The argument \"id\" must be text."},
    };
    // The cases share one engine and one file, so a request accepted by mistake also fails the
    // file check of the cases after it.
    for (const Case& c : cases) {
        const std::string error = e.failure(c.action, c.args);
        // Only the start of the message is compared, up to the length of the expected text. An
        // error shorter than that still fails, as substr then returns all of it.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.action << " " << c.args.dump();
        EXPECT_EQ(e.file(e.settingsPath()), before) << c.args.dump();
        EXPECT_EQ(e.state()["lastError"], error) << c.args.dump();
    }
    EXPECT_EQ(e.state()["bookmarks"].size(), 2u);

    // 80 bytes of a two-byte letter are a valid name.
    EXPECT_EQ(e.perform("bookmark.save", {{"name", eighty}, {"id", "B1"}})["name"], eighty);

    // Unknown ids: answered, the file rewritten with what it held.
    const std::string current = *e.file(e.settingsPath());
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them the comma inside would split the macro's arguments.
    EXPECT_EQ(e.perform("bookmark.delete", {{"id", "nope"}}), (Json{{"deleted", "nope"}}));
    // "B1" is a bookmark's id, not a history id. The unchanged file below shows that deleting from
    // the history leaves a bookmark with the same id alone.
    EXPECT_EQ(e.perform("history.delete", {{"id", "B1"}}), (Json{{"deleted", "B1"}}));
    EXPECT_EQ(e.file(e.settingsPath()), current);
}

TEST(RouteActions, DeletesRemoveEveryMatch) {
    Json bookmarks = savedRoutes("B", 3);
    // The ids are now B1, B2, B1. Deleting "B1" must take out the first and the last entry, so
    // that only B2 is left.
    bookmarks[2]["id"] = "B1";
    StoppedEngine e("deletes", {{"bookmarks", bookmarks}, {"history", savedRoutes("H", 3)}});
    EXPECT_EQ(e.perform("bookmark.delete", {{"id", "B1"}}), (Json{{"deleted", "B1"}}));
    EXPECT_EQ(e.state()["bookmarks"].size(), 1u);
    EXPECT_EQ(e.saved()["bookmarks"][0]["id"], "B2");
    e.perform("history.delete", {{"id", "H2"}});
    EXPECT_EQ(e.saved()["history"][0]["id"], "H1");
    EXPECT_EQ(e.saved()["history"][1]["id"], "H3");
    EXPECT_EQ(e.saved()["history"].size(), 2u);
}

TEST(RouteActions, ApplyAndResetWithTorStopped) {
    StoppedEngine e("apply-stopped");
    struct Case {
        const char* action;
        Json args;
        const char* exitLine;  // a line torrc must hold, or nullptr for none with "ExitNodes"
        const char* historyName;
        const char* preset;
    };
    // The order matters, as each case starts from the route the previous one left. The first sends
    // a path and 5 hops, yet the stored route has an empty path and 3 hops. The last sends an exit
    // country that route.reset ignores.
    const Case cases[] = {
        // A hand-picked route is stored untested while Tor cannot be asked.
        {"route.apply", {{"preset", "manual"}, {"exit", {"de", "NL"}}, {"path", "x"}, {"hops", 5}}, "ExitNodes {DE},{NL}",
         "manual", "manual"},
        {"route.apply", {{"preset", "tor_default"}}, nullptr, "tor_default", "tor_default"},
        {"route.apply", {{"exit", {"SE"}}}, "ExitNodes {SE}", "tor_default", "tor_default"},
        {"route.reset", {{"exit", {"SE"}}}, nullptr, "Tor default", "tor_default"},
    };
    int entries = 0;
    for (const Case& c : cases) {
        const Json result = e.perform(c.action, c.args);
        const Json& route = result["route"];
        EXPECT_EQ(route["preset"], c.preset) << c.args.dump();
        EXPECT_EQ(route["path"], "") << c.args.dump();
        EXPECT_EQ(route["hops"], 3) << c.args.dump();
        const Json state = e.state();
        EXPECT_EQ(state["route"], route);
        // Each successful action adds exactly one history entry, at the front, so the count
        // follows the case number and index 0 is the entry just made.
        ASSERT_EQ(state["history"].size(), static_cast<std::size_t>(++entries));
        const Json& entry = state["history"][0];
        EXPECT_EQ(entry["name"], c.historyName);
        // The keys are compared one by one because the history entry also carries a name of its
        // own, so it cannot be compared with the route as a whole.
        for (const char* key : {"entry", "middle", "exit", "preset", "performance", "safety", "hops", "path"}) {
            EXPECT_EQ(entry[key], route[key]) << key;
        }
        const Json saved = e.saved();
        EXPECT_EQ(saved["route"], route);
        EXPECT_EQ(saved["history"], state["history"]);
        const std::string torrc = *e.file(e.torrcPath());
        if (c.exitLine) {
            // The added line break ties the match to the end of the line; without it "ExitNodes
            // {SE}" would also match a line that lists more countries after SE.
            EXPECT_NE(torrc.find(std::string(c.exitLine) + "\n"), std::string::npos) << torrc;
            EXPECT_NE(torrc.find("StrictNodes 1"), std::string::npos);
        } else {
            // Both cases without an exit line follow one that wrote such a line, so this also
            // proves that the old line is removed from torrc.
            EXPECT_EQ(torrc.find("ExitNodes"), std::string::npos) << torrc;
        }
    }
    EXPECT_EQ(e.state()["route"], defaultRoute());

    // Presets that need the consensus, and the preview, need Tor.
    const std::string before = *e.file(e.settingsPath());
    for (const Json& args : {Json{{"preset", "balanced"}}, Json{{"preset", "turbo"}}}) {
        EXPECT_EQ(e.failure("route.apply", args), kNeedsControl);
    }
    EXPECT_EQ(e.failure("route.preview", {{"preset", "balanced"}}), kNeedsControl);
    // A manual route needs no running Tor, but its sliders and countries are still checked before
    // anything is stored.
    EXPECT_EQ(e.failure("route.apply", {{"preset", "manual"}, {"performance", 101}}),
              "Route sliders must be between 0 and 100");
    EXPECT_EQ(e.failure("route.apply", {{"preset", "manual"}, {"exit", {"DEU"}}}), "Countries must be two-letter codes");
    EXPECT_EQ(e.file(e.settingsPath()), before);
    EXPECT_EQ(e.state()["history"].size(), 4u);
}

TEST(RouteActions, HistoryKeepsTheNewestFifty) {
    // The list starts full. The new route takes index 0 and moves H1 to H49 to the indexes 1 to
    // 49.
    StoppedEngine e("history-cap", {{"history", savedRoutes("H", 50)}});
    e.perform("route.apply", {{"preset", "manual"}, {"exit", {"US"}}});
    const Json history = e.saved()["history"];
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history[0]["exit"], Json::array({"US"}));
    EXPECT_EQ(history[1]["id"], "H1");
    EXPECT_EQ(history[49]["id"], "H49");  // H50, the oldest, is gone
}

TEST(RouteActions, ApplyThatCannotSaveKeepsTheRoute) {
    StoppedEngine e("apply-unsaved");
    // This first route is saved normally and gives both the engine and the file a known state,
    // exit DE, which the failed change to NL must leave in place.
    e.perform("route.apply", {{"preset", "manual"}, {"exit", {"DE"}}});
    const std::string saved = *e.file(e.settingsPath());
    // A directory with the name of the temporary file makes opening that file for writing fail, so
    // settings.json itself is never touched.
    fs::create_directories(e.folders.data / L"settings.json.tmp");  // the atomic save cannot write its copy

    const std::string error = e.failure("route.apply", {{"preset", "manual"}, {"exit", {"NL"}}});
    EXPECT_NE(error.find("settings.json"), std::string::npos) << error;
    const Json state = e.state();
    EXPECT_EQ(state["route"]["exit"], Json::array({"DE"}));
    EXPECT_EQ(state["lastError"], error);
    EXPECT_EQ(e.file(e.settingsPath()), saved);
    fs::remove(e.folders.data / L"settings.json.tmp");
}

}  // namespace
}  // namespace ombrix
