// Children of an elevated Ombrix run with the user's ordinary rights: the token itself, and a
// child started through the engine's launcher reporting its own token.
#include "common/child_token.h"
#include "common/elevation.h"
#include "engine/managed_process.h"
#include "update/installer.h"
#include "update/tests/update_test_support.h"

#include "common/folders.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <thread>
#include <vector>

namespace ombrix::update {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(size > 0 && GetTokenInformation(token, kind, buffer.data(), size, &size));
    return buffer;
}

// Wine keeps a token's integrity level and privileges whatever is asked; it does turn the
// Administrators group into a deny-only one, and starts the child with the token.
using test::underWine;

// Started by the launcher (so inside its job, which forbids breaking away) with this switch, the
// program starts the installer named after it and ends with 0, or with the Windows error.
const bool installerProbe = [] {
    const wchar_t* line = GetCommandLineW();
    const wchar_t* found = wcsstr(line, L"--start-installer=");
    if (!found) return false;
    std::wstring installer = found + wcslen(L"--start-installer=");
    if (!installer.empty() && installer.back() == L'"') installer.pop_back();
    std::uint32_t error = 0;
    bool started = startInstaller(installer, installer + L".log", error);
    ExitProcess(started ? 0 : (error ? error : 1));
}();

TEST(ChildToken, ElevatedProcessHandsOutOrdinaryRights) {
    UniqueHandle token = childProcessToken();
    if (!isElevated()) {
        EXPECT_FALSE(token) << "an ordinary process passes its own token on";
        return;
    }
    ASSERT_TRUE(token);  // Wine: every process is elevated, so this branch runs there

    auto label = information(token.get(), TokenIntegrityLevel);
    PSID level = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    DWORD integrity = *GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1);
    std::printf("child token integrity level: %lu\n", static_cast<unsigned long>(integrity));
    if (!underWine()) {
        EXPECT_EQ(integrity, static_cast<DWORD>(SECURITY_MANDATORY_MEDIUM_RID));
    }

    unsigned char adminsBuffer[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof adminsBuffer;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuffer, &adminsSize));
    auto groups = information(token.get(), TokenGroups);
    auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
    bool sawAdmins = false;
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        if (!EqualSid(list->Groups[i].Sid, adminsBuffer)) continue;
        sawAdmins = true;
        EXPECT_TRUE(list->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
        EXPECT_FALSE(list->Groups[i].Attributes & SE_GROUP_ENABLED);
    }
    EXPECT_TRUE(sawAdmins);

    auto privileges = information(token.get(), TokenPrivileges);
    DWORD count = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.data())->PrivilegeCount;
    std::printf("child token privileges: %lu\n", static_cast<unsigned long>(count));
    if (!underWine()) {
        EXPECT_LE(count, 1u);
    }

    // The owner is the user on Windows; Wine cannot change a token's owner.
    auto user = information(token.get(), TokenUser);
    auto owner = information(token.get(), TokenOwner);
    if (!underWine()) {
        EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                             reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner));
    }
}

TEST(ChildToken, LaunchedChildReportsItsRights) {
    fs::path stub = ombrix::test::testTmpDir() / "token_report.exe";
    fs::copy_file(fs::path(exeFolder()) / "update_stub_installer.exe", stub, fs::copy_options::overwrite_existing);
    ManagedProcess child;
    child.launch(stub.wstring(), {}, stub.parent_path());
    std::string output;
    for (int i = 0; i < 500 && child.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drainOutput(child, output, 1 << 20);
    EXPECT_EQ(child.exitCode(), 0u);
    std::printf("child token: %s", output.c_str());
    if (isElevated()) {
        EXPECT_NE(output.find("admins=denyonly"), std::string::npos) << output;
        if (!underWine()) {
            EXPECT_NE(output.find("integrity=8192"), std::string::npos) << output;
        }
    }
}

// Wine, like Windows, refuses the breakaway there (error 5), so the second start runs.
TEST(InstallerStart, StartsFromInsideAJobThatForbidsBreakaway) {
    fs::path stub = ombrix::test::testTmpDir() / "job-setup.exe";
    fs::copy_file(fs::path(exeFolder()) / "update_stub_installer.exe", stub, fs::copy_options::overwrite_existing);
    fs::path self = fs::path(exeFolder()) / "update_child_token_tests.exe";
    ManagedProcess child;
    child.launch(self.wstring(), {L"--start-installer=" + stub.wstring()}, stub.parent_path());
    for (int i = 0; i < 1000 && child.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(child.exitCode(), 0u);
    fs::path record = stub;
    record += ".cmdline.txt";
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(record)) << "the installer did not run";
}

}  // namespace
}  // namespace ombrix::update
