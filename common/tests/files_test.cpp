#include "common/files.h"

#include "common/text.h"
#include "common/win_handle.h"
#include "tests/support/test_env.h"
#include "tests/support/error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace ombrix
