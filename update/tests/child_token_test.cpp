// Children of an elevated Ombrix run with the user's ordinary rights: the token itself, and a
// child started through the engine's launcher reporting its own token.
#include "common/child_token.h"
#include "common/elevation.h"
#include "engine/managed_process.h"
#include "update/tests/update_test_support.h"

#include "common/folders.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

}  // namespace
}  // namespace ombrix::update
