/*
 * Checks the install-location rule on plain path strings, then with a real program run from two
 * folders, and compares isElevated with the system's answer. The probe program reports through its
 * exit code, which runProbe hands back. The second test needs the right to create a folder below
 * Program Files.
 */
#include "common/elevation.h"

#include "common/folders.h"
#include "common/win_handle.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

TEST(InstalledCopy, RuleOnPaths) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* programFiles;
        bool installed;
    };
    // The "(x86)" row begins with the same text as Program Files, so a bare prefix comparison
    // would get it wrong.
    const Case cases[] = {
        {L"C:\\Program Files\\Ombrix\\", L"C:\\Program Files", true},
        {L"c:\\program files\\ombrix\\", L"C:\\Program Files\\", true},
        {L"C:\\Program Files\\", L"C:\\Program Files", false},  // directly in it
        {L"C:\\Program Files (x86)\\Ombrix\\", L"C:\\Program Files", false},
        {L"D:\\Tools\\Ombrix\\", L"C:\\Program Files", false},
        {L"C:\\Program Files\\Ombrix\\", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update::isBelowProgramFiles(c.folder, c.programFiles), c.installed) << c.folder;
}

DWORD runProbe(const fs::path& exe) {
    // CreateProcessW may write into its command line, hence a mutable string; the quotes keep a
    // path with spaces in one piece.
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // 99 and 98 differ from the expected 0 and 1, so a failed start or an unread exit code cannot
    // pass as an answer. A probe still running after 30 seconds yields STILL_ACTIVE, 259, which
    // fails as well.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 99;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 30000);
    DWORD code = 98;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

TEST(InstalledCopy, ProgramBelowProgramFilesCounts) {
    fs::path probe = fs::path(exeFolder()) / L"installed_copy_probe.exe";
    ASSERT_TRUE(fs::exists(probe));
    EXPECT_EQ(runProbe(probe), 0u) << "a copy in the build folder is not installed";

    PWSTR known = nullptr;
    ASSERT_HRESULT_SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &known));
    fs::path installedDir = fs::path(known) / L"Ombrix Probe";
    CoTaskMemFree(known);
    fs::create_directories(installedDir);
    // Overwriting lets the test run again after a copy was left behind.
    fs::copy_file(probe, installedDir / L"probe.exe", fs::copy_options::overwrite_existing);
    EXPECT_EQ(runProbe(installedDir / L"probe.exe"), 1u);
    fs::remove_all(installedDir);
}

// Wine's ntdll exports this function; the one in Windows does not.
bool runsUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(Elevation, MatchesTheSystemsAnswer) {
    if (runsUnderWine()) {
        // Wine gives every process an elevated token.
        EXPECT_TRUE(update::isElevated());
    } else {
        // The shell's own test of an elevated administrator token.
        EXPECT_EQ(update::isElevated(), IsUserAnAdmin() != FALSE);
    }
}

}  // namespace
}  // namespace ombrix
