/*
 * Checks the three folder lookups: the parent of a path by text alone, the folder of the running
 * program, and the data folder taken from OMBRIX_DATA_DIR or, without it, from local app data. The
 * data folder tests change the environment and the current folder, which belong to the whole
 * process, so their fixture saves both before each test and puts them back afterwards.
 */
#include "common/folders.h"

#include "tests/support/test_env.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

TEST(Folders, ParentFolderOfProgramPath) {
    // A root keeps its backslash, since "C:" alone would mean the current folder on that drive.
    // Doubled separators before the file name go together, and a bare file name has no parent, so
    // it gives an empty text.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Program Files\\Ombrix\\Ombrix.exe", L"C:\\Program Files\\Ombrix"},
        {L"C:\\Ombrix.exe", L"C:\\"},
        {L"C:/tools//Ombrix.exe", L"C:/tools"},
        {L"\\\\server\\share\\Ombrix.exe", L"\\\\server\\share"},
        {L"Ombrix.exe", L""},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(parentFolderOf(path), folder);
}

TEST(Folders, ExeFolderHoldsThisProgram) {
    fs::path folder = exeFolder();
    ASSERT_FALSE(folder.empty());
    // Ties the test to the program's file name: building it under another name makes this check
    // fail.
    EXPECT_TRUE(fs::exists(folder / L"common_tests.exe"));
}

// Restores the variable and the current folder whatever the test does.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Windows limits a variable to 32767 characters, so this buffer holds any value and n is
        // the length without the terminator.
        wchar_t buffer[32768];
        DWORD n = GetEnvironmentVariableW(L"OMBRIX_DATA_DIR", buffer, 32768);
        // An unset and an empty variable both give 0 here, so TearDown removes the variable in
        // either case.
        hadValue_ = n > 0;
        if (hadValue_) saved_.assign(buffer, n);
        savedCwd_ = fs::current_path();
    }
    void TearDown() override {
        // A null value deletes the variable instead of setting it to empty.
        SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", hadValue_ ? saved_.c_str() : nullptr);
        fs::current_path(savedCwd_);
    }
    bool hadValue_ = false;
    std::wstring saved_;
    fs::path savedCwd_;
};

TEST_F(DataFolderTest, VariableNamesAbsoluteFolder) {
    // The name has a space, a non-ASCII letter and a second level, so narrowing the path or
    // creating a single level would show up.
    fs::path target = test::testTmpDir() / L"data \u00e9" / L"nested";
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", target.c_str());
    EXPECT_EQ(fs::path(dataFolder()), target);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(fs::path(dataFolder()), target) << "an existing folder is not an error";
}

TEST_F(DataFolderTest, RelativeVariableIsMadeAbsolute) {
    // The current folder must be set before dataFolder runs, because the relative value is
    // resolved against it.
    fs::current_path(test::testTmpDir());
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", L"relative-data");
    fs::path folder = dataFolder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_EQ(folder, test::testTmpDir() / L"relative-data");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DataFolderTest, WithoutVariableUsesLocalAppData) {
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", nullptr);
    PWSTR known = nullptr;
    ASSERT_HRESULT_SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known));
    fs::path expected = fs::path(known) / L"Ombrix";
    // The caller owns the string from SHGetKnownFolderPath; expected already holds its own copy of
    // the text.
    CoTaskMemFree(known);
    EXPECT_EQ(fs::path(dataFolder()), expected);
    EXPECT_TRUE(fs::is_directory(expected));

    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", L"");
    EXPECT_EQ(fs::path(dataFolder()), expected) << "an empty variable counts as unset";
}

TEST_F(DataFolderTest, UncreatableFolderThrowsFilesystemError) {
    // A plain file stands where a parent folder would be needed, so creating "sub" below it has to
    // fail.
    fs::path blocker = test::testTmpDir() / L"plain-file";
    { FILE* f = _wfopen(blocker.c_str(), L"w"); ASSERT_NE(f, nullptr); fclose(f); }
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", (blocker / L"sub").c_str());
    try {
        dataFolder();
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        // The error must carry the full folder asked for, not the file that blocked it.
        EXPECT_EQ(e.path1(), blocker / L"sub") << e.what();
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace ombrix
