// settings.json's own life on real files, without the engine: what each outside event does in
// each state of the file, a reader that holds it during a save, a write that lands while a save
// is under way, and the copies kept of what did not load.
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "common/win_handle.h"
#include "engine/settings_file.h"
#include "engine/tests/engine_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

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

const SettingsFile::Load kLoad = [](const std::optional<std::string>& text, bool) { return loads(text); };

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

enum class Start { Known, Unloadable, Unread };
enum class Outcome { Writes, ChangedOutside, Waits, RefusedUnread, RefusedNotAFile };

const char* startName(Start start) {
    switch (start) {
    case Start::Known: return "known";
    case Start::Unloadable: return "unloadable";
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
        {Start::Known, nothing, K::Known, Outcome::Writes, Outcome::Writes},
        {Start::Known, editedWell, K::Changed, Outcome::ChangedOutside, Outcome::ChangedOutside},
        {Start::Known, editedBadly, K::Changed, Outcome::ChangedOutside, Outcome::ChangedOutside},
        {Start::Known, replaced, K::Changed, Outcome::ChangedOutside, Outcome::ChangedOutside},
        {Start::Known, sameBytes, K::Known, Outcome::Writes, Outcome::Writes},
        {Start::Known, removed, K::Removed, Outcome::Writes, Outcome::Writes},
        {Start::Known, folder, K::NotAFile, Outcome::RefusedNotAFile, Outcome::RefusedNotAFile},
        // What did not load waits for the user, who replaces it once its bytes are kept.
        {Start::Unloadable, nothing, K::Known, Outcome::Writes, Outcome::Waits},
        {Start::Unloadable, editedWell, K::Changed, Outcome::ChangedOutside, Outcome::Waits},
        {Start::Unloadable, sameBytes, K::Known, Outcome::Writes, Outcome::Waits},
        {Start::Unloadable, removed, K::Removed, Outcome::Writes, Outcome::Writes},
        // Unread: nothing is written until it was read.
        {Start::Unread, nothing, K::Known, Outcome::RefusedUnread, Outcome::RefusedUnread},
        {Start::Unread, editedWell, K::Known, Outcome::RefusedUnread, Outcome::RefusedUnread},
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
                const auto outcome = file.read(0ms, kLoad);
                EXPECT_EQ(outcome, row.start == Start::Known        ? SettingsFile::ReadOutcome::Loaded
                                   : row.start == Start::Unloadable ? SettingsFile::ReadOutcome::Broken
                                                                    : SettingsFile::ReadOutcome::Unread);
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
                EXPECT_EQ(file.state(), SettingsFileState::Known);
                EXPECT_EQ(file.look().kind, K::Known) << "what was written is the file known";
            } else if (fs::is_regular_file(path)) {
                EXPECT_EQ(test::readBytes(path), after) << "nothing written over it";
            }
            // What did not load was kept before anything could replace it.
            if (row.start == Start::Unloadable) {
                ASSERT_EQ(keptCopies(folder.folders.data).size(), 1u);
                EXPECT_EQ(test::readBytes(keptCopies(folder.folders.data)[0]), "{\"v\": 1");
            }
            std::error_code error;
            fs::remove_all(path, error);
        }
    }
}

// A reader holds the file at the moment of a save: the save waits for it (backing off) and
// succeeds once it lets go; held past the patience, the save fails as before, file unchanged.
TEST(SettingsFileLife, AReaderNeverFailsASaveItLetsGoOf) {
    for (const auto hold : {150ms, 400ms, 1200ms, 3000ms}) {
        SCOPED_TRACE(std::to_string(hold.count()) + " ms");
        Folder folder("reader");
        const fs::path path = folder.file();
        test::writeBytes(path, "{\"v\": 1}");
        SettingsFile file(path);
        ASSERT_EQ(file.read(0ms, kLoad), SettingsFile::ReadOutcome::Loaded);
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
}

// Another program writes the file after the save began (the temporary file is written) and
// before the replace: the last look finds it, and nothing is written over it.
TEST(SettingsFileLife, AWriteThatLandsDuringASaveIsNeverLost) {
    Folder folder("during");
    const fs::path path = folder.file();
    test::writeBytes(path, "{\"v\": 1}");
    SettingsFile file(path);
    ASSERT_EQ(file.read(0ms, kLoad), SettingsFile::ReadOutcome::Loaded);
    const auto plainReplace = file.replace;
    file.replace = [&](const fs::path& target, const std::string& bytes, const ReplaceCheck& check) {
        std::this_thread::sleep_for(20ms);
        editInPlace(target, "{\"v\": \"theirs\"}");
        return plainReplace(target, bytes, check);
    };
    EXPECT_THROW(file.write("{\"v\": 2}", SettingsFile::Writer::User), SettingsChangedOutside);
    EXPECT_EQ(test::readBytes(path), "{\"v\": \"theirs\"}");
    EXPECT_FALSE(fs::exists(path.native() + L".tmp"));
    EXPECT_TRUE(file.lookDue()) << "read at once";
    EXPECT_EQ(file.look().kind, SettingsFile::Look::Changed);
}

// A save that ended in the moment it had moved the previous file aside left nothing at the path:
// the reader puts that file back, as the one last saved whole.
TEST(SettingsFileLife, AFileMovedAsideByAnEndedSaveIsPutBack) {
    Folder folder("put-back");
    const fs::path path = folder.file();
    test::writeBytes(replacedCopyPath(path), "{\"v\": 1}");
    SettingsFile file(path);
    EXPECT_EQ(file.read(0ms, kLoad), SettingsFile::ReadOutcome::Loaded);
    EXPECT_EQ(test::readBytes(path), "{\"v\": 1}");
    EXPECT_FALSE(fs::exists(replacedCopyPath(path)));
}

// Broken files are kept aside once per content, never empty, and only the newest few stay.
TEST(SettingsFileLife, KeptCopiesAreBounded) {
    Folder folder("copies");
    const fs::path path = folder.file();
    const auto launch = [&](const std::string& bytes) {
        test::writeBytes(path, bytes);
        SettingsFile file(path);
        EXPECT_EQ(file.read(0ms, kLoad), SettingsFile::ReadOutcome::Broken);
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
