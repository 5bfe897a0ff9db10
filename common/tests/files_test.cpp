#include "common/files.h"

#include "common/text.h"
#include "common/win_handle.h"
#include "tests/support/test_env.h"
#include "tests/support/error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include <stdexcept>

namespace ombrix {
namespace {

using test::errorOf;

namespace fs = std::filesystem;

void writeRaw(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFileLimited, ReadsUpToTheLimitExactly) {
    fs::path file = test::testTmpDir() / "limited.bin";
    std::string bytes(4096, 'x');
    bytes[10] = '\0';
    bytes[11] = '\r';
    writeRaw(file, bytes);
    EXPECT_EQ(readFileLimited(file, 4096), bytes);
    EXPECT_EQ(errorOf([&] { readFileLimited(file, 4095); }), "File is too large: " + pathToUtf8(file));
    EXPECT_EQ(errorOf([&] { readFileLimited(file.parent_path() / "missing", 10); }),
              "Cannot read " + pathToUtf8(file.parent_path() / "missing"));
    writeRaw(file, "");
    EXPECT_EQ(readFileLimited(file, 0), "");
}

// A file another program holds without sharing (a scanner, a sync tool) is a read failure of its
// own type, told apart from a file that was read; a file held with sharing is read.
TEST(ReadFileLimited, HeldFileIsAReadFailure) {
    fs::path file = test::testTmpDir() / "held.json";
    writeRaw(file, "{}");
    {
        UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        try {
            readFileLimited(file, 100);
            ADD_FAILURE() << "read a file held without sharing";
        } catch (const FileReadError& failure) {
            EXPECT_EQ(std::string(failure.what()), "Cannot read " + pathToUtf8(file));
            EXPECT_EQ(failure.systemError, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
        }
    }
    UniqueHandle shared(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(shared.valid());
    EXPECT_EQ(readFileLimited(file, 100), "{}");
    EXPECT_THROW(readFileLimited(file.parent_path() / "missing", 10), FileReadError);
    EXPECT_THROW(
        {
            try {
                readFileLimited(file, 1);
            } catch (const FileReadError&) {
                ADD_FAILURE() << "a file that was read is no read failure";
            }
        },
        std::runtime_error);
}

// A handle whose size the system cannot tell (here a pipe's) was not read: a read failure, never
// "too large", which would treat a settings file that was never read as a broken one.
TEST(ReadFileLimited, SizeThatCannotBeToldIsAReadFailure) {
    const std::wstring name = L"\\\\.\\pipe\\ombrix-files-test-" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server.valid());
    try {
        readFileLimited(name, 100);
        ADD_FAILURE() << "read a pipe as a file";
    } catch (const FileReadError& failure) {
        EXPECT_EQ(std::string(failure.what()), "Cannot read " + toUtf8(name));
        EXPECT_NE(failure.systemError, 0u);
    }
}

TEST(WriteFileAtomic, ReplacesTheTargetWhole) {
    fs::path file = test::testTmpDir() / "settings.json";
    writeRaw(file, std::string(10000, 'o'));
    writeFileAtomic(file, "{\n  \"a\": 1\n}");
    EXPECT_EQ(readFileLimited(file, 1 << 20), "{\n  \"a\": 1\n}");
    EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));

    fs::path fresh = test::testTmpDir() / "fresh.txt";
    writeFileAtomic(fresh, "new");
    EXPECT_EQ(readFileLimited(fresh, 100), "new");
}

TEST(WriteFileAtomic, TargetHeldOpenKeepsOldContent) {
    fs::path file = test::testTmpDir() / "torrc";
    writeRaw(file, "old");
    // An editor or scanner holding the file without delete sharing blocks the replace.
    UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(errorOf([&] { writeFileAtomic(file, "new"); }), "Cannot save " + pathToUtf8(file));
    // The system calls it access denied; the failure says what it is.
    try {
        writeFileAtomic(file, "new");
        ADD_FAILURE() << "saved over a held file";
    } catch (const FileSaveError& failure) {
        EXPECT_TRUE(failure.replacing);
        EXPECT_TRUE(failure.held) << "system error " << failure.systemError;
    }
    held.reset();
    EXPECT_EQ(readFileLimited(file, 100), "old");
    EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));  // no copy of a failed save stays behind
}

TEST(WriteFileAtomic, UnwritableTemporaryNamesTheTarget) {
    fs::path file = test::testTmpDir() / "no-such-folder" / "settings.json";
    EXPECT_EQ(errorOf([&] { writeFileAtomic(file, "x"); }), "Cannot write " + pathToUtf8(file));
}

TEST(WriteFileAtomic, AFolderInPlaceOfTheTargetIsNotCalledHeld) {
    fs::path file = test::testTmpDir() / "folder-target";
    fs::create_directories(file);
    try {
        writeFileAtomic(file, "x");
        ADD_FAILURE() << "saved over a folder";
    } catch (const FileSaveError& failure) {
        EXPECT_TRUE(failure.replacing);
        EXPECT_FALSE(failure.held);
    }
    EXPECT_TRUE(fs::is_directory(file));
}

// Files only this program writes are replaced in one move: a reader never finds the path empty.
TEST(WriteFileAtomic, ThePathAlwaysHoldsAWholeFile) {
    const fs::path file = test::testTmpDir() / "native-ui.json";
    writeRaw(file, "old");
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread reader([&] {
        while (!done) {
            if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) ++missing;
        }
    });
    for (int i = 0; i < 200; ++i) writeFileAtomic(file, "save " + std::to_string(i));
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(readFileLimited(file, 100), "save 199");
    EXPECT_FALSE(fs::exists(replacedCopyPath(file)));
}

// The checked save, with what another program or a crash does between its two moves.
struct CheckedFolder {
    explicit CheckedFolder(const std::string& name) : folder(test::testTmpDir() / ("checked-" + name)) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeRaw(file(), "old");
    }
    fs::path file() const { return folder / "settings.json"; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Each name with its file's bytes, or "/" for a folder.
    std::vector<std::string> contents() const {
        std::vector<std::string> found;
        for (const std::string& name : names()) {
            std::string entry = name;
            if (fs::is_directory(folder / name)) {
                entry += '/';
            } else {
                entry += ' ';
                entry += readFileLimited(folder / name, 100);
            }
            found.push_back(std::move(entry));
        }
        return found;
    }
    fs::path folder;
};

// A program that creates the file in the moment the previous one is aside keeps it: the move in
// never replaces, and the next round's check reads what it wrote.
TEST(WriteFileChecked, AFileCreatedBetweenTheMovesWins) {
    CheckedFolder at("created");
    CheckedSave save;
    save.check = [&] {
        if (readFileLimited(at.file(), 100) != "old") throw std::runtime_error("changed outside");
    };
    bool created = false;
    save.betweenMoves = [&] {
        if (!created) writeRaw(at.file(), "theirs");
        created = true;
    };
    EXPECT_EQ(errorOf([&] { writeFileChecked(at.file(), "ours", save); }), "changed outside");
    EXPECT_EQ(readFileLimited(at.file(), 100), "theirs");
    EXPECT_EQ(at.names(), std::vector<std::string>{"settings.json"});
}

// A name that stays taken while opening it says it is missing (as a dangling link does) ends the
// save instead of holding the worker.
TEST(WriteFileChecked, ANameThatStaysTakenEndsTheSave) {
    CheckedFolder at("taken");
    CheckedSave save;
    save.patience = std::chrono::milliseconds(300);
    int rounds = 0;
    save.betweenMoves = [&] {
        ++rounds;
        writeRaw(at.file(), "newcomer " + std::to_string(rounds));
        if (rounds > 50) throw std::runtime_error("still going round");
    };
    try {
        writeFileChecked(at.file(), "ours", save);
        ADD_FAILURE() << "saved over a taken name";
    } catch (const FileSaveError& failure) {
        EXPECT_EQ(std::string(failure.what()), "Cannot save " + pathToUtf8(at.file()));
        EXPECT_FALSE(failure.held);
    }
    EXPECT_LE(rounds, 2);
    EXPECT_FALSE(fs::exists(temporaryCopyPath(at.file())));
}

// A crash or power cut between the moves leaves the previous file aside and the new one whole: the
// next read puts the previous one back. Nothing else puts a .replaced copy back.
TEST(WriteFileChecked, OnlyASaveEndedBetweenItsMovesIsPutBack) {
    CheckedFolder at("crash");
    const fs::path disk = at.folder.parent_path() / "checked-crash-disk";
    CheckedSave save;
    save.betweenMoves = [&] {
        // The disk as the crash leaves it (read sharing all, as the save holds the previous file).
        fs::remove_all(disk);
        fs::create_directories(disk);
        for (const auto& entry : fs::directory_iterator(at.folder))
            writeRaw(disk / entry.path().filename(), readFileLimited(entry.path(), 100));
    };
    writeFileChecked(at.file(), "new", save);
    EXPECT_EQ(at.names(), std::vector<std::string>{"settings.json"});
    const fs::path crashed = disk / "settings.json";
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_EQ(readFileLimited(replacedCopyPath(crashed), 100), "old");
    EXPECT_EQ(readFileLimited(temporaryCopyPath(crashed), 100), "new");
    EXPECT_FALSE(restoreInterruptedSave(at.file())) << "a file at the path stays";
    EXPECT_TRUE(restoreInterruptedSave(crashed));
    EXPECT_EQ(readFileLimited(crashed, 100), "old");

    // A .replaced copy without the new file beside it is older than the last save: it stays aside.
    fs::remove(crashed);
    fs::remove(temporaryCopyPath(crashed));
    writeRaw(replacedCopyPath(crashed), "older");
    EXPECT_FALSE(restoreInterruptedSave(crashed));
    EXPECT_FALSE(fs::exists(crashed));
}

// Only another program's handle is waited out; a refusal that lasts (access denied, of the open
// or of the move aside too) fails at once and leaves the file and the folder as they were.
TEST(WriteFileChecked, ALastingRefusalFailsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> refuse;
        int checks;  // none when refused before the move aside, one when the move itself is
    };
    const Case cases[] = {
        // Opened, then refused: a replace would leave the read-only file behind.
        {"read-only", [](const fs::path& file) { SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY); }, 0},
        // The open for the swap: a folder does not open as a file.
        {"folder-at-file",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         0},
        // The move aside: a folder at the copy's name is not replaced.
        {"folder-at-copy", [](const fs::path& file) { fs::create_directory(replacedCopyPath(file)); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedFolder at(c.name);
        c.refuse(at.file());
        const std::vector<std::string> before = at.contents();
        int checks = 0;
        CheckedSave save;
        save.check = [&] { ++checks; };
        save.patience = std::chrono::milliseconds(3000);
        const auto began = std::chrono::steady_clock::now();
        try {
            writeFileChecked(at.file(), "new", save);
            ADD_FAILURE() << "saved";
        } catch (const FileSaveError& failure) {
            EXPECT_EQ(failure.systemError, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
            EXPECT_FALSE(failure.held);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(at.contents(), before);
        SetFileAttributesW(at.file().c_str(), FILE_ATTRIBUTE_NORMAL);  // removable by the next run
    }

    // A reader that does not share deletion is waited for, up to the patience.
    CheckedFolder at("held");
    CheckedSave save;
    UniqueHandle reader(CreateFileW(at.file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.valid());
    save.patience = std::chrono::milliseconds(300);
    const auto waited = std::chrono::steady_clock::now();
    try {
        writeFileChecked(at.file(), "new", save);
        ADD_FAILURE() << "saved over a held file";
    } catch (const FileSaveError& failure) {
        EXPECT_TRUE(failure.held);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(250));
    reader.reset();
    writeFileChecked(at.file(), "new", save);
    EXPECT_EQ(readFileLimited(at.file(), 100), "new");
    EXPECT_EQ(at.names(), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace ombrix
