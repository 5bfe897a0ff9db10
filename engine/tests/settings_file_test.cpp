// settings.json's own life on real files, without the engine: what each outside event does in
// each state of the file, a reader that holds it during a save, a write that lands while a save
// is under way, and the copies kept of what did not load.
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "common/win_handle.h"
#include "engine/settings_file.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/settings_file_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes load when they are a JSON object with "v", as the engine's settings load when valid.
bool loads(const std::optional<std::string>& text) {
    if (!text) return false;
    try {
        const Json document = Json::parse(*text);
        return document.is_object() && document.contains("v");
    } catch (const std::exception&) {
        return false;
    }
}

const SettingsFile::Judge kJudge = [](const std::optional<std::string>& text) { return loads(text); };

// As a text editor saves: the same file, emptied and written in place.
void editInPlace(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Another program reading the file as scanners and indexers do: sharing reads and writes, not
// deletion, so the file cannot be replaced while it reads.
UniqueHandle openAsReader(const fs::path& file) {
    return UniqueHandle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::vector<fs::path> keptCopies(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().wstring().starts_with(L"settings.unreadable-")) found.push_back(entry.path());
    return found;
}

struct Folder {
    explicit Folder(const std::string& name) : folders("file-" + name) { fs::create_directories(folders.data); }
    test::EngineFolders folders;
    fs::path file() const { return folders.data / L"settings.json"; }
};

// Unloadable: broken at launch; NotInForce: loaded, then refused by Tor.
// The file written with bytes and read as at launch, where they load (or as expected).
SettingsFile readAtLaunch(const fs::path& path, const std::string& bytes, SettingsFile::Tell tell = {},
                          SettingsFile::ReadOutcome expected = SettingsFile::ReadOutcome::Loaded) {
    test::writeBytes(path, bytes);
    SettingsFile file(path, std::move(tell));
    EXPECT_EQ(file.read(0ms, kJudge), expected);
    return file;
}

enum class Start { Known, Unloadable, NotInForce, Unread };
enum class Outcome { Writes, ChangedOutside, Waits, RefusedUnread, RefusedNotAFile };

const char* startName(Start start) {
    switch (start) {
    case Start::Known: return "known";
    case Start::Unloadable: return "unloadable";
    case Start::NotInForce: return "not in force";
    case Start::Unread: return "unread";
    }
    return "";
}

Outcome writeOutcome(SettingsFile& file, SettingsFile::Writer writer) {
    try {
        file.write("{\"v\": \"ours\"}", writer);
        return Outcome::Writes;
    } catch (const SettingsChangedOutside&) {
        return Outcome::ChangedOutside;
    } catch (const SettingsWait&) {
        return Outcome::Waits;
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        if (text.find("is a folder, not a file") != std::string::npos) return Outcome::RefusedNotAFile;
        return Outcome::RefusedUnread;
    }
}

// Every state the file can be in, every thing another program does to it, and what a look and
// each writer then make of it.
TEST(SettingsFileLife, EachOutsideEventInEachState) {
    using K = SettingsFile::Look::Kind;
    using W = SettingsFile::Writer;
    const struct Event {
        const char* name;
        std::function<void(const fs::path&)> act;
    } nothing{"nothing", [](const fs::path&) {}},
        editedWell{"edited in place into settings", [](const fs::path& f) { editInPlace(f, "{\"v\": 2}"); }},
        editedBadly{"edited in place into a typo", [](const fs::path& f) { editInPlace(f, "{\"v\": 2"); }},
        replaced{"replaced by another program's save", [](const fs::path& f) { writeFileAtomic(f, "{\"v\": 3}"); }},
        sameBytes{"written again with the same bytes",
                  [](const fs::path& f) { editInPlace(f, test::readBytes(f)); }},
        removed{"removed", [](const fs::path& f) { fs::remove(f); }},
        folder{"a folder put in its place", [](const fs::path& f) {
                   fs::remove(f);
                   fs::create_directories(f);
               }};
    const struct Row {
        Start start;
        Event event;
        K look;         // what the look finds (not looked at while unread)
        Outcome user;   // the user's save
        Outcome own;    // the engine's own records
    } rows[] = {
        {Start::Known, nothing, K::Unchanged, Outcome::Writes, Outcome::Writes},
        {Start::Known, editedWell, K::Changed, Outcome::ChangedOutside, Outcome::ChangedOutside},
        {Start::Known, editedBadly, K::Changed, Outcome::ChangedOutside, Outcome::ChangedOutside},
        {Start::Known, replaced, K::Changed, Outcome::ChangedOutside, Outcome::ChangedOutside},
        {Start::Known, sameBytes, K::Unchanged, Outcome::Writes, Outcome::Writes},
        {Start::Known, removed, K::Removed, Outcome::Writes, Outcome::Writes},
        {Start::Known, folder, K::NotAFile, Outcome::RefusedNotAFile, Outcome::RefusedNotAFile},
        // What did not load waits for the user, who replaces it once its bytes are kept.
        {Start::Unloadable, nothing, K::Unchanged, Outcome::Writes, Outcome::Waits},
        {Start::Unloadable, editedWell, K::Changed, Outcome::ChangedOutside, Outcome::Waits},
        {Start::Unloadable, sameBytes, K::Unchanged, Outcome::Writes, Outcome::Waits},
        {Start::Unloadable, removed, K::Removed, Outcome::Writes, Outcome::Writes},
        // So does what Tor cannot run on, kept aside only when the user's save replaces it.
        {Start::NotInForce, nothing, K::Unchanged, Outcome::Writes, Outcome::Waits},
        {Start::NotInForce, editedWell, K::Changed, Outcome::ChangedOutside, Outcome::Waits},
        {Start::NotInForce, sameBytes, K::Unchanged, Outcome::Writes, Outcome::Waits},
        {Start::NotInForce, removed, K::Removed, Outcome::Writes, Outcome::Writes},
        // Unread: nothing is written until it was read.
        {Start::Unread, nothing, K::Unchanged, Outcome::RefusedUnread, Outcome::RefusedUnread},
        {Start::Unread, editedWell, K::Unchanged, Outcome::RefusedUnread, Outcome::RefusedUnread},
    };
    for (const Row& row : rows) {
        for (const W writer : {W::User, W::Own}) {
            SCOPED_TRACE(std::string(startName(row.start)) + ", " + row.event.name +
                         (writer == W::User ? ", the user's save" : ", own records"));
            Folder folder("life");
            const fs::path path = folder.file();
            test::writeBytes(path, row.start == Start::Unloadable ? "{\"v\": 1" : "{\"v\": 1}");
            SettingsFile file(path);
            {
                UniqueHandle held;
                if (row.start == Start::Unread)
                    held.reset(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                const auto outcome = file.read(0ms, kJudge);
                EXPECT_EQ(outcome, row.start == Start::Unloadable ? SettingsFile::ReadOutcome::Broken
                                   : row.start == Start::Unread   ? SettingsFile::ReadOutcome::Unread
                                                                  : SettingsFile::ReadOutcome::Loaded);
            }
            if (row.start == Start::NotInForce) {
                file.notPutInForce("Port 1 is already in use");
                EXPECT_FALSE(file.takesOwnRecords());
                EXPECT_NE(file.notice().find("the file stays as you wrote it until your next save"), std::string::npos);
                EXPECT_TRUE(keptCopies(folder.folders.data).empty()) << "nothing is kept before it is replaced";
            }
            std::this_thread::sleep_for(20ms);  // a later write time
            row.event.act(path);
            const std::string after = fs::is_regular_file(path) ? test::readBytes(path) : std::string();
            if (row.start != Start::Unread) {
                EXPECT_EQ(file.look().kind, row.look);
            }
            const Outcome expected = writer == W::User ? row.user : row.own;
            EXPECT_EQ(writeOutcome(file, writer), expected);
            if (expected == Outcome::Writes) {
                EXPECT_EQ(test::readBytes(path), "{\"v\": \"ours\"}");
                // Broken at launch and then removed, the defaults stand in for the user's file: the
                // engine's own records leave them so, only the user's save makes them the user's.
                const bool defaultsStand =
                    row.start == Start::Unloadable && row.event.name == removed.name && writer == W::Own;
                EXPECT_EQ(file.defaultsInForce(), defaultsStand);
                EXPECT_TRUE(std::holds_alternative<SettingsFile::Known>(file.state()));
                EXPECT_EQ(file.notice(), "");
                EXPECT_EQ(file.look().kind, K::Unchanged) << "what was written is the file known";
            } else if (fs::is_regular_file(path)) {
                EXPECT_EQ(test::readBytes(path), after) << "nothing written over it";
            }
            // What did not load was kept before anything could replace it; what Tor refused is
            // kept when the user's save replaced it.
            const bool replacedByUser = expected == Outcome::Writes && row.event.name != removed.name;
            if (row.start == Start::Unloadable || (row.start == Start::NotInForce && replacedByUser)) {
                ASSERT_EQ(keptCopies(folder.folders.data).size(), 1u);
                EXPECT_EQ(test::readBytes(keptCopies(folder.folders.data)[0]),
                          row.start == Start::Unloadable ? "{\"v\": 1" : after);
            } else if (row.start == Start::NotInForce) {
                EXPECT_TRUE(keptCopies(folder.folders.data).empty());
            }
            std::error_code error;
            fs::remove_all(path, error);
        }
    }
}

// Bytes edited in place after a pause (a later write time), found by a look as a change.
SettingsFile::Look editedAndLooked(SettingsFile& file, const fs::path& path, const std::string& bytes) {
    std::this_thread::sleep_for(20ms);
    editInPlace(path, bytes);
    const SettingsFile::Look look = file.look();
    EXPECT_EQ(look.kind, SettingsFile::Look::Changed);
    return look;
}

// What the file tells the engine's log.
struct ToldLines {
    SettingsFile::Tell tell() {
        return [this](const char*, const std::string& line) { lines.push_back(line); };
    }
    size_t startingWith(const std::string& lead) const {
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(lead, 0) == 0; }));
    }
    std::vector<std::string> lines;
};

// Broken at launch, the defaults stand in for the user's settings until a file is put in force or
// the user saves, whatever the file becomes meanwhile: an edit Tor cannot run on, the file
// removed, the engine's own records written there leave them standing.
TEST(SettingsFileLife, TheDefaultsStandUntilTheUsersSettingsAreInForce) {
    enum class Step { EditTorRefuses, EditInForce, Removed, OwnRecords, UsersSave };
    const struct Row {
        const char* name;
        std::vector<std::pair<Step, bool>> steps;  // each step, and whether the defaults stand after it
    } rows[] = {
        {"an edit Tor refuses, removed, own records, the user's save",
         {{Step::EditTorRefuses, true}, {Step::Removed, true}, {Step::OwnRecords, true}, {Step::UsersSave, false}}},
        {"an edit Tor refuses, then the user's save", {{Step::EditTorRefuses, true}, {Step::UsersSave, false}}},
        {"an edit put in force", {{Step::EditInForce, false}, {Step::Removed, false}}},
        {"the user's save over the broken file", {{Step::UsersSave, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Folder folder("defaults");
        const fs::path path = folder.file();
        ToldLines told;
        SettingsFile file = readAtLaunch(path, "{\"v\": 1", told.tell(), SettingsFile::ReadOutcome::Broken);
        EXPECT_TRUE(file.defaultsInForce());
        EXPECT_EQ(told.startingWith("The settings file that could not be loaded was kept as "), 1u);
        bool refused = false;
        for (const auto& [step, defaultsStand] : row.steps) {
            switch (step) {
            case Step::EditTorRefuses:
            case Step::EditInForce: {
                const auto look = editedAndLooked(file, path, "{\"v\": \"port 9050 taken\"}");
                file.loaded(look.stamp, look.text.value_or(""));
                if (step == Step::EditInForce) {
                    file.inForce();
                } else {
                    file.notPutInForce("Port 9050 is already in use");
                    refused = true;
                }
                break;
            }
            case Step::Removed:
                fs::remove(path);
                EXPECT_EQ(file.look().kind, SettingsFile::Look::Removed);
                refused = false;
                break;
            case Step::OwnRecords: file.write("{\"v\": \"records\"}", SettingsFile::Writer::Own); break;
            case Step::UsersSave: file.write("{\"v\": \"ours\"}", SettingsFile::Writer::User); break;
            }
            EXPECT_EQ(file.defaultsInForce(), defaultsStand);
        }
        // Only the edit that loaded is called one Tor cannot run on, when the user's save replaced it.
        EXPECT_EQ(told.startingWith("The settings file that Tor cannot run on was kept as "),
                  refused && row.steps.back().first == Step::UsersSave ? 1u : 0u);
    }
}

// The user's save replaces an edit Tor refused only once its bytes are kept, in whatever order
// the looks find them: a change made over it that settles back before the save, or during it
// (the save's own last look), or one that stays and is read before anything is saved.
TEST(SettingsFileLife, AnEditTorRefusedIsKeptWheneverTheLookFindsItBack) {
    enum class Back { BeforeTheSave, DuringTheSave, Never };
    const struct Row {
        const char* name;
        Back back;
    } rows[] = {
        {"back before the save", Back::BeforeTheSave},
        {"back during the save", Back::DuringTheSave},
        {"the change stays", Back::Never},
    };
    const std::string refusedEdit = "{\"v\": \"port 9050 taken\"}";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Folder folder("refused-back");
        const fs::path path = folder.file();
        ToldLines told;
        SettingsFile file = readAtLaunch(path, "{\"v\": 1}", told.tell());
        auto look = editedAndLooked(file, path, refusedEdit);
        file.loaded(look.stamp, *look.text);
        file.notPutInForce("Port 9050 is already in use");
        look = editedAndLooked(file, path, "{\"v\": ");
        EXPECT_FALSE(file.changeDidNotLoad(look.text, look.stamp, "not valid JSON")) << "it settles";
        if (row.back == Back::BeforeTheSave) {
            std::this_thread::sleep_for(20ms);
            editInPlace(path, refusedEdit);
            EXPECT_EQ(file.look().kind, SettingsFile::Look::Unchanged);
        }
        if (row.back == Back::DuringTheSave) {
            auto& replace = SettingsFileProbe::replace(file);
            replace = [&, plainReplace = replace](const fs::path& target, const std::string& bytes,
                                                 const CheckedSave& save) {
                std::this_thread::sleep_for(20ms);
                editInPlace(target, refusedEdit);
                return plainReplace(target, bytes, save);
            };
        }
        const Outcome outcome = writeOutcome(file, SettingsFile::Writer::User);
        const auto kept = keptCopies(folder.folders.data);
        if (row.back == Back::Never) {
            EXPECT_EQ(outcome, Outcome::ChangedOutside);
            EXPECT_EQ(test::readBytes(path), "{\"v\": ");
            EXPECT_TRUE(kept.empty());
            continue;
        }
        EXPECT_EQ(outcome, Outcome::Writes);
        EXPECT_EQ(test::readBytes(path), "{\"v\": \"ours\"}");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::readBytes(kept[0]), refusedEdit);
        EXPECT_EQ(told.startingWith("The settings file that Tor cannot run on was kept as " + pathToUtf8(kept[0])), 1u);
        EXPECT_EQ(told.startingWith("The settings file that could not be loaded"), 0u) << "it loaded";
    }
}

// A reader holds the file at the moment of a save: the save waits for it (backing off) and
// succeeds once it lets go; held past the patience, the save fails as before, file unchanged.
TEST(SettingsFileLife, AReaderNeverFailsASaveItLetsGoOf) {
    for (const auto hold : {150ms, 400ms, 1200ms, 3000ms}) {
        SCOPED_TRACE(std::to_string(hold.count()) + " ms");
        Folder folder("reader");
        const fs::path path = folder.file();
        SettingsFile file = readAtLaunch(path, "{\"v\": 1}");
        UniqueHandle reader = openAsReader(path);
        ASSERT_TRUE(reader.valid());
        std::thread letGo([&] {
            std::this_thread::sleep_for(hold);
            reader.reset();
        });
        const auto began = Clock::now();
        std::string failure;
        try {
            file.write("{\"v\": 2}", SettingsFile::Writer::User);
        } catch (const FileSaveError& error) {
            failure = error.what();
            EXPECT_TRUE(error.held);
        }
        const auto took = Clock::now() - began;
        letGo.join();
        if (hold < kSettingsReplacePatience) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(test::readBytes(path), "{\"v\": 2}");
        } else {
            EXPECT_EQ(failure, "Cannot save " + pathToUtf8(path));
            EXPECT_EQ(test::readBytes(path), "{\"v\": 1}");
            EXPECT_LT(took, kSettingsReplacePatience + 1s) << "the worker is not held longer";
            // Let go of, it takes the next save.
            file.write("{\"v\": 3}", SettingsFile::Writer::User);
            EXPECT_EQ(test::readBytes(path), "{\"v\": 3}");
        }
        EXPECT_FALSE(fs::exists(path.native() + L".tmp"));
    }
    // The engine's own records never wait on the worker: refused at once as held, file unchanged.
    Folder folder("reader-own");
    const fs::path path = folder.file();
    SettingsFile file = readAtLaunch(path, "{\"v\": 1}");
    UniqueHandle reader = openAsReader(path);
    const auto began = Clock::now();
    try {
        file.write("{\"v\": 2}", SettingsFile::Writer::Own);
        ADD_FAILURE() << "wrote over a held file";
    } catch (const FileSaveError& error) {
        EXPECT_TRUE(error.held);
    }
    EXPECT_LT(Clock::now() - began, 300ms);
    EXPECT_EQ(test::readBytes(path), "{\"v\": 1}");
    reader.reset();
    file.write("{\"v\": 2}", SettingsFile::Writer::Own);
    EXPECT_EQ(test::readBytes(path), "{\"v\": 2}");
}

// Another program writes the file after the save began (the temporary file is written) and
// before the replace: the last look finds it, and nothing is written over it.
TEST(SettingsFileLife, AWriteThatLandsDuringASaveIsNeverLost) {
    Folder folder("during");
    const fs::path path = folder.file();
    SettingsFile file = readAtLaunch(path, "{\"v\": 1}");
    auto& replace = SettingsFileProbe::replace(file);
    replace = [plainReplace = replace](const fs::path& target, const std::string& bytes, const CheckedSave& save) {
        std::this_thread::sleep_for(20ms);
        editInPlace(target, "{\"v\": \"theirs\"}");
        return plainReplace(target, bytes, save);
    };
    EXPECT_THROW(file.write("{\"v\": 2}", SettingsFile::Writer::User), SettingsChangedOutside);
    EXPECT_EQ(test::readBytes(path), "{\"v\": \"theirs\"}");
    EXPECT_FALSE(fs::exists(path.native() + L".tmp"));
    EXPECT_TRUE(file.lookDue()) << "read at once";
    EXPECT_EQ(file.look().kind, SettingsFile::Look::Changed);
}

// A save that ended between its moves left nothing at the path: the reader puts the previous file
// back, as the one last saved whole. A copy aside that a completed save left is older than the
// last save and never comes back.
TEST(SettingsFileLife, OnlyASaveEndedBetweenItsMovesIsPutBack) {
    for (const bool newFileBeside : {true, false}) {
        SCOPED_TRACE(newFileBeside ? "ended between the moves" : "left by a completed save");
        Folder folder(newFileBeside ? "put-back" : "left-aside");
        const fs::path path = folder.file();
        test::writeBytes(replacedCopyPath(path), "{\"v\": 1}");
        if (newFileBeside) test::writeBytes(temporaryCopyPath(path), "{\"v\": 2}");
        SettingsFile file(path);
        if (newFileBeside) {
            EXPECT_EQ(file.read(0ms, kJudge), SettingsFile::ReadOutcome::Loaded);
            EXPECT_EQ(test::readBytes(path), "{\"v\": 1}");
            EXPECT_FALSE(fs::exists(replacedCopyPath(path)));
        } else {
            EXPECT_EQ(file.read(0ms, kJudge), SettingsFile::ReadOutcome::Missing);
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

// A change made outside that does not load settles for a while (its writer may not have
// finished): nothing is written over it, and own records wait. The known file back ends it, its
// bytes written again or the file itself moved back; a change that stays is judged, kept aside
// and told.
TEST(SettingsFileLife, AChangeThatDoesNotLoadSettlesThenIsJudged) {
    enum class End { BytesBack, FileMovedBack, Stays };
    for (const End end : {End::BytesBack, End::FileMovedBack, End::Stays}) {
        const char* name = end == End::BytesBack       ? "the known bytes come back"
                           : end == End::FileMovedBack ? "the known file is moved back"
                                                       : "the change stays";
        SCOPED_TRACE(name);
        Folder folder(end == End::BytesBack ? "settles-back" : end == End::FileMovedBack ? "settles-moved" : "settles-broken");
        const fs::path path = folder.file();
        const fs::path away = folder.folders.data / L"settings.json.away";
        SettingsFile file = readAtLaunch(path, "{\"v\": 1}");
        std::this_thread::sleep_for(20ms);
        if (end == End::FileMovedBack) {
            fs::rename(path, away);
            test::writeBytes(path, "{\"v\": ");
        } else {
            editInPlace(path, "{\"v\": ");
        }
        auto look = file.look();
        ASSERT_EQ(look.kind, SettingsFile::Look::Changed);
        EXPECT_FALSE(file.changeDidNotLoad(look.text, look.stamp, "not valid JSON"));
        EXPECT_FALSE(file.judged());
        EXPECT_FALSE(file.takesOwnRecords());
        EXPECT_EQ(writeOutcome(file, SettingsFile::Writer::Own), Outcome::Waits);
        EXPECT_EQ(writeOutcome(file, SettingsFile::Writer::User), Outcome::ChangedOutside);
        std::this_thread::sleep_for(kSettingsReadRetry);
        EXPECT_TRUE(file.lookDue()) << "looked at again soon";
        if (end != End::Stays) {
            if (end == End::BytesBack) {
                editInPlace(path, "{\"v\": 1}");
            } else {
                fs::remove(path);
                fs::rename(away, path);
            }
            EXPECT_EQ(file.look().kind, SettingsFile::Look::Unchanged);
            EXPECT_TRUE(std::holds_alternative<SettingsFile::Known>(file.state()));
            EXPECT_TRUE(file.judged());
            EXPECT_TRUE(keptCopies(folder.folders.data).empty());
            continue;
        }
        std::this_thread::sleep_for(kSettingsGoneAfter);
        look = file.look();
        ASSERT_EQ(look.kind, SettingsFile::Look::Changed);
        EXPECT_TRUE(file.changeDidNotLoad(look.text, look.stamp, "not valid JSON"));
        EXPECT_TRUE(file.judged());
        EXPECT_FALSE(file.defaultsInForce());
        ASSERT_EQ(keptCopies(folder.folders.data).size(), 1u);
        EXPECT_NE(file.notice().find("cannot be loaded (not valid JSON)"), std::string::npos) << file.notice();
        EXPECT_EQ(file.look().kind, SettingsFile::Look::Unchanged) << "judged, it is the file known";
        EXPECT_EQ(writeOutcome(file, SettingsFile::Writer::Own), Outcome::Waits);
        EXPECT_EQ(test::readBytes(path), "{\"v\": ");
    }
}

// Broken files are kept aside once per content, never empty, and only the newest few stay.
TEST(SettingsFileLife, KeptCopiesAreBounded) {
    Folder folder("copies");
    const fs::path path = folder.file();
    const auto launch = [&](const std::string& bytes) {
        test::writeBytes(path, bytes);
        SettingsFile file(path);
        EXPECT_EQ(file.read(0ms, kJudge), SettingsFile::ReadOutcome::Broken);
        std::this_thread::sleep_for(20ms);  // distinct write times
    };
    launch("");
    EXPECT_TRUE(keptCopies(folder.folders.data).empty()) << "an empty file holds nothing to keep";
    for (int i = 0; i < 9; ++i) launch("{\"broken\": " + std::to_string(i));
    launch("{\"broken\": 8");  // the newest again: kept once
    const auto kept = keptCopies(folder.folders.data);
    ASSERT_EQ(kept.size(), kKeptSettingsCopies);
    std::set<std::string> contents;
    for (const fs::path& copy : kept) contents.insert(test::readBytes(copy));
    for (int i = 9 - static_cast<int>(kKeptSettingsCopies); i < 9; ++i)
        EXPECT_TRUE(contents.count("{\"broken\": " + std::to_string(i))) << i;
}

}  // namespace
}  // namespace ombrix
