// Hostile requests and stored files through the facade with Tor stopped: nothing ends the process,
// refused text leaves nothing behind, what is saved loads again, loaded lists are bounded, and the
// user reads sentences instead of the JSON library's words.
#include "common/json_limits.h"
#include "common/text.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tor_engine.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// Shown as lastError when a settings file is refused at load. It names no cause: the reason is
// only in the log, so tests that expect this text search the log as well.
const char kDefaultsActive[] = "Saved settings could not be loaded. Defaults are active.";
// Met in two places: as the error of a save that is refused, and behind "Could not load saved
// settings: " in the log when a file is refused at load.
const char kTooLarge[] =
    "These settings would make settings.json larger than 4 MB, which cannot be loaded again, so they were not saved.";
// A complete bridge line, so that in the case which appends bad bytes to it the encoding is the
// thing to refuse.
const std::string kBridge =
    "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 "
    "cert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA iat-mode=0";

// One engine over its own folders. With a null document no settings file is written, so the engine
// starts without one; otherwise the document must be on disk before build(), because the engine is
// expected to show its contents as soon as it is constructed.
struct Engine {
    explicit Engine(const std::string& name, const Json& saved = nullptr) : folders(name) {
        if (!saved.is_null()) test::writeBytes(settingsPath(), saved.dump());
        build();
    }
    // Stands for a restart over the same folders. The new engine is constructed before the
    // assignment destroys the old one, so for a moment both exist, and whatever the old one does
    // in its destructor happens after the new one has been built.
    void build() { engine = std::make_unique<TorEngine>(folders.app.native()); }
    fs::path settingsPath() const { return folders.data / L"settings.json"; }
    // An absent file reads as empty text, so comparisons before and after an action also work when
    // nothing has been saved yet.
    std::string file() const { return fs::exists(settingsPath()) ? test::readBytes(settingsPath()) : ""; }
    Json perform(const std::string& action, const Json& args) { return engine->perform(action, args); }
    // Gives the error text of an action, or empty text when it succeeded. A successful action has
    // really run, so its changes stay in the engine for the calls that follow.
    std::string failure(const std::string& action, const Json& args) {
        return test::errorOf([&] { engine->perform(action, args); });
    }
    Json state() { return engine->state(); }
    // What settings.json is made of, as the state holds it.
    Json stored() {
        // Leaves out lastError and the logs, which a refusal is meant to change; the rest must
        // compare equal before and after a refused action.
        const Json s = state();
        return Json{{"settings", s["settings"]}, {"route", s["route"]},     {"bridges", s["bridges"]},
                    {"bookmarks", s["bookmarks"]}, {"history", s["history"]}, {"countries", s["availableCountries"]}};
    }

    // Must be declared before the engine: members are destroyed in reverse order, so the engine
    // goes first while its folders still exist.
    test::EngineFolders folders;
    std::unique_ptr<TorEngine> engine;
};

// A document that loads, with a bookmark and a history entry to delete.
Json savedDocument() {
    // Starts from the default route so that the record has the route's keys as well as its own id,
    // name and time. The history entry is a copy with another id and name.
    Json bookmark = defaultRoute();
    bookmark.update({{"id", "B1"}, {"name", "Work"}, {"time", "2026-01-07T09:03:05Z"}});
    Json entry = bookmark;
    entry.update({{"id", "H1"}, {"name", "manual"}});
    // In this JSON library, braces around one object make a list of one, while braces around pairs
    // of a name and a value make an object. So "bookmarks" is a list and "settings" an object.
    return Json{{"settings", {{"theme", "light"}}}, {"bookmarks", {bookmark}}, {"history", {entry}}};
}

// nested(2, "1") gives "[[1]]". The count must not be negative, since the cast would turn it into
// a huge length.
std::string nested(int levels, const std::string& inner) {
    return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

// Each refusal may change only the error text and the log. The stored parts and the bytes on disk
// are compared after every case, so a failure points at the action that leaked.
TEST(HostileInput, InvalidUtf8IsRefusedWhereItEntersAndLocksNothingOut) {
    Engine e("invalid-utf8", savedDocument());
    e.perform("bookmark.save", {{"name", "Home"}, {"id", "B1"}});  // settings.json in the engine's own form
    const std::string before = e.file();
    const Json stored = e.stored();
    const std::string bad = "\xff\xfe";
    struct Case {
        const char* action;
        Json args;
        std::string error;
    };
    // The name is a dotted path to the offending value: a bad theme inside "settings" is reported
    // as "settings.theme", and a bad element of a list under the name of the list, without its
    // index. A bad argument name has a sentence of its own that does not quote it.
    const auto must = [](const std::string& name) { return "The argument \"" + name + "\" must be valid UTF-8 text."; };
    // Besides bytes that never occur in UTF-8, the list has an overlong form (c0 af) and an
    // encoded surrogate (ed a0 80). Both look like lead and continuation bytes, so a check of the
    // bit patterns alone would let them through.
    const Case cases[] = {
        {"bridges.apply", {{"note", bad}}, must("note")},
        {"bridges.apply", {{"lines", kBridge + bad}, {"enabled", true}}, must("lines")},
        {"settings.save", {{"settings", {{"note", bad}}}}, must("settings.note")},
        {"settings.save", {{"settings", {{"theme", bad}}}}, must("settings.theme")},
        {"bookmark.save", {{"name", "N" + bad}}, must("name")},
        {"bookmark.save", {{"name", "N"}, {"id", bad}}, must("id")},
        {"bookmark.save", {{"name", "N"}, {"path", bad}}, must("path")},
        {"bookmark.save", {{"name", "N"}, {"preset", bad}}, must("preset")},
        {"bookmark.save", {{"name", "N"}, {"meta", {{"tags", {"ok", "\xc0\xaf"}}}}}, must("meta.tags")},
        {"bookmark.save", {{"name", "N"}, {"x" + bad, 1}}, "Argument names must be valid UTF-8 text."},
        {"route.apply", {{"preset", "manual"}, {"note", bad}}, must("note")},
        {"route.apply", {{"preset", "manual"}, {"exit", {"D\xed\xa0\x80"}}}, must("exit")},
        {"bookmark.delete", {{"id", bad}}, must("id")},
        {"history.delete", {{"id", bad}}, must("id")},
        {"tor.closeCircuit", {{"id", bad}}, must("id")},
    };
    for (const Case& c : cases) {
        // The arguments hold invalid bytes on purpose, and a plain dump() would throw on them;
        // replacing them and escaping to ASCII keeps the trace printable.
        SCOPED_TRACE(std::string(c.action) + " " + c.args.dump(-1, ' ', true, Json::error_handler_t::replace));
        EXPECT_EQ(e.failure(c.action, c.args), c.error);
        const Json state = e.state();
        EXPECT_EQ(state["lastError"], c.error);
        // Strict dumping throws on any invalid UTF-8, so this covers the whole state, the log
        // included, and not just the fields compared here.
        EXPECT_NO_THROW((void)state.dump(-1, ' ', false, Json::error_handler_t::strict));
        EXPECT_EQ(e.stored(), stored);
        EXPECT_EQ(e.file(), before);
    }

    // Every later save works: nothing of the refused text stayed behind.
    EXPECT_EQ(e.perform("bookmark.save", {{"name", "Later"}})["name"], "Later");
    EXPECT_EQ(e.perform("route.apply", {{"preset", "manual"}, {"exit", {"SE"}}})["route"]["exit"], Json({"SE"}));
    EXPECT_EQ(e.perform("route.reset", Json::object())["route"], defaultRoute());
    EXPECT_EQ(e.perform("history.delete", {{"id", "H1"}}), Json({{"deleted", "H1"}}));
    EXPECT_EQ(e.perform("tor.resetGuards", Json::object()), Json({{"recordsRemoved", 0}}));
    EXPECT_EQ(e.perform("settings.save", {{"settings", {{"theme", "dark"}}}})["settings"]["theme"], "dark");
    // The text of the last refusal does not outlive the successful actions above.
    EXPECT_EQ(e.state()["lastError"], "");
}

// An action whose save fails takes back what it added, so the failure does not repeat at every
// later save.
TEST(HostileInput, FailedSaveTakesBackWhatTheActionAdded) {
    Engine e("failed-save", savedDocument());
    const Json stored = e.stored();
    // A directory under the name of the temporary file keeps a file of that name from being
    // created, so every save fails while it is there, with no need for special access rights.
    fs::create_directories(e.folders.data / L"settings.json.tmp");  // the atomic save cannot write its copy
    // These arguments are all acceptable in themselves, so the write is the step that fails. The
    // cases cover adding, changing, deleting and resetting.
    const std::pair<const char*, Json> cases[] = {
        {"bookmark.save", {{"name", "New"}}},
        {"bookmark.save", {{"name", "Renamed"}, {"id", "B1"}}},
        {"bookmark.delete", {{"id", "B1"}}},
        {"history.delete", {{"id", "H1"}}},
        {"route.apply", {{"preset", "manual"}, {"exit", {"NL"}}}},
        {"route.reset", Json::object()},
        {"settings.save", {{"settings", {{"theme", "dark"}}}}},
    };
    for (const auto& [action, args] : cases) {
        SCOPED_TRACE(std::string(action) + " " + args.dump());
        // Only the file name is looked for, as the rest of the sentence is not fixed here.
        EXPECT_NE(e.failure(action, args).find("settings.json"), std::string::npos);
        // The snapshot dates from before the first case, so a change left behind by one action
        // would also show up in the cases after it.
        EXPECT_EQ(e.stored(), stored);
    }
    fs::remove(e.folders.data / L"settings.json.tmp");
}

// Covers the three ways a save could spoil the next start: too deep, too large, or a value outside
// the rules for its field.
TEST(HostileInput, NothingIsSavedThatWouldNotLoadAgain) {
    Engine e("limits", savedDocument());
    e.perform("bookmark.save", {{"name", "Home"}, {"id", "B1"}});
    const std::string megabyte(1 << 20, 'p');
    struct Case {
        const char* action;
        Json args;
        std::string error;
    };
    // With the argument object around them, 70 arrays are 71 levels and are refused at once. The
    // 62 below make 63, which the argument check accepts, but in settings.json they lie under the
    // root, the bookmark list and the bookmark, which makes 65, and the save refuses them. Keep
    // both sides in view when changing either count.
    const Json deep = Json::parse(nested(70, "1"));
    // Within the argument limit, yet a bookmark sits three levels down in settings.json.
    const Json deepInside = Json::parse(nested(62, "1"));
    // The bounds are tried from just outside: 1001 bytes of path, 1 and 8 hops. The text "3" and
    // the number 2.5 must be refused, not converted or rounded.
    const Case cases[] = {
        {"bookmark.save", {{"name", "N"}, {"extra", deep}}, "Action arguments are nested too deeply."},
        {"route.apply", {{"preset", "manual"}, {"extra", deep}}, "Action arguments are nested too deeply."},
        {"settings.save", {{"settings", {{"theme", deep}}}}, "Action arguments are nested too deeply."},
        {"bookmark.save",
         {{"name", "N"}, {"extra", deepInside}},
         "These settings are nested too deeply to be loaded again, so they were not saved."},
        {"route.apply",
         {{"preset", "manual"}, {"extra", deepInside}},
         "These settings are nested too deeply to be loaded again, so they were not saved."},
        {"bookmark.save", {{"name", "N"}, {"path", megabyte}}, "A custom path must be at most 1000 bytes long."},
        {"bookmark.save", {{"name", "N"}, {"path", std::string(1001, 'p')}}, "A custom path must be at most 1000 bytes long."},
        {"bookmark.save", {{"name", "N"}, {"hops", 8}}, "Circuit length must be between 2 and 7 hops."},
        {"bookmark.save", {{"name", "N"}, {"hops", 1}}, "Circuit length must be between 2 and 7 hops."},
        {"bookmark.save", {{"name", "N"}, {"hops", "3"}}, "The argument \"hops\" must be a whole number."},
        {"bookmark.save", {{"name", "N"}, {"hops", 2.5}}, "The argument \"hops\" must be a whole number."},
        {"bookmark.save", {{"name", "N"}, {"preset", 5}}, "The argument \"preset\" must be text."},
        {"bookmark.save", {{"name", "N"}, {"path", Json::array()}}, "The argument \"path\" must be text."},
    };
    const std::string before = e.file();
    const Json stored = e.stored();
    for (const Case& c : cases) {
        // Cut to 200 characters because one case carries a megabyte of text.
        SCOPED_TRACE(std::string(c.action) + " " + c.args.dump().substr(0, 200));
        EXPECT_EQ(e.failure(c.action, c.args), c.error);
        EXPECT_EQ(e.stored(), stored);
        EXPECT_EQ(e.file(), before);
    }
    // 5 << 20 is 5,242,880 bytes, so this one note alone passes the limit of 4,194,304, whatever
    // else is stored.
    EXPECT_EQ(e.failure("bridges.apply", {{"note", std::string(5 << 20, 'n')}}), kTooLarge);
    EXPECT_EQ(e.failure("settings.save", {{"settings", {{"theme", "dark"}}}, {"padding", std::string(5 << 20, 'n')}}),
              "");  // keys that settings do not have are not stored
    // The other side of the bounds tried above: exactly 1000 bytes and exactly 7 hops are
    // accepted.
    EXPECT_EQ(e.perform("bookmark.save", {{"name", "N"}, {"path", std::string(1000, 'p')}, {"hops", 7}})["hops"], 7);

    // Big extra keys fill the file until the save that would pass the load limit is refused.
    for (const char* action : {"bookmark.save", "route.apply"}) {
        SCOPED_TRACE(action);
        // A new engine for each action, so the file is filled by that action alone.
        Engine big(std::string("limits-") + action, savedDocument());
        std::string refused;
        int accepted = 0;
        // Five extras of 1,048,576 bytes come to 5,242,880, so if the accepted ones stay in the
        // file, a refusal has to come by the fifth round. The loop ends at the first one.
        for (int i = 0; i < 5 && refused.empty(); ++i) {
            const Json args = {{"name", "Big " + std::to_string(i)}, {"preset", "manual"}, {"extra", megabyte}};
            // Taken anew in every round, since an accepted action changes both; the refused one is
            // compared with the state right before it.
            const Json stored = big.stored();
            const std::string saved = big.file();
            refused = big.failure(action, args);
            if (refused.empty()) {
                ++accepted;
            } else {
                EXPECT_EQ(big.stored(), stored);
                EXPECT_EQ(big.file(), saved);
            }
        }
        EXPECT_EQ(refused, kTooLarge);
        EXPECT_GE(accepted, 1);
        EXPECT_LE(big.file().size(), 4194304u);
        // Loads the file left by the last accepted save; an empty lastError shows that the limit
        // for saving is no looser than the one for loading.
        big.build();
        EXPECT_EQ(big.state()["lastError"], "");
    }
}

// Even positions are "exit_probe" and odd ones "clean", and "time" is the position, so a record
// that survives tells where it stood. An even count ends on a clean record: 100000 records end
// with time 99999.
Json measurementRecords(size_t count) {
    Json records = Json::array();
    for (size_t i = 0; i < count; ++i)
        records.push_back({{"quality", i % 2 ? "clean" : "exit_probe"}, {"time", i}});
    return records;
}

TEST(HostileInput, LoadedListsAreBoundedAndBadRecordsSkipped) {
    Json bookmark = defaultRoute();
    bookmark.update({{"name", "B"}});
    Json bookmarks = Json::array(), history = Json::array();
    // 150 of each is above both caps, 100 bookmarks and 50 history entries. One object is reused
    // with a new id each time, which works because push_back stores a copy.
    for (int i = 0; i < 150; ++i) {
        const std::string number = std::to_string(i);
        bookmark["id"] = std::string("B").append(number);
        bookmarks.push_back(bookmark);
        bookmark["id"] = std::string("H").append(number);
        history.push_back(bookmark);
    }
    // Wrong shapes first: they are skipped and do not count against the caps.
    for (const Json& bad : {Json(5), Json({{"id", 5}}), Json({{"id", "X"}, {"name", Json::array()}}), Json("B")}) {
        // Put at the front, so that all four stand before B0. Were the list cut to 100 before the
        // bad records were skipped, only 96 bookmarks would be left, and the checks for 100
        // entries and for B99 would fail.
        bookmarks.insert(bookmarks.begin(), bad);
        history.insert(history.begin(), bad);
    }
    const Json document = {
        {"bookmarks", bookmarks}, {"history", history}, {"measurements", measurementRecords(100000)}};
    // Starts without a file; the big document is written afterwards and read by the second build.
    Engine e("bounded-lists", nullptr);
    test::writeBytes(e.settingsPath(), document.dump());  // compact; indented it would pass 4 MiB
    // A file above the limit would be refused as a whole, and the checks below would then fail for
    // a reason that has nothing to do with the caps.
    ASSERT_LE(e.file().size(), 4194304u);
    e.build();

    Json state = e.state();
    EXPECT_EQ(state["lastError"], "");
    ASSERT_EQ(state["bookmarks"].size(), 100u);
    EXPECT_EQ(state["bookmarks"][0]["id"], "B0");
    EXPECT_EQ(state["bookmarks"][99]["id"], "B99");
    ASSERT_EQ(state["history"].size(), 50u);
    EXPECT_EQ(state["history"][0]["id"], "H0");

    // The saved routes work again, and what is saved loads at the next start.
    EXPECT_EQ(e.perform("bookmark.delete", {{"id", "B0"}}), Json({{"deleted", "B0"}}));
    EXPECT_EQ(e.perform("history.delete", {{"id", "H0"}}), Json({{"deleted", "H0"}}));
    EXPECT_EQ(e.perform("bookmark.save", {{"name", "New"}})["name"], "New");
    const Json saved = Json::parse(e.file());
    // Read from the file, not the state. Of 100000 records, half are clean and 200 of those
    // remain; the last has time 99999, so the end of the list is kept and the beginning dropped.
    EXPECT_EQ(saved["measurements"].size(), 200u);
    EXPECT_EQ(saved["measurements"].back()["time"], 99999);
    for (const Json& record : saved["measurements"]) EXPECT_EQ(record["quality"], "clean");
    EXPECT_LE(e.file().size(), 4194304u);
    e.build();
    state = e.state();
    EXPECT_EQ(state["lastError"], "");
    // 100 loaded, one deleted and one added: the 50 cut off at the first load do not come back.
    EXPECT_EQ(state["bookmarks"].size(), 100u);
}

// A file whose saved form would pass the load limit, with nothing a cap could trim, is not taken:
// otherwise every save, and with it every start of Tor, would fail.
TEST(HostileInput, FileThatCouldNotBeSavedAgainFallsBack) {
    Engine e("unsavable", nullptr);
    const Json document = {{"settings", {{"theme", "light"}, {"big", Json::array()}}},
                           {"measurements", measurementRecords(10)}};
    std::string text = document.dump();
    // 1,500,000 zeros and 1,499,999 commas take 2,999,999 bytes, which fits. With one number to a
    // line, each needs at least a digit, a comma and a line feed, about 4,500,000 bytes even
    // without indentation, which does not.
    const std::string zeros = [] {
        std::string list = "0";
        for (int i = 1; i < 1500000; ++i) list += ",0";
        return list;
    }();
    // The text searched for is 8 characters long with the closing bracket last, so 7 past its
    // start is the place between the brackets. Replacing zero characters is an insertion. It
    // relies on the compact dump, which puts no space after the colon.
    text.replace(text.find("\"big\":[]") + 7, 0, zeros);
    test::writeBytes(e.settingsPath(), text);
    ASSERT_LE(text.size(), 4194304u);
    e.build();
    Json state = e.state();
    EXPECT_EQ(state["lastError"], kDefaultsActive);
    // The file says "light", so "dark" shows that nothing of it was taken, not even the parts that
    // were fine.
    EXPECT_EQ(state["settings"]["theme"], "dark");
    bool warned = false;
    for (const Json& entry : state["logs"]) warned = warned || entry["message"] == "Could not load saved settings: " + std::string(kTooLarge);
    EXPECT_TRUE(warned) << state["logs"].dump(1);
    EXPECT_EQ(e.perform("bookmark.save", {{"name", "After"}})["name"], "After");
    // The ten records of the refused file must not reach the next save either.
    EXPECT_EQ(Json::parse(e.file())["measurements"], Json::array());
}

TEST(HostileInput, LoadedCountryListsHoldKnownCodesOnce) {
    Json codes = Json::array();
    for (int i = 0; i < 300000; ++i) codes.push_back(i % 3 ? "de" : (i % 5 ? "NL" : "??"));
    // Of these only "SE" is a known code in the right form. It comes after 300,000 entries, so a
    // loader that stopped reading after a fixed number would miss it.
    for (const Json& odd : {Json("ZZ"), Json(5), Json("SE"), Json("SWE"), Json(Json::array())}) codes.push_back(odd);
    // A plain string where a list belongs gives an empty list for that position, and the other two
    // still load.
    Engine e("bounded-countries", {{"countries", {{"entry", codes}, {"middle", "DE"}, {"exit", {"AT"}}}}});
    const Json state = e.state();
    EXPECT_EQ(state["lastError"], "");
    // Lower case is raised and each code appears once. This order is both alphabetical and that of
    // first appearance, so the test does not settle which of the two the engine follows.
    EXPECT_EQ(state["availableCountries"],
              Json({{"entry", {"DE", "NL", "SE"}}, {"middle", Json::array()}, {"exit", {"AT"}}}));
}

TEST(HostileInput, HandEditedSettingsAreNamedInSentences) {
    struct Case {
        const char* name;
        Json settings;
        std::string warning;
    };
    const Case cases[] = {
        {"checks a list", {{"autoCheckSeconds", {1}}}, "Exit checks must be off, or 15\u20133600 seconds apart"},
        {"checks text", {{"autoCheckSeconds", "30"}}, "Exit checks must be off, or 15\u20133600 seconds apart"},
        {"tor path a number", {{"torPath", 5}}, "Select an existing absolute path to tor.exe"},
        {"port a list", {{"socksPort", {9050}}}, "Ports must be numbers"},
        {"theme a number", {{"theme", 1}}, "Unknown theme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is part of the folder name, so no case finds the settings file of another.
        Engine e(std::string("hand-edited-") + c.name, Json{{"settings", c.settings}});
        const Json state = e.state();
        EXPECT_EQ(state["lastError"], kDefaultsActive);
        bool found = false;
        for (const Json& entry : state["logs"]) {
            // The JSON library begins its exception texts this way. Every log entry is checked,
            // not only the one expected.
            EXPECT_EQ(entry["message"].get<std::string>().find("[json.exception"), std::string::npos);
            found = found || entry["message"] == "Could not load saved settings: " + c.warning;
        }
        EXPECT_TRUE(found) << state["logs"].dump(1);
    }
}

// Every action of the table with missing and wrongly typed arguments: refused in sentences, never
// in the JSON library's words. Tor is stopped; "tor.start" and "tor.restart" read no arguments.
TEST(HostileInput, WrongArgumentsAreRefusedInSentences) {
    Engine e("wrong-types", savedDocument());
    const std::vector<Json> values = test::wrongTypedValues();
    const std::vector<std::string> routeKeys = {"preset", "performance", "safety", "entry", "middle", "exit",
                                                "path",   "hops"};
    // Each action with the argument names to try on it. An action with no names is called once,
    // with an empty object.
    const std::vector<std::pair<const char*, std::vector<std::string>>> actions = {
        {"app.ready", {}},
        {"tor.stop", {}},
        {"tor.newIdentity", {}},
        {"tor.checkExit", {}},
        {"route.measure", {}},
        {"tor.closeCircuit", {"id"}},
        {"route.preview", routeKeys},
        {"countries.refresh", {}},
        {"route.apply", routeKeys},
        {"route.reset", routeKeys},
        {"route.build", {"path", "hops"}},
        {"bookmark.save", {"name", "id", "preset", "performance", "safety", "entry", "middle", "exit", "path", "hops"}},
        {"bookmark.delete", {"id"}},
        {"history.delete", {"id"}},
        {"bridges.apply", {"enabled", "type", "lines"}},
        {"settings.save", {"settings"}},
        {"tor.resetGuards", {}},
        {"log.clear", {}},
    };
    // Does not demand a refusal, because an action may ignore an argument or accept a value. If
    // there is an error, it must be free of the library's words and equal lastError. One engine
    // serves all calls, so changes made by accepted ones stay for those that follow.
    const auto check = [&](const std::string& action, const Json& args) {
        const std::string error = e.failure(action, args);
        const std::string text = args.dump().substr(0, 200);
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << action << " " << text << ": " << error;
        if (!error.empty()) {
            EXPECT_EQ(e.state()["lastError"], error) << action << " " << text;
        }
    };
    int tried = 0;
    for (const auto& [action, keys] : actions) {
        check(action, Json::object());
        ++tried;
        for (const std::string& key : keys) {
            for (const Json& value : values) {
                Json args = {{key, value}};
                // A valid name lets the save get past that check to the argument being tried; it
                // is left out when the name itself is tried.
                if (std::string(action) == "bookmark.save" && key != "name") args["name"] = "N";
                check(action, args);
                ++tried;
            }
        }
    }
    const std::vector<std::string> settingKeys = {"torPath",        "socksPort",        "controlPort",
                                                  "autoStart",      "minimizeToTray",   "notifications",
                                                  "launchAtLogin",  "autoCheckSeconds", "theme",
                                                  "updateCheck",    "updateAsked"};
    for (const std::string& key : settingKeys)
        for (const Json& value : values) {
            check("settings.save", {{"settings", {{key, value}}}});
            ++tried;
        }
    // Keeps the loops from passing because a list shrank. There are 18 calls without arguments and
    // 54 names, so 7 wrong values would make 396 calls and 8 make 450: at least 8 are needed.
    EXPECT_GT(tried, 400);

    // The cases the user met, in their own sentences.
    EXPECT_EQ(e.failure("settings.save", Json::object()), "Settings must be an object");
    EXPECT_EQ(e.failure("settings.save", {{"settings", {{"autoCheckSeconds", {1}}}}}),
              "Exit checks must be off, or 15\u20133600 seconds apart");
    EXPECT_EQ(e.failure("route.apply", {{"entry", "DE"}}), "The argument \"entry\" must be a list of country codes.");
    EXPECT_EQ(e.failure("bridges.apply", {{"lines", 5}}), "Bridge lines must be text");
    EXPECT_EQ(e.failure("bookmark.save", {{"name", "N"}, {"id", 5}}), "The argument \"id\" must be text.");
}

TEST(HostileInput, FailureTextsAreBoundedAndValid) {
    Engine e("failure-texts");
    struct Case {
        std::string action;
        std::string lead;
    };
    // "Unknown action: " is 16 bytes, so with 4080 letters the third text reaches 4096 exactly
    // where its three-byte characters begin. In the second, the invalid bytes must come out as the
    // replacement character.
    const Case cases[] = {
        {std::string(1 << 20, 'a'), "Unknown action: aaa"},
        {"\xff\xfe" + std::string(5000, 'b'), "Unknown action: \xef\xbf\xbd"},
        {std::string(4080, 'c') + "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "Unknown action: ccc"},
    };
    for (const Case& c : cases) {
        const std::string error = e.failure(c.action, Json::object());
        const Json state = e.state();
        EXPECT_EQ(state["lastError"], error);
        EXPECT_EQ(state["logs"].back()["message"], error);
        EXPECT_LE(error.size(), 4096u);
        // A cut that may not split a three-byte character gives up at most two bytes, hence 4094
        // as the lower bound. It also catches a text shortened far more than needed.
        EXPECT_GE(error.size(), 4094u);
        EXPECT_EQ(error.rfind(c.lead, 0), 0u);
        EXPECT_TRUE(isValidUtf8(error));
    }
}

}  // namespace
}  // namespace ombrix
