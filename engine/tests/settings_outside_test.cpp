// settings.json changed by another program while the engine runs, without Tor: what a look finds,
// what a save refuses, where the engine's own records go, and what a broken change leaves.
#include "common/files.h"
#include "common/stored_edits.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Json userDocument(int socksPort) {
    return Json{{"settings", {{"socksPort", socksPort}, {"controlPort", 19051}}},
                {"bookmarks", Json::array({{{"id", "B"}, {"name", "Work"}}})}};
}

// As a text editor saves: the same file, emptied and written in place.
void editInPlace(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<fs::path> keptAside(const fs::path& data) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().filename().string().rfind("settings.unreadable-", 0) == 0) found.push_back(entry.path());
    return found;
}

size_t linesStartingWith(const Json& state, const std::string& lead) {
    size_t count = 0;
    for (const Json& entry : state["logs"])
        if (entry["message"].get<std::string>().rfind(lead, 0) == 0) ++count;
    return count;
}

// Every way another program leaves the file, and what the look makes of it.
TEST(SettingsOutside, ALookTakesUpWhatAnotherProgramDid) {
    const struct {
        const char* name;
        // What the other program does to the file, given its path.
        std::function<void(const fs::path&)> change;
        bool loaded;      // a new generation with the file's settings in force
        int socksPort;    // in force afterwards
    } cases[] = {
        {"edited in place", [](const fs::path& f) { editInPlace(f, userDocument(19060).dump(2)); }, true, 19060},
        {"replaced", [](const fs::path& f) { writeFileAtomic(f, userDocument(19070).dump()); }, true, 19070},
        {"written again with the same bytes",
         [](const fs::path& f) { editInPlace(f, test::readBytes(f)); }, false, 19050},
        {"written with other bytes of the same settings",
         [](const fs::path& f) { editInPlace(f, Json::parse(test::readBytes(f)).dump(4)); }, false, 19050},
        {"removed", [](const fs::path& f) { fs::remove(f); }, false, 19050},
        {"nothing", [](const fs::path&) {}, false, 19050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EngineFolders folders("outside-look");
        const fs::path file = folders.data / L"settings.json";
        test::writeBytes(file, userDocument(19050).dump());
        TorEngine::Impl impl(folders.app.native());
        const auto generation = impl.settingsGeneration;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later write time
        c.change(file);
        EXPECT_EQ(impl.takeUpOutsideChange(), c.loaded);
        EXPECT_EQ(impl.settingsGeneration, generation + (c.loaded ? 1 : 0));
        EXPECT_EQ(impl.state["socksPort"], c.socksPort);
        EXPECT_EQ(linesStartingWith(impl.snapshot(), pathToUtf8(file) + " was changed outside Ombrix; the settings"),
                  c.loaded ? 1u : 0u);
        EXPECT_FALSE(impl.takeUpOutsideChange()) << "a second look finds the file known";
        // A save goes ahead on what is known now, and the file holds what is in force.
        impl.saveSettings();
        EXPECT_EQ(Json::parse(test::readBytes(file))["settings"]["socksPort"], c.socksPort);
    }
}

// A save finds the file changed since the last look: nothing is written, the next tick reads it,
// and a record the engine made meanwhile is saved onto what it holds.
TEST(SettingsOutside, ASaveNeverReplacesAFileChangedSinceItWasRead) {
    test::EngineFolders folders("outside-save");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument(19050).dump());
    TorEngine::Impl impl(folders.app.native());
    impl.tickOutsideChange();  // a look now: the next usual one is seconds away
    impl.recordOwn(Json{{"ts", 1}, {"country", "DE"}, {"ok", true}, {"quality", "exit_probe"}, {"latency_ms", 80}});

    Json edited = userDocument(19060);
    edited["bookmarks"].push_back({{"id", "C"}, {"name", "Café"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    editInPlace(file, edited.dump());
    const std::string told = test::errorOf([&] { impl.saveSettings(); });
    EXPECT_EQ(told.rfind("Nothing was saved: " + pathToUtf8(file) + " was changed outside Ombrix", 0), 0u) << told;
    EXPECT_EQ(test::readBytes(file), edited.dump());
    // Own records are saved without a word: the refusal is no failure to save.
    impl.saveSettingsOrReport();
    EXPECT_EQ(test::readBytes(file), edited.dump());
    EXPECT_EQ(impl.state["lastError"], "");

    impl.tickOutsideChange();  // at once, not after the look's usual pause
    EXPECT_EQ(impl.state["socksPort"], 19060);
    const Json saved = Json::parse(test::readBytes(file));
    EXPECT_EQ(saved["settings"]["socksPort"], 19060);
    EXPECT_EQ(saved["bookmarks"].size(), 2u);
    ASSERT_EQ(saved["measurements"].size(), 1u);
    EXPECT_EQ(saved["measurements"][0]["quality"], "exit_probe");
    EXPECT_TRUE(impl.unsavedRecords.empty());
}

// Written again with the very bytes it holds (a sync tool, a copy put back): a new write time, but
// still the file known. A save right after goes ahead, and a look reloads nothing.
TEST(SettingsOutside, AFileWrittenAgainWithItsOwnBytesIsStillTheKnownFile) {
    test::EngineFolders folders("outside-same-bytes");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument(19050).dump());
    TorEngine::Impl impl(folders.app.native());
    const auto generation = impl.settingsGeneration;
    const auto rewrite = [&] {
        const auto before = lookAtFile(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        test::writeBytes(file, test::readBytes(file));
        ASSERT_NE(lookAtFile(file), before) << "the rewrite left the write time as it was";
    };
    rewrite();
    impl.recordOwn(Json{{"ts", 1}, {"country", "DE"}, {"ok", true}, {"quality", "exit_probe"}, {"latency_ms", 80}});
    EXPECT_EQ(test::errorOf([&] { impl.saveSettings(); }), "");
    EXPECT_EQ(Json::parse(test::readBytes(file))["measurements"].size(), 1u);

    rewrite();
    impl.recordOwn(Json{{"ts", 2}, {"country", "DE"}, {"ok", true}, {"quality", "exit_probe"}, {"latency_ms", 90}});
    EXPECT_FALSE(impl.takeUpOutsideChange());
    EXPECT_EQ(test::errorOf([&] { impl.saveSettings(); }), "");
    EXPECT_EQ(Json::parse(test::readBytes(file))["measurements"].size(), 2u);
    EXPECT_EQ(impl.settingsGeneration, generation);
    EXPECT_EQ(linesStartingWith(impl.snapshot(), pathToUtf8(file) + " was changed outside Ombrix"), 0u);
}

// A change that does not hold settings: for a while its writer may not have finished, and then
// it is broken. The settings in force stay throughout, its bytes are kept (an empty file holds
// nothing to keep), and the next save writes what is in force over it.
TEST(SettingsOutside, ABrokenChangeKeepsTheSettingsInForce) {
    for (const std::string& broken : {std::string("{\"settings\": {\"socksPort\": 190"), std::string()}) {
        SCOPED_TRACE(broken.empty() ? "emptied" : "cut short");
        test::EngineFolders folders("outside-broken");
        const fs::path file = folders.data / L"settings.json";
        test::writeBytes(file, userDocument(19050).dump());
        TorEngine::Impl impl(folders.app.native());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        editInPlace(file, broken);
        const auto changed = Clock::now();
        impl.tickOutsideChange();
        EXPECT_EQ(impl.state["lastError"], "");
        EXPECT_TRUE(keptAside(folders.data).empty());
        EXPECT_THROW(impl.saveSettings(), SettingsChangedOutside) << "saved over a file that may still be written";
        while (Clock::now() - changed < kSettingsGoneAfter + kSettingsReadRetry) {
            std::this_thread::sleep_for(kSettingsReadRetry);
            impl.tickOutsideChange();
        }
        EXPECT_EQ(impl.state["socksPort"], 19050);
        EXPECT_EQ(impl.state["bookmarks"].size(), 1u);
        const std::string told = impl.state["lastError"];
        EXPECT_EQ(told.rfind(pathToUtf8(file) + " was changed outside Ombrix and cannot be loaded (", 0), 0u) << told;
        EXPECT_NE(told.find("the settings in force stay"), std::string::npos) << told;
        EXPECT_EQ(told.find("kept as") != std::string::npos, !broken.empty()) << told;
        const auto kept = keptAside(folders.data);
        ASSERT_EQ(kept.size(), broken.empty() ? 0u : 1u);
        if (!broken.empty()) {
            EXPECT_EQ(test::readBytes(kept[0]), broken);
        }
        impl.saveSettings();
        EXPECT_EQ(Json::parse(test::readBytes(file))["settings"]["socksPort"], 19050);
        EXPECT_EQ(impl.state["lastError"], "") << "the file is settings again: the sentence goes";
    }
}

// A change made on the settings before the file changed is refused, also when it says nothing of
// what it was made on and this very call read the file.
TEST(SettingsOutside, AChangeMadeBeforeTheFileChangedIsRefused) {
    test::EngineFolders folders("outside-stale");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument(19050).dump());
    TorEngine::Impl impl(folders.app.native());
    const Json shown = impl.snapshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    editInPlace(file, userDocument(19060).dump());
    const std::string edit = test::readBytes(file);
    const std::string stale = "This change was made on the settings in force before " + pathToUtf8(file) +
                              " was changed outside Ombrix; nothing was changed. The settings it holds are shown now: "
                              "make the change again on them.";
    EXPECT_EQ(test::errorOf([&] { impl.perform("bookmark.save", {{"name", "Home"}}); }), stale);
    EXPECT_EQ(test::errorOf([&] {
                  impl.perform("bookmark.save", {{"name", "Home"}, {"settingsGeneration", shown["settingsGeneration"]}});
              }),
              stale);
    EXPECT_EQ(test::readBytes(file), edit);
    // Made on what is shown now: stored onto the edit.
    impl.perform("bookmark.save", {{"name", "Home"}, {"settingsGeneration", impl.settingsGeneration}});
    const Json saved = Json::parse(test::readBytes(file));
    EXPECT_EQ(saved["settings"]["socksPort"], 19060);
    EXPECT_EQ(saved["bookmarks"].size(), 2u);
}

// The answer to the first-run update question was not made on settings shown: it is stored onto
// those in force, also when the very call that brings it reads a file changed meanwhile.
TEST(SettingsOutside, AnUpdateAnswerGoesOntoTheSettingsInForce) {
    test::EngineFolders folders("outside-update-answer");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument(19050).dump());
    TorEngine::Impl impl(folders.app.native());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    editInPlace(file, userDocument(19060).dump());
    impl.perform("settings.save", updateAnswer(false));
    const Json saved = Json::parse(test::readBytes(file));
    EXPECT_EQ(saved["settings"]["socksPort"], 19060);
    EXPECT_EQ(saved["settings"]["updateAsked"], true);
    EXPECT_EQ(saved["settings"]["updateCheck"], false);
    EXPECT_EQ(saved["bookmarks"].size(), 1u);
}

// Whether settings.json holds settings with the update question answered.
bool answerStored(const fs::path& file) {
    try {
        const Json saved = Json::parse(test::readBytes(file));
        return saved.value("settings", Json::object()).value("updateAsked", false);
    } catch (const std::exception&) {
        return false;
    }
}

// The answer comes 0.6 s after another program began writing what does not load yet: it is in
// force at once (the question is answered), and stored onto the settings in force once the file
// is judged, never refused.
TEST(SettingsOutside, AnUpdateAnswerWhileAChangeSettlesIsStoredOnceItIsJudged) {
    for (const bool mended : {false, true}) {
        SCOPED_TRACE(mended ? "the writer finishes with settings" : "the change stays broken");
        test::EngineFolders folders(mended ? "answer-settles-mended" : "answer-settles-broken");
        const fs::path file = folders.data / L"settings.json";
        test::writeBytes(file, userDocument(19050).dump());
        TorEngine engine(folders.app.native());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        editInPlace(file, "{\"settings\": {\"socksPort\": 190");
        test::tickUntil(engine, [](const Json&) { return false; }, std::chrono::milliseconds(600));
        EXPECT_EQ(test::errorOf([&] { engine.perform("settings.save", updateAnswer(false)); }), "");
        Json state = engine.state();
        EXPECT_EQ(state["settings"]["updateAsked"], true);
        EXPECT_EQ(state["settings"]["updateCheck"], false);
        if (mended) editInPlace(file, userDocument(19060).dump());
        state = test::tickUntil(
            engine,
            [&](const Json&) { return answerStored(file); },
            std::chrono::seconds(10));
        const Json saved = Json::parse(test::readBytes(file));
        EXPECT_EQ(saved["settings"]["updateAsked"], true);
        EXPECT_EQ(saved["settings"]["updateCheck"], false);
        EXPECT_EQ(saved["settings"]["socksPort"], mended ? 19060 : 19050);
        EXPECT_EQ(state["settings"]["updateAsked"], true);
        EXPECT_EQ(state["socksPort"], mended ? 19060 : 19050);
        for (const Json& entry : state["logs"])
            EXPECT_EQ(entry["message"].get<std::string>().find("Nothing was saved"), std::string::npos) << entry["message"];
    }
}

// Broken at launch: the defaults are in force. Mended by hand to settings that equal the
// defaults, it loads: the sentence and the defaults flag go within seconds.
TEST(SettingsOutside, AMendEqualToTheDefaultsEndsTheDefaultsSentence) {
    test::EngineFolders folders("mend-to-defaults");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, "{\"settings\": {\"socksPort\": 90");
    TorEngine engine(folders.app.native());
    Json state = engine.state();
    EXPECT_EQ(state["lastError"], kDefaultsActiveNotice);
    EXPECT_EQ(state["settingsDefaults"], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    editInPlace(file, "{\"settings\": {\"socksPort\": 9050}}");
    const auto mendedAt = Clock::now();
    state = test::tickUntil(
        engine, [](const Json& s) { return s["lastError"] == "" && s["settingsDefaults"] == false; },
        std::chrono::seconds(10));
    EXPECT_EQ(state["lastError"], "");
    EXPECT_EQ(state["settingsDefaults"], false);
    EXPECT_LT(Clock::now() - mendedAt, std::chrono::seconds(10));
}

// Broken at launch: the defaults are in force, and said. The user's own save (the first-run
// update answer, a theme) keeps the broken bytes aside and writes a good file: from then on it
// holds the user's settings, so the sentence and the defaults flag go, Tor started or not.
TEST(SettingsOutside, TheUsersSaveOverABrokenFileEndsTheDefaults) {
    const struct {
        const char* name;
        Json change;
        std::function<bool(const Json& settings)> stored;
    } saves[] = {
        {"the update answer", updateAnswer(false),
         [](const Json& s) { return s.value("updateAsked", false) && !s.value("updateCheck", true); }},
        {"a theme", {{"settings", {{"theme", "light"}}}}, [](const Json& s) { return s.value("theme", "") == "light"; }},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        test::EngineFolders folders("save-over-broken");
        const fs::path file = folders.data / L"settings.json";
        const std::string broken = "{\"settings\": {\"socksPort\": 90";
        test::writeBytes(file, broken);
        TorEngine engine(folders.app.native());
        Json state = engine.state();
        EXPECT_EQ(state["lastError"], kDefaultsActiveNotice);
        EXPECT_EQ(state["settingsDefaults"], true);
        EXPECT_EQ(test::errorOf([&] { engine.perform("settings.save", save.change); }), "");
        const auto savedAt = Clock::now();
        state = test::tickUntil(
            engine, [](const Json& s) { return s["lastError"] == "" && s["settingsDefaults"] == false; },
            std::chrono::seconds(5));
        EXPECT_EQ(state["lastError"], "");
        EXPECT_EQ(state["settingsDefaults"], false);
        EXPECT_LT(Clock::now() - savedAt, std::chrono::seconds(5));
        EXPECT_EQ(state["running"], false);
        EXPECT_TRUE(save.stored(Json::parse(test::readBytes(file))["settings"]));
        const auto kept = keptAside(folders.data);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::readBytes(kept[0]), broken);
    }
}

// A save over a read-only settings.json is refused at once, leaving nothing aside; once the user
// removes the file, the next launch is on the defaults.
TEST(SettingsOutside, NothingOlderThanTheLastSaveComesBack) {
    test::EngineFolders folders("read-only-save");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument(19050).dump());
    {
        TorEngine engine(folders.app.native());
        engine.perform("settings.save", {{"settings", {{"theme", "light"}}}});
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::string told =
            test::errorOf([&] { engine.perform("settings.save", {{"settings", {{"theme", "dark"}}}}); });
        EXPECT_EQ(told.rfind("Changes cannot be saved: Cannot save " + pathToUtf8(file), 0), 0u) << told;
        EXPECT_EQ(engine.state()["settings"]["theme"], "light");
        engine.shutdown();
    }
    EXPECT_FALSE(fs::exists(replacedCopyPath(file)));
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(file);
    TorEngine next(folders.app.native());
    const Json state = next.state();
    EXPECT_EQ(state["socksPort"], 9050);
    EXPECT_EQ(state["settings"]["theme"], "dark");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(replacedCopyPath(file)));
}

// Another program changes only the records (a sync tool merging the measurement history): the
// settings in force are the same, so nothing of a change happens, and the records are taken up.
TEST(SettingsOutside, AChangeOfRecordsOnlyIsNoChangeOfSettings) {
    test::EngineFolders folders("records-only");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument(19050).dump());
    TorEngine::Impl impl(folders.app.native());
    const auto generation = impl.settingsGeneration;
    impl.tickOutsideChange();
    // A record of the engine's own waits, as while a reader held the file.
    impl.unsavedRecords.push_back(
        Json{{"ts", 2}, {"country", "DE"}, {"ok", true}, {"quality", "exit_probe"}, {"latency_ms", 90}});
    Json merged = userDocument(19050);
    merged["measurements"] =
        Json::array({{{"ts", 1}, {"country", "SE"}, {"ok", true}, {"quality", "exit_probe"}, {"latency_ms", 80}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    editInPlace(file, merged.dump());
    EXPECT_FALSE(impl.takeUpOutsideChange());
    EXPECT_EQ(impl.settingsGeneration, generation);
    EXPECT_EQ(linesStartingWith(impl.snapshot(), pathToUtf8(file) + " was changed outside Ombrix"), 0u);
    const Json saved = Json::parse(test::readBytes(file));
    ASSERT_EQ(saved["measurements"].size(), 2u) << "the file's records and the waiting one";
    EXPECT_EQ(saved["measurements"][0]["country"], "SE");
    EXPECT_EQ(saved["measurements"][1]["country"], "DE");
}

}  // namespace
}  // namespace ombrix
