// Loading and repairing settings.json while the engine is built, as a table of saved files.
#include "common/text.h"
#include "common/win_handle.h"
#include "engine/engine_impl.h"
#include "engine/tests/settings_file_probe.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exact lastError text after a load that fell back to defaults. It also steers the table test: a
// row carrying it is expected to leave a kept-aside copy and to set settingsDefaults.
const char* kDefaultsActive = "Saved settings could not be loaded. Defaults are active.";

// Builds a new document at each call, so a caller can change its own copy. The values differ from
// the defaults where tests look at them: socksPort is 19050 here and 9050 by default, so a load
// that silently fell back would show.
Json validDocument() {
    Json route = defaultRoute();
    // Mixed case on purpose: a successful load is expected to turn this into NL, DE in the same
    // order, while the file itself keeps "nl".
    route["exit"] = {"nl", "DE"};
    route["hops"] = 4;
    return Json{{"settings", {{"socksPort", 19050}, {"controlPort", 19051}, {"theme", "light"}, {"windowScale", 2}}},
                {"route", route},
                {"bridges", {{"enabled", false}, {"type", "snowflake"}, {"lines", "snowflake 192.0.2.3:80 FP\n"}}},
                {"bookmarks", Json::array({{{"id", "B"}, {"name", "Work"}}})},
                {"history", Json::array({{{"id", "H"}, {"name", "Earlier"}}})},
                {"measurements", Json::array({{{"kbps", 812.5}}})},
                {"countries", {{"entry", {"DE"}}, {"middle", {"DE", "NL"}}, {"exit", {"NL"}}}}};
}

// One row of the table: what is on disk before the engine is built, and what the engine and the
// disk must show afterwards. Members left out stand for the quiet case: packaged Tor present, no
// error, no warning, file unchanged.
struct Fixture {
    const char* name;
    // The saved file's bytes; nullopt: no file. Gets the program folder for paths.
    std::function<std::optional<std::string>(const fs::path& app)> file;
    // Handed to EngineFolders. With false there is no packaged runtime to fall back on, which
    // turns a repairable torPath into a failed load.
    bool packagedTor = true;
    // Expected "settings" of the snapshot, from the program folder.
    std::function<Json(const fs::path& app)> settings;
    // Empty for a load that succeeded. Setting it to kDefaultsActive also makes the test demand a
    // kept-aside copy, so such a row must provide a file.
    const char* lastError = "";
    // A log line that must be there (level, start of the message); nullptr level: no warning at all.
    const char* level = nullptr;
    // Called only when level is set. A row with a level must therefore set this too, since calling
    // an empty std::function throws.
    std::function<std::string(const fs::path& app)> message = nullptr;
    // The file afterwards: nullopt means unchanged.
    std::function<std::optional<std::string>(const fs::path& app, const std::string& before)> fileAfter = nullptr;
    // Runs before the test saves anything, so it sees the engine exactly as loading left it.
    std::function<void(const TorEngine::Impl&)> extra = nullptr;
};

// Expected settings for the rows in which nothing from the file takes effect. The program folder
// is passed on because the defaults are computed from it.
Json defaultsOf(const fs::path& app) { return defaultSettings(app); }

// Compares the text through std::string; comparing the two char pointers directly would compare
// addresses.
bool fallback(const Fixture& f) { return std::string(f.lastError) == kDefaultsActive; }

// Lists entries of the data folder by name alone, so a folder with a matching name counts as well.
// The order is whatever directory_iterator yields, and callers must not rely on it. The data
// folder has to exist, or the iterator throws.
std::vector<fs::path> keptAside(const fs::path& data) {
    std::vector<fs::path> found;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().filename().string().rfind("settings.unreadable-", 0) == 0) found.push_back(entry.path());
    return found;
}

// The data folder is a sibling of the program folder, not inside it. The text must match the path
// in the engine's messages character for character.
std::string settingsPathText(const fs::path& app) { return pathToUtf8(app.parent_path() / L"data" / L"settings.json"); }

// The rows vary one thing at a time, mostly by changing a single value of validDocument, so a
// failing row points at one rule of the loader. The small helpers return functions because the
// paths are known only once the test has made its folders.
std::vector<Fixture> fixtures() {
    // Captures the bytes by value: the returned function is called long after this helper's
    // argument is gone.
    const auto text = [](std::string bytes) { return [bytes](const fs::path&) { return std::optional(bytes); }; };
    // Applies the change to a new valid document when the row runs. The result is compact JSON,
    // whereas the engine's rewrite in the repair row is indented by two, so an unwanted rewrite
    // would show up in the byte comparison.
    const auto withDocument = [](std::function<void(Json&)> change) {
        return [change](const fs::path&) {
            Json document = validDocument();
            change(document);
            return std::optional(document.dump());
        };
    };
    // Gives the start of the expected warning. Fault positions count bytes from 1: in the "not
    // JSON" row the brace after the trailing comma is byte 32, and in the "invalid UTF-8" row the
    // 0xFF is byte 26.
    const auto loadFailure = [](std::string ending) {
        return [ending](const fs::path&) { return "Could not load saved settings: " + ending; };
    };
    // Limits are tested from both sides. Two brackets plus 4194302 spaces make 4194304 bytes,
    // exactly 4 MiB, and load; one more space fails. For nesting the outer object counts as a
    // level: 1 + 1 + 62 = 64 levels load, 1 + 64 = 65 do not.
    return {
        {.name = "no file", .file = [](const fs::path&) { return std::nullopt; }, .settings = defaultsOf},
        {.name = "an array", .file = text("[]"), .settings = defaultsOf},
        {.name = "a number", .file = text("42"), .settings = defaultsOf},
        {.name = "empty object", .file = text("{}"), .settings = defaultsOf},
        {.name = "valid document",
         .file = withDocument([](Json&) {}),
         .settings =
             [](const fs::path& app) {
                 // Expected settings are the defaults with the file's four keys laid over them, so
                 // keys absent from the file, such as torPath, must come from the defaults.
                 Json s = defaultSettings(app);
                 s.update(validDocument()["settings"]);
                 return s;
             },
         .extra =
             [](const TorEngine::Impl& impl) {
                 // The file says "nl"; the loaded route has it in upper case and keeps the order
                 // of the list.
                 EXPECT_EQ(impl.state["route"]["exit"], Json({"NL", "DE"}));
                 EXPECT_EQ(impl.state["route"]["hops"], 4);
                 EXPECT_EQ(impl.state["bridges"]["type"], "snowflake");
                 EXPECT_EQ(impl.state["bookmarks"][0]["name"], "Work");
                 EXPECT_EQ(impl.state["history"][0]["name"], "Earlier");
                 // Measurements are held on the engine itself, not inside state like bookmarks and
                 // history.
                 EXPECT_EQ(impl.measurements, validDocument()["measurements"]);
                 // The file's "countries" appears in state under another key,
                 // "availableCountries".
                 EXPECT_EQ(impl.state["availableCountries"]["middle"], Json({"DE", "NL"}));
                 // The ports are expected twice, within "settings" and at the top level of state;
                 // this checks the top-level pair.
                 EXPECT_EQ(impl.state["socksPort"], 19050);
                 EXPECT_EQ(impl.state["controlPort"], 19051);
                 // The valid document has no autoStart, so no start may be pending; the next row
                 // turns it on and expects the opposite.
                 EXPECT_FALSE(impl.autoStartPending);
             }},
        {.name = "autoStart",
         .file = withDocument([](Json& d) { d["settings"]["autoStart"] = true; }),
         .settings =
             [](const fs::path& app) {
                 Json s = defaultSettings(app);
                 s.update(validDocument()["settings"]);
                 s["autoStart"] = true;
                 return s;
             },
         .extra = [](const TorEngine::Impl& impl) { EXPECT_TRUE(impl.autoStartPending); }},
        {.name = "measurements not an array",
         .file = withDocument([](Json& d) { d["measurements"] = Json::object(); }),
         .settings =
             [](const fs::path& app) {
                 // Measurements of the wrong type cost only themselves: they become an empty array
                 // and the user's settings still apply. Bookmarks of the wrong type, further down,
                 // fail the whole load.
                 Json s = defaultSettings(app);
                 s.update(validDocument()["settings"]);
                 return s;
             },
         .extra = [](const TorEngine::Impl& impl) { EXPECT_EQ(impl.measurements, Json::array()); }},
        {.name = "exactly 4 MiB",
         .file = text("[]" + std::string(4194302, ' ')),
         .settings = defaultsOf},
        {.name = "one byte over 4 MiB",
         .file = text("[]" + std::string(4194303, ' ')),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = [](const fs::path& app) {
             // 2 + 4194303 = 4194305 bytes, one more than the limit. The content would be valid
             // JSON, so only the size can be the reason.
             return "Could not load saved settings: File is too large: " + settingsPathText(app);
         }},
        {.name = "not JSON",
         .file = text("{\"settings\": {\"theme\": \"light\",}"),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("settings.json is not valid JSON (fault at byte 32)")},
        // Deep nesting would exhaust the stack when the document is copied or written.
        {.name = "nested 15000 levels",
         .file = text(std::string(15000, '[') + std::string(15000, ']')),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Saved settings are nested too deeply")},
        {.name = "history nested 65 levels",
         .file = text("{\"history\": " + std::string(64, '[') + std::string(64, ']') + "}"),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Saved settings are nested too deeply")},
        {.name = "history nested 64 levels",
         .file = text("{\"history\": [" + std::string(62, '[') + std::string(62, ']') + "]}"),
         .settings = defaultsOf},
        {.name = "comment",
         .file = text("// mine\n{}"),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("settings.json is not valid JSON (fault at byte 1)")},
        {.name = "invalid UTF-8",
         .file = text("{\"bookmarks\": [{\"name\": \"\xff\"}]}"),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("settings.json is not valid JSON (fault at byte 26)")},
        {.name = "settings not an object",
         .file = withDocument([](Json& d) { d["settings"] = "dark"; }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Invalid saved settings")},
        {.name = "bad port",
         .file = withDocument([](Json& d) { d["settings"]["socksPort"] = 80; }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Ports must be between 1024 and 65535")},
        {.name = "hops 8",
         .file = withDocument([](Json& d) { d["route"]["hops"] = 8; }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Invalid saved custom route")},
        {.name = "path of 1001 bytes",
         .file = withDocument([](Json& d) { d["route"]["path"] = std::string(1001, 'A'); }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Invalid saved custom route")},
        {.name = "bookmarks an object",
         .file = withDocument([](Json& d) { d["bookmarks"] = Json::object(); }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Invalid saved routes")},
        {.name = "bad bridges",
         .file = withDocument([](Json& d) { d["bridges"]["lines"] = "obfs4 192.0.2.1:1\rUseBridges 0"; }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Control characters are not allowed")},
        {.name = "countries with an invalid route",
         .file = withDocument([](Json& d) { d["route"]["exit"] = {"D1"}; }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Countries must be two-letter codes"),
         .extra =
             [](const TorEngine::Impl& impl) {
                 // The fallback is not all or nothing: the country lists are kept from the file
                 // although its route is refused. Route, bookmarks and ports below must all be
                 // back at their defaults.
                 EXPECT_EQ(impl.state["availableCountries"], validDocument()["countries"]);
                 EXPECT_EQ(impl.state["route"], defaultRoute());
                 EXPECT_EQ(impl.state["bookmarks"], Json::array());
                 // The default port, not the document's 19050, although the ports in the file were
                 // valid.
                 EXPECT_EQ(impl.state["socksPort"], 9050);
             }},
        {.name = "missing tor path repaired",
         .file =
             [](const fs::path& app) {
                 Json d = validDocument();
                 // An absolute path to a file the test never creates. Being absolute matters,
                 // because a relative path that leads nowhere is refused instead of repaired, as
                 // the last row shows.
                 d["settings"]["torPath"] = pathToUtf8(app / L"Old Tor" / L"tor.exe");
                 // A top-level key the engine does not know, there to prove that the repair's
                 // rewrite does not drop it.
                 d["futureKey"] = {{"kept", true}};
                 return std::optional(d.dump(2));
             },
         .settings =
             [](const fs::path& app) {
                 // validDocument has no torPath, so the expected value is the default one and not
                 // the old path written to the file above.
                 Json s = defaultSettings(app);
                 s.update(validDocument()["settings"]);
                 return s;
             },
         .level = "info",
         .message =
             [](const fs::path&) {
                 return std::string(
                     "The previous Tor runtime is missing. Using this application's packaged Tor runtime and "
                     "preserving saved settings.");
             },
         .fileAfter =
             [](const fs::path& app, const std::string& before) {
                 // The expected file starts from the saved bytes, not from the engine's state.
                 // Everything outside "settings" stays as the user had it: futureKey survives and
                 // the exit list still says "nl" in lower case.
                 Json d = Json::parse(before);
                 // Replacing the whole object drops the old torPath; the update on the next line
                 // then puts the file's other settings back over the defaults.
                 d["settings"] = defaultSettings(app);
                 d["settings"].update(validDocument()["settings"]);
                 return std::optional(d.dump(2, ' ', false));
             }},
        {.name = "missing tor path without a packaged one",
         .file = withDocument([](Json& d) { d["settings"]["torPath"] = "C:\\Old Tor\\tor.exe"; }),
         .packagedTor = false,
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Select an existing absolute path to tor.exe")},
        {.name = "relative tor path is not repaired",
         .file = withDocument([](Json& d) { d["settings"]["torPath"] = "Tor\\tor.exe"; }),
         .settings = defaultsOf,
         .lastError = kDefaultsActive,
         .level = "warn",
         .message = loadFailure("Select an existing absolute path to tor.exe")},
    };
}

// Runs each row in four steps: write the file, build the engine, compare its snapshot, log and
// disk with the row, then save once. The save comes last because it replaces settings.json, which
// the earlier checks need untouched.
TEST(SettingsLoad, Fixtures) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        test::EngineFolders folders(std::string("load-") + f.name, f.packagedTor);
        // The original bytes are kept for the whole row; the file, the repair and the kept-aside
        // copy are all compared with them.
        const std::optional<std::string> before = f.file(folders.app);
        if (before) test::writeBytes(folders.data / L"settings.json", *before);

        // Loading happens inside this constructor, so there is no separate load call to make.
        TorEngine::Impl impl(folders.app.native());
        // Taken at once, so that it can later be compared with what saveSettings writes.
        const Json state = impl.snapshot();

        EXPECT_EQ(state["settings"], f.settings(folders.app));
        EXPECT_EQ(state["lastError"], f.lastError);
        // True only when defaults replaced something the user had. The "no file" row also shows
        // defaults but expects false here.
        EXPECT_EQ(state["settingsDefaults"], fallback(f)) << "the defaults took the place of the user's settings";
        const Json& logs = state["logs"];
        bool anyWarning = false;
        // A row without an expected log line counts as found from the start.
        bool found = f.level == nullptr;
        for (const Json& entry : logs) {
            anyWarning = anyWarning || entry["level"] != "info";
            // Matches the start of the message only, so rows need not spell out what may follow.
            // The level is tested first, which keeps f.message from being called when the row has
            // none.
            if (f.level && entry["level"] == f.level && entry["message"].get<std::string>().rfind(f.message(folders.app), 0) == 0)
                found = true;
        }
        EXPECT_TRUE(found) << logs.dump(1);
        // Only rows that expect a warning may have one; a repair is reported at info level and
        // must not bring a warning with it.
        if (!f.level || std::string(f.level) == "info") {
            EXPECT_FALSE(anyWarning) << logs.dump(1);
        }
        // The ready line closes the log however the load went; a failed load does not stop the
        // engine from being built.
        EXPECT_EQ(logs.back()["message"], "Ombrix ready. Tor traffic begins when you press Start.");

        const fs::path file = folders.data / L"settings.json";
        // Loading alone must not create a settings file; only a save does.
        if (!before) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            // Without fileAfter the file must be unchanged, and that includes the broken ones:
            // they are copied aside, not moved, in these rows.
            std::optional<std::string> expected = f.fileAfter ? f.fileAfter(folders.app, *before) : before;
            EXPECT_EQ(test::readBytes(file), *expected);
        }

        const auto aside = keptAside(folders.data);
        if (fallback(f)) {
            // An ASSERT because aside[0] is read next. It leaves the whole test when it fails, so
            // the remaining rows do not run.
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(test::readBytes(aside[0]), *before);
            // The user can find the copy only through this line, so the full path has to be in it.
            const std::string line = "The settings file that could not be loaded was kept as " + pathToUtf8(aside[0]) + ".";
            bool logged = false;
            for (const Json& entry : logs) logged = logged || (entry["level"] == "warn" && entry["message"] == line);
            EXPECT_TRUE(logged) << logs.dump(1);
        } else {
            EXPECT_TRUE(aside.empty());
        }
        // Must stay ahead of the save below, so that a row's own checks describe loading only.
        if (f.extra) f.extra(impl);

        // The next save writes the state; a kept-aside copy stays as it was.
        impl.saveSettings();
        // Also covers the "no file" row, where this save creates the file for the first time.
        const Json saved = Json::parse(test::readBytes(file));
        EXPECT_EQ(saved["settings"], state["settings"]);
        if (fallback(f)) {
            EXPECT_EQ(test::readBytes(aside[0]), *before);
        }
    }
}

// Saves and loads again through two engines: a setting the engine does not know must come back
// unchanged, next to one that was changed in between.
TEST(SettingsLoad, UnknownSettingsSurviveASave) {
    test::EngineFolders folders("unknown-keys");
    Json document = validDocument();
    document["settings"]["futureOption"] = {{"nested", {1, 2, 3}}};
    test::writeBytes(folders.data / L"settings.json", document.dump());
    {
        // The inner block destroys this engine before the second one is built, so the values
        // checked below can only have come from the file.
        TorEngine::Impl impl(folders.app.native());
        // Changes state directly so that the save has a difference to write; "system" instead of
        // "light" later proves that the second engine read the new file.
        impl.state["settings"]["theme"] = "system";
        impl.saveSettings();
    }
    TorEngine::Impl reloaded(folders.app.native());
    EXPECT_EQ(reloaded.state["settings"]["futureOption"], document["settings"]["futureOption"]);
    EXPECT_EQ(reloaded.state["settings"]["windowScale"], 2);
    EXPECT_EQ(reloaded.state["settings"]["theme"], "system");
    EXPECT_EQ(reloaded.state["lastError"], "");
}

// A repair has two halves, using the packaged path and writing it down. This makes the second half
// fail and expects the first to hold.
TEST(SettingsLoad, RepairedTorPathThatCannotBeSavedStaysInForce) {
    test::EngineFolders folders("repair-unsaved");
    Json document = validDocument();
    document["settings"]["torPath"] = pathToUtf8(folders.app / L"Old Tor" / L"tor.exe");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, document.dump());
    // A folder takes the name settings.json.tmp, which makes the write fail without changing
    // permissions on the real file.
    fs::create_directories(file.native() + L".tmp");  // the rewrite cannot make its temporary file

    TorEngine::Impl impl(folders.app.native());
    EXPECT_EQ(impl.state["settings"]["torPath"], pathToUtf8(folders.torExe()));
    EXPECT_EQ(impl.state["settings"]["socksPort"], 19050);
    // The settings did load, so the failed write is a warning in the log and not an error shown as
    // lastError.
    EXPECT_EQ(impl.state["lastError"], "");
    // A failed rewrite must leave the old file whole, not half written.
    EXPECT_EQ(test::readBytes(file), document.dump());
    std::vector<std::string> messages;
    for (const Json& entry : impl.state["logs"])
        messages.push_back(entry["level"].get<std::string>() + " " + entry["message"].get<std::string>());
    // Compares the complete log in order: the repair, the failed save, then ready. An extra line
    // fails the test too.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "info The previous Tor runtime is missing. Using this application's packaged Tor runtime "
                            "and preserving saved settings.",
                            "warn The runtime path was recovered but could not be saved: Cannot write " + pathToUtf8(file),
                            "info Ombrix ready. Tor traffic begins when you press Start."}));
    EXPECT_TRUE(keptAside(folders.data).empty());
}

// The second launch follows the first without a pause, so the copies need different names even
// when hardly any time has passed between them.
TEST(SettingsLoad, EachUnreadableFileGetsItsOwnCopy) {
    test::EngineFolders folders("two-failures");
    test::writeBytes(folders.data / L"settings.json", "first broken");
    { TorEngine::Impl impl(folders.app.native()); }
    test::writeBytes(folders.data / L"settings.json", "second broken");
    { TorEngine::Impl impl(folders.app.native()); }
    auto aside = keptAside(folders.data);
    ASSERT_EQ(aside.size(), 2u);
    // A set, because the listing order of the two copies is not defined.
    std::set<std::string> contents = {test::readBytes(aside[0]), test::readBytes(aside[1])};
    EXPECT_EQ(contents, (std::set<std::string>{"first broken", "second broken"}));
}

// Launches with a broken settings.json in a row: one copy per distinct content.
struct AsideLaunch {
    std::string bytes;
    bool reusesCopy;  // names a copy that was there before instead of making one
};

// A sequence of launches sharing one data folder, so that each launch sees the copies made by
// those before it.
struct AsideCase {
    const char* name;
    std::vector<AsideLaunch> launches;
    // Prepares the data folder; what it returns is held until the launches are over.
    std::function<std::shared_ptr<void>(const fs::path& data)> prepare = nullptr;
};

// Plants a copy with the same content that cannot be opened. The engine cannot tell that it is
// identical and must make a new copy instead of pointing to one it never compared.
std::shared_ptr<void> earlierCopyHeldOpen(const fs::path& data) {
    const fs::path copy = data / L"settings.unreadable-20200101T000000Z.json";
    test::writeBytes(copy, "broken");
    // Share mode 0 refuses other opens until the handle is closed. The shared_ptr<void> hides the
    // type but still runs UniqueHandle's destructor when the last owner goes.
    auto held = std::make_shared<UniqueHandle>(
        CreateFileW(copy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // EXPECT, since gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(held->valid());
    return held;
}

// A folder whose name matches but which is no copy, with a file of the same content inside. It
// must neither count as an existing copy nor get in the way of making one.
std::shared_ptr<void> folderNamedLikeACopy(const fs::path& data) {
    fs::create_directories(data / L"settings.unreadable-20200101T000000Z.json");
    test::writeBytes(data / L"settings.unreadable-20200101T000000Z.json" / L"settings.json", "broken");
    // Nothing has to stay open for this case.
    return nullptr;
}

// For each launch, compares the listings before and after the engine is built and matches the
// difference with the one log line that names the copy.
TEST(SettingsLoad, KeptAsideCopies) {
    // 4194305 bytes, one over 4 MiB, so the load fails on size; the copy comparison still has to
    // cope with it.
    const std::string large = "[]" + std::string(4194303, ' ');
    // Same length, with only the last byte different. A comparison by size or by the first part of
    // the file would take the two for the same.
    const std::string largeOtherEnd = large.substr(0, large.size() - 1) + "x";
    // In "another file" the third launch brings back the first content and must name the first
    // copy, so looking only at the newest copy is not enough.
    const std::vector<AsideCase> cases = {
        {.name = "same file again", .launches = {{"broken", false}, {"broken", true}, {"broken", true}}},
        {.name = "another file",
         .launches = {{"first broken", false}, {"second broken", false}, {"first broken", true}}},
        {.name = "same size, other bytes", .launches = {{"broken A", false}, {"broken B", false}, {"broken B", true}}},
        {.name = "over 4 MiB, last byte differs",
         .launches = {{large, false}, {large, true}, {largeOtherEnd, false}, {largeOtherEnd, true}}},
        {.name = "identical copy cannot be read", .launches = {{"broken", false}}, .prepare = earlierCopyHeldOpen},
        {.name = "folder named like a copy", .launches = {{"broken", false}}, .prepare = folderNamedLikeACopy},
    };
    for (const AsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::EngineFolders folders(std::string("aside-") + c.name);
        const fs::path file = folders.data / L"settings.json";
        // The prepare functions write into the data folder before the first settings.json is
        // written, so it has to exist already.
        fs::create_directories(folders.data);
        // Lives until the end of the case, so the handle stays open through all its launches.
        // Declared after folders, it is released before them.
        const std::shared_ptr<void> held = c.prepare ? c.prepare(folders.data) : nullptr;
        for (size_t i = 0; i < c.launches.size(); ++i) {
            SCOPED_TRACE("launch " + std::to_string(i + 1));
            const AsideLaunch& launch = c.launches[i];
            test::writeBytes(file, launch.bytes);
            // Listed before the engine is built, so entries planted by prepare are not mistaken
            // for copies the launch made.
            const auto before = keptAside(folders.data);

            TorEngine::Impl impl(folders.app.native());
            const auto after = keptAside(folders.data);
            // The broken file stays in place after it has been copied, at repeated launches as
            // well.
            EXPECT_EQ(test::readBytes(file), launch.bytes);

            const std::string lead = "The settings file that could not be loaded was kept as ";
            std::vector<std::string> lines;
            for (const Json& entry : impl.state["logs"])
                if (entry["level"] == "warn" && entry["message"].get<std::string>().rfind(lead, 0) == 0)
                    lines.push_back(entry["message"]);
            // Exactly one line per launch, also when no new copy was needed: the user is told each
            // time where the content is kept.
            ASSERT_EQ(lines.size(), 1u) << impl.state["logs"].dump(1);

            // Copies made by this launch are those in the later listing that were not in the
            // earlier one.
            std::vector<fs::path> made;
            for (const fs::path& path : after)
                if (std::find(before.begin(), before.end(), path) == before.end()) made.push_back(path);
            if (launch.reusesCopy) {
                EXPECT_TRUE(made.empty());
                // Finds the earlier copy through the path in the log line, then checks its bytes.
                // This catches a message that names the wrong one of several copies.
                auto named = std::find_if(before.begin(), before.end(), [&](const fs::path& path) {
                    return lines[0] == lead + pathToUtf8(path) + ".";
                });
                // An ASSERT, because the iterator is dereferenced on the next line.
                ASSERT_NE(named, before.end()) << lines[0];
                EXPECT_EQ(test::readBytes(*named), launch.bytes);
            } else {
                ASSERT_EQ(made.size(), 1u);
                EXPECT_EQ(lines[0], lead + pathToUtf8(made[0]) + ".");
                EXPECT_EQ(test::readBytes(made[0]), launch.bytes);
            }
        }
    }
}

// An emptied settings.json holds nothing to keep: defaults, and no empty copy at any launch.
TEST(SettingsLoad, AnEmptyFileIsNotKept) {
    // Defaults with a notice, but without the copy that goes with the other failures.
    test::EngineFolders folders("aside-empty");
    const fs::path file = folders.data / L"settings.json";
    // Two launches, as a copy might otherwise appear only at the second one.
    for (int launch = 0; launch < 2; ++launch) {
        test::writeBytes(file, "");
        TorEngine::Impl impl(folders.app.native());
        EXPECT_EQ(impl.state["lastError"], kDefaultsActiveNotice);
        EXPECT_TRUE(keptAside(folders.data).empty());
    }
}

// A settings.json that another program holds open (a backup tool) cannot be read: that says
// nothing about its content. It is neither kept aside nor saved over, Tor does not start on the
// defaults shown meanwhile, and it is loaded as soon as it can be read.
TEST(SettingsLoad, FileHeldOpenIsLoadedOnceItCanBeRead) {
    test::EngineFolders folders("held-open");
    const fs::path file = folders.data / L"settings.json";
    const std::string path = pathToUtf8(file);
    Json document = validDocument();
    // Set so that the test can tell whether autoStart comes from the file or from the defaults
    // shown in the meantime.
    document["settings"]["autoStart"] = true;
    const std::string mine = document.dump();
    test::writeBytes(file, mine);
    // Share mode 0 makes the engine's own open of the file fail for as long as this handle lives.
    auto held = std::make_unique<UniqueHandle>(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held->valid());

    TorEngine::Impl impl(folders.app.native());
    EXPECT_EQ(impl.state["settings"], defaultSettings(folders.app));
    EXPECT_EQ(impl.state["lastError"], "Saved settings cannot be read yet: " + path +
                                           " is held open by another program; defaults are shown until it can be "
                                           "read, and it is not replaced.");
    EXPECT_FALSE(impl.autoStartPending) << "the defaults' autoStart is not the user's";
    EXPECT_TRUE(keptAside(folders.data).empty());
    const std::string refusal = "Changes cannot be saved until your saved settings can be read: " + path +
                                " is held open by another program; close the program that holds it open, then try "
                                "again.";
    // errorOf gives the text of what the call throws, or an empty string when it throws nothing,
    // as the checks after the load show. Saving now would put defaults over settings nobody has
    // read.
    EXPECT_EQ(test::errorOf([&] { impl.saveSettings(); }), refusal);
    // Even an empty change is refused while the file is unread; after the load the same call goes
    // through.
    EXPECT_EQ(test::errorOf([&] { impl.refuseChangeOnOtherSettings(Json::object()); }), refusal);
    // Remembers the generation that belongs to the defaults, as a window that was showing them
    // would send it back with a change.
    const Json madeOnDefaults = {{"settingsGeneration", impl.settingsGeneration}};
    EXPECT_EQ(test::errorOf([&] { impl.writeStoredTorrc(); }).rfind("Tor does not start without your saved settings", 0),
              0u);
    // A held file gives false, meaning try later. A folder in the file's place makes the same call
    // throw, as a later test shows.
    EXPECT_FALSE(impl.settingsReadyForStart());  // still held: the start waits
    EXPECT_EQ(impl.state["settings"], defaultSettings(folders.app));
    EXPECT_FALSE(fs::exists(folders.data / L"torrc"));

    held.reset();
    // This call reads the file again itself; no tick is needed between releasing the handle and
    // the settings being in force.
    EXPECT_TRUE(impl.settingsReadyForStart());
    EXPECT_EQ(impl.state["settings"]["socksPort"], 19050);
    EXPECT_EQ(impl.state["socksPort"], 19050);
    EXPECT_EQ(impl.state["route"]["exit"], Json({"NL", "DE"}));
    EXPECT_EQ(impl.state["bookmarks"][0]["name"], "Work");
    EXPECT_EQ(impl.state["lastError"], "");
    EXPECT_TRUE(impl.autoStartPending) << "read before the user chose: the file's autoStart holds";
    // Loading late must not rewrite the file.
    EXPECT_EQ(test::readBytes(file), mine);
    // A change made on the defaults shown before is refused every time; one made on the loaded
    // settings, or one that does not say, is not.
    const Json madeOnLoaded = {{"settingsGeneration", impl.settingsGeneration}};
    // Loading the real settings moved the generation on, which is how the two kinds of change are
    // told apart.
    EXPECT_NE(madeOnLoaded, madeOnDefaults);
    // Repeated because a refusal must not use itself up: the third attempt with the old generation
    // fails like the first.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(test::errorOf([&] { impl.refuseChangeOnOtherSettings(madeOnDefaults); }),
                  "This change was made on the defaults shown before your saved settings were loaded from " + path +
                      "; nothing was changed. Your saved settings are shown now: make the change again on them.");
    EXPECT_EQ(test::errorOf([&] { impl.refuseChangeOnOtherSettings(madeOnLoaded); }), "");
    EXPECT_EQ(test::errorOf([&] { impl.refuseChangeOnOtherSettings(Json::object()); }), "");
    // The string "1" is not accepted in place of a number.
    EXPECT_EQ(test::errorOf([&] { impl.refuseChangeOnOtherSettings({{"settingsGeneration", "1"}}); }),
              "The settings generation must be a whole number");
    // The call that was refused above must now succeed, and with the user's port, not the default
    // one.
    impl.saveSettings();
    EXPECT_EQ(Json::parse(test::readBytes(file))["settings"]["socksPort"], 19050);
    EXPECT_TRUE(keptAside(folders.data).empty());

    // Held for a moment while the engine is built: the wait outlasts it.
    held = std::make_unique<UniqueHandle>(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held->valid());
    // The thread closes the handle while the constructor on this thread is still waiting for the
    // file. This thread leaves held alone until the join, so the two do not touch it at once.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        held.reset();
    });
    TorEngine::Impl again(folders.app.native());
    // A std::thread still joinable when destroyed ends the process, so the join comes before the
    // checks.
    release.join();
    EXPECT_EQ(again.state["settings"]["socksPort"], 19050);
    EXPECT_EQ(again.state["lastError"], "");
    // The comparison engine reads the free file at once. Equal generations mean that the one that
    // waited did not count a stage with defaults either.
    EXPECT_EQ(again.settingsGeneration, TorEngine::Impl(folders.app.native()).settingsGeneration)
        << "the user never saw defaults";
    EXPECT_TRUE(keptAside(folders.data).empty());
}

// A start that waited for a held file does not go on with defaults when the file turns out to be
// broken: the wait ends, lastError says defaults are active, and Connect is the user's to press.
// The engine's own clock decides when a file being written counts as broken: the test waits on
// what the engine says, not on a clock of its own.
TEST(SettingsLoad, AWaitingStartEndsWithoutTorWhenTheHeldFileIsBroken) {
    // Goes through TorEngine and its ticks instead of Impl, since the end of the wait is decided
    // there.
    test::EngineFolders folders("held-broken");
    const fs::path file = folders.data / L"settings.json";
    const std::string path = pathToUtf8(file);
    test::writeBytes(file, validDocument().dump());
    // Write access as well, so the same handle can cut the file short while nobody else can open
    // it.
    UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    TorEngine engine(folders.app.native());
    ASSERT_EQ(engine.state()["settingsUnread"], true);
    // Not an error: the command is accepted and remembered, and the answer says that it waits.
    EXPECT_EQ(engine.perform("tor.start", Json::object()), Json({{"started", false}, {"waiting", true}}));
    // Kept so the first tickUntil can notice when the explanation changes from held to being
    // written.
    const Json waiting = engine.state();
    EXPECT_EQ(waiting["status"], kWaitingForSettingsStatus);

    // The holder leaves it cut short: for a while it may still be writing, so the start waits on.
    DWORD written = 0;
    // The 12 bytes are {"settings": and nothing more, the start of a document whose rest is
    // absent. A new handle begins at offset 0, so they replace the start of the old content.
    ASSERT_TRUE(WriteFile(held.get(), "{\"settings\":", 12, &written, nullptr));
    // Cuts the file at the current position, byte 12. Without it the rest of the old document
    // would still follow.
    ASSERT_TRUE(SetEndOfFile(held.get()));
    held.reset();
    Json state = test::tickUntil(engine, [&](const Json& s) { return s["lastError"] != waiting["lastError"]; }, 10s);
    EXPECT_EQ(state["lastError"], "Tor waits for your saved settings: " + path +
                                      " is being written by another program; Tor starts on them as soon as the file "
                                      "can be read.");
    EXPECT_EQ(state["status"], kWaitingForSettingsStatus);
    // While the file may still be being written it does not count as broken, so no copy is made
    // yet.
    EXPECT_TRUE(keptAside(folders.data).empty());
    // Still not settings after that while: broken.
    state = test::tickUntil(engine, [](const Json& s) { return s["status"] != kWaitingForSettingsStatus; }, 30s);
    EXPECT_EQ(state["status"], "Stopped");
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["lastError"], kDefaultsActive);
    // No torrc was written, so Tor was never prepared with the default settings.
    EXPECT_FALSE(fs::exists(folders.data / L"torrc"));
    EXPECT_EQ(keptAside(folders.data).size(), 1u);
}

// A program that replaces settings.json deletes it and writes it again: a waiting start that finds
// it missing in that gap goes on with what comes back, not with defaults; a file gone for good ends
// the wait with one sentence, and Tor stays stopped.
TEST(SettingsLoad, AHeldFileThatIsReplacedIsWaitedForAndOneGoneForGoodEndsTheWait) {
    // Both endings begin the same way, so the only difference is whether the file is written again
    // after 1.5 s.
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "replaced" : "removed");
        test::EngineFolders folders(comesBack ? "held-replaced" : "held-removed");
        const fs::path file = folders.data / L"settings.json";
        const std::string mine = validDocument().dump();
        test::writeBytes(file, mine);
        // Sharing only deletion lets DeleteFileW succeed while the handle is open, yet still keeps
        // the engine from reading.
        auto held = std::make_unique<UniqueHandle>(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held->valid());
        TorEngine::Impl impl(folders.app.native());
        ASSERT_TRUE(impl.settingsUnread());
        // False because the start is put off, not given up; startAwaitingSettings holds it during
        // the loop.
        EXPECT_FALSE(impl.start());
        ASSERT_TRUE(DeleteFileW(file.c_str()));
        // The name is gone at the latest when this last handle closes, so the time is taken after
        // it.
        held.reset();

        const auto gone = std::chrono::steady_clock::now();
        const auto back = gone + std::chrono::milliseconds(1500);
        bool written = false;
        // Leaves early once the engine has made up its mind. For the removed file the 4.5 s must
        // be longer than kSettingsGoneAfter, and for the replaced one the gap of 1.5 s must be
        // shorter.
        while (std::chrono::steady_clock::now() < gone + std::chrono::milliseconds(4500) && impl.settingsUnread()) {
            if (comesBack && !written && std::chrono::steady_clock::now() >= back) {
                test::writeBytes(file, mine);
                written = true;
            }
            // Keeps to the engine's own retry interval, so that each pass may lead to a new read.
            std::this_thread::sleep_for(kSettingsReadRetry);
            // The tick's read; the tick then starts Tor once the start no longer waits for it.
            impl.loadUnreadSettings();
            // As long as the question is open, the start must not be dropped.
            if (impl.settingsUnread()) {
                EXPECT_TRUE(impl.startAwaitingSettings);
            }
        }
        const auto waited = std::chrono::steady_clock::now() - gone;
        if (comesBack) {
            EXPECT_TRUE(written);
            EXPECT_FALSE(impl.settingsUnread());
            // Still set here because this loop only reads; starting Tor is the tick's next step,
            // which the test leaves out.
            EXPECT_TRUE(impl.startAwaitingSettings) << "the start goes on with what came back";
            EXPECT_EQ(impl.state["socksPort"], 19050);
            EXPECT_EQ(impl.state["lastError"], "");
            EXPECT_EQ(impl.snapshot()["settingsDefaults"], false);
        } else {
            // Giving up earlier would mistake the gap of a replacement for a removal.
            EXPECT_GE(waited, kSettingsGoneAfter);
            EXPECT_FALSE(impl.startAwaitingSettings);
            EXPECT_FALSE(impl.torRunning());
            EXPECT_EQ(impl.state["status"], "Stopped");
            EXPECT_EQ(impl.state["settings"], defaultSettings(folders.app));
            const std::string told = "Tor did not start: " + pathToUtf8(file) +
                                     " was removed while Tor waited for it, so your saved settings are gone; Connect "
                                     "now starts Tor on the default settings shown.";
            EXPECT_EQ(impl.state["lastError"], told);
            // During the wait the defaults were only shown. Now that the file is gone they are the
            // real settings, and the flag says so.
            EXPECT_EQ(impl.snapshot()["settingsDefaults"], true) << "the defaults shown are in force now";
            // Further ticks must not clear or replace the message, or the user could miss why Tor
            // did not start.
            for (int i = 0; i < 5; ++i) impl.tickUnreadSettings();
            EXPECT_EQ(impl.state["lastError"], told) << "it stays until the user acts";
            EXPECT_EQ(impl.state["status"], "Stopped");
            EXPECT_FALSE(fs::exists(folders.data / L"torrc"));
        }
    }
}

// A folder where settings.json belongs cannot become readable by waiting: no wait, one sentence
// with what to do, no start, no save; once a file is there it is loaded.
TEST(SettingsLoad, FolderInPlaceOfTheFileIsToldAtOnceAndKeepsTorStopped) {
    test::EngineFolders folders("folder-in-place");
    const fs::path file = folders.data / L"settings.json";
    // Creates a folder that bears the file's own name.
    fs::create_directories(file);
    const std::string told = "Tor does not start without your saved settings, and " + pathToUtf8(file) +
                             " is a folder, not a file: move or rename that folder, then connect again.";
    TorEngine::Impl impl(folders.app.native());
    EXPECT_EQ(impl.state["lastError"], told);
    EXPECT_EQ(impl.state["settings"], defaultSettings(folders.app));
    // Throws instead of returning false, since waiting would not help; the user has to act first.
    EXPECT_EQ(test::errorOf([&] { impl.settingsReadyForStart(); }), told);
    EXPECT_EQ(test::errorOf([&] { impl.saveSettings(); }).rfind("Changes cannot be saved until", 0), 0u);
    // The refused save must not have removed or replaced the folder.
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(keptAside(folders.data).empty());

    // Works because the folder is empty; fs::remove does not delete one with content.
    fs::remove(file);
    test::writeBytes(file, validDocument().dump());
    // The same engine recovers without being rebuilt.
    EXPECT_TRUE(impl.settingsReadyForStart());
    EXPECT_EQ(impl.state["socksPort"], 19050);
    EXPECT_EQ(impl.state["lastError"], "");
}

// A data folder whose content cannot even be listed (on Windows, a folder the account may not look
// into): the tick's read of it is told once as a lasting failure, keeps a waiting start from going
// on, and does not reach the tick as a failure of its own.
TEST(SettingsLoad, AFolderThatCannotBeLookedIntoIsToldOnceByTheTick) {
    test::EngineFolders folders("unlistable");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, validDocument().dump());
    // The held file is only the way into the waiting state; the failure under test is put in
    // afterwards.
    UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    TorEngine::Impl impl(folders.app.native());
    ASSERT_TRUE(impl.settingsUnread());
    EXPECT_FALSE(impl.start());
    // Makes the question for the file's type throw, as it would in a folder closed to the account,
    // without changing real permissions.
    SettingsFileProbe::typeOf(impl.settingsFile, [](const fs::path& path) -> fs::file_type {
        throw fs::filesystem_error("status", path, std::make_error_code(std::errc::permission_denied));
    });
    // Five ticks, each after the retry interval, give the failure several chances to be reported
    // twice.
    for (int tick = 0; tick < 5; ++tick) {
        std::this_thread::sleep_for(kSettingsReadRetry);
        EXPECT_NO_THROW(impl.tickUnreadSettings());
    }
    // Only the start is compared, because the system's own reason follows and its wording is not
    // fixed here.
    const std::string lead = "Tor does not start without your saved settings, and " + pathToUtf8(file) + " cannot be read: ";
    EXPECT_EQ(impl.state["lastError"].get<std::string>().rfind(lead, 0), 0u) << impl.state["lastError"];
    EXPECT_FALSE(impl.startAwaitingSettings);
    EXPECT_EQ(impl.state["status"], "Stopped");
    const auto told = std::count_if(impl.state["logs"].begin(), impl.state["logs"].end(), [&](const Json& entry) {
        return entry["message"].get<std::string>().rfind(lead, 0) == 0;
    });
    // One line for five ticks: the log must not fill up with the same failure.
    EXPECT_EQ(told, 1) << impl.state["logs"].dump(1);
    // The sentence gives the system's reason; the log line does not repeat it.
    const auto line = std::find_if(impl.state["logs"].begin(), impl.state["logs"].end(), [&](const Json& entry) {
        return entry["message"].get<std::string>().rfind(lead, 0) == 0;
    });
    // The iterator is dereferenced next, so a line that was not found has to end the test here.
    ASSERT_NE(line, impl.state["logs"].end());
    EXPECT_EQ((*line)["message"], impl.state["lastError"]);
    EXPECT_FALSE(fs::exists(folders.data / L"torrc"));
}

// A file too large to compare at every launch is moved aside once, not copied at each launch.
TEST(SettingsLoad, HugeFileIsKeptOnce) {
    test::EngineFolders folders("huge");
    const fs::path file = folders.data / L"settings.json";
    // 40 times 1048576 is 41943040 bytes, ten times the 4 MiB a settings file may have.
    const std::string huge(40u << 20, ' ');
    test::writeBytes(file, huge);
    for (int launch = 0; launch < 3; ++launch) {
        TorEngine::Impl impl(folders.app.native());
        // The first launch moves the huge file away and this writes a small one in its place, so
        // launches two and three find nothing to keep.
        impl.saveSettings();
    }
    const auto aside = keptAside(folders.data);
    ASSERT_EQ(aside.size(), 1u);
    // The size alone is compared, which avoids reading 40 MiB back.
    EXPECT_EQ(fs::file_size(aside[0]), huge.size());
    // Shows that settings.json is now the newly saved file and not the huge one left in place.
    EXPECT_LT(fs::file_size(file), 4096u);
}

}  // namespace
}  // namespace ombrix
