// The start-up task in Wine's Task Scheduler: register, find, delete. Wine implements neither a
// task's exec path, nor Run, nor the enumeration of tasks; those cases record what Wine answers
// and what real Windows must confirm.
#include "common/com_ptr.h"
#include "update/elevated_task.h"
#include "update/tests/update_test_support.h"

#include "tests/support/error_text.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>

namespace ombrix::update {
namespace {

using ombrix::test::errorOf;

// Started again by relaunchAsAdmin, this program ends at once with the code the switch names.
const bool relaunchProbe = [] {
    const wchar_t* line = GetCommandLineW();
    const wchar_t* found = wcsstr(line, L"--relaunch-probe-exit=");
    if (found) ExitProcess(static_cast<UINT>(_wtoi(found + wcslen(L"--relaunch-probe-exit="))));
    return false;
}();

const std::wstring kProgram = L"C:\\Program Files\\R&D Tools\\Ombrix\\Ombrix.exe";

class ElevatedTask : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        sid_ = currentUserSid();
        ASSERT_EQ(sid_.rfind(L"S-1-5-", 0), 0u) << "no SID for this user";
        removeTaskOf(sid_);
    }
    void TearDown() override {
        removeTaskOf(sid_);
        CoUninitialize();
    }
    ComPtr<IRegisteredTask> find() {
        ComPtr<ITaskFolder> folder(connectTaskService());
        ComPtr<IRegisteredTask> task;
        BSTR name = SysAllocString(elevatedTaskName(sid_).c_str());
        if (FAILED(folder->GetTask(name, task.put()))) task.reset();
        SysFreeString(name);
        return task;
    }
    std::wstring sid_;
};

TEST_F(ElevatedTask, PortableCopyIsNotOffered) {
    std::wstring reason;
    EXPECT_FALSE(canOfferElevation(reason));
    const std::string portable =
        "Only the copy installed in Program Files can start as administrator. Install Ombrix with its setup.";
    EXPECT_EQ(std::string(reason.begin(), reason.end()), portable);
    EXPECT_EQ(errorOf([] { registerElevatedTask(); }), portable);
    ElevationStatus status = elevationStatus();
    EXPECT_FALSE(status.canElevate);
    EXPECT_FALSE(status.taskReady);
    EXPECT_EQ(status.reason, reason);
    EXPECT_EQ(status.elevated, isElevated());
}

TEST_F(ElevatedTask, RegisterFindAndDelete) {
    EXPECT_FALSE(find());
    registerTaskDefinition(sid_, kProgram);
    ComPtr<IRegisteredTask> task = find();
    ASSERT_TRUE(task) << "the registered task is not found by its name";
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_TRUE(SUCCEEDED(task->get_Enabled(&enabled)));
    EXPECT_EQ(enabled, VARIANT_TRUE);
    // Registering again updates the task in place.
    registerTaskDefinition(sid_, kProgram);
    EXPECT_TRUE(find());

    // Windows gives back the unescaped path, so the task is ready for this program (also in
    // another letter case); Wine answers an empty path, so it is never ready there.
    std::wstring path = taskExecPath(task.get());
    std::printf("exec path the task service reports: \"%ls\"\n", path.c_str());
    if (!path.empty()) {
        EXPECT_EQ(path, kProgram);
        EXPECT_TRUE(isTaskReady(sid_, L"c:\\program files\\r&d tools\\ombrix\\OMBRIX.EXE"));
        EXPECT_FALSE(isTaskReady(sid_, L"C:\\Program Files\\Other\\Ombrix.exe"));
    } else {
        EXPECT_FALSE(isTaskReady(sid_, kProgram));
    }
    task.reset();

    removeElevatedTask();
    EXPECT_FALSE(find());
    EXPECT_NO_THROW(removeElevatedTask());  // a missing task counts as removed
    EXPECT_FALSE(isTaskReady(sid_, kProgram));
    EXPECT_FALSE(runElevatedTask(L"--tray"));  // no task to run
}

TEST_F(ElevatedTask, WhatWineDoesNotImplement) {
    registerTaskDefinition(sid_, kProgram);
    // Wine's IRegisteredTask::Run fails: the start reports false, as for any task-service error.
    bool ran = runElevatedTask(L"--tray");
    std::printf("the task service %s the task\n", ran ? "started" : "did not start");
    if (test::underWine()) {
        EXPECT_FALSE(ran);
    }
    // Wine lists no tasks in a folder, so removing all of them finds none there; Windows deletes
    // this user's task.
    int removed = removeAllElevatedTasks();
    EXPECT_EQ(removed, test::underWine() ? 0 : 1);
    EXPECT_EQ(static_cast<bool>(find()), test::underWine());
}

// A copy of this program below Program Files is an installed copy: there the task's own rules
// apply to this very program. The copy runs the InstalledCopy tests of its own.
TEST(InstalledCopy, RegistersAndRemovesItsOwnTask) {
    if (!isInstalledCopy()) {
        wchar_t* known = nullptr;
        ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &known)));
        std::filesystem::path folder = std::filesystem::path(known) / L"Ombrix R&D Task Test";
        CoTaskMemFree(known);
        std::filesystem::create_directories(folder);
        std::filesystem::path copy = folder / L"Ombrix.exe";
        std::filesystem::copy_file(ownExePath(), copy, std::filesystem::copy_options::overwrite_existing);
        std::wstring line = L"\"" + copy.wstring() + L"\" --gtest_filter=InstalledCopy.*";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        CloseHandle(info.hThread);
        ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        std::filesystem::remove_all(folder);
        EXPECT_EQ(code, 0u) << "the installed copy's own tests failed (their output is above)";
        return;
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::wstring reason;
    bool offered = canOfferElevation(reason);
    std::printf("installed copy: elevation %s%ls\n", offered ? "offered" : "not offered: ", reason.c_str());
    if (offered) {
        registerElevatedTask();
        ElevationStatus status = elevationStatus();
        EXPECT_TRUE(status.canElevate);
        // Windows reports the task ready for this program; Wine reports no exec path, so never.
        EXPECT_EQ(status.taskReady, !test::underWine());
        EXPECT_EQ(isTaskReady(currentUserSid(), ownExePath()), !test::underWine());
        removeElevatedTask();
        EXPECT_FALSE(elevationStatus().taskReady);
    } else {
        EXPECT_EQ(reason, isElevated() ? L"This Windows account always runs with administrator rights."
                                       : L"This needs a Windows account with administrator rights.");
        EXPECT_EQ(errorOf([] { registerElevatedTask(); }), std::string(reason.begin(), reason.end()));
    }
    CoUninitialize();
}

// Wine starts the program without a prompt (it cannot decline, error 1223, which only Windows
// shows); the exit code and the wait are real.
TEST(RelaunchAsAdmin, WaitsForTheExitCode) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::uint32_t error = 99;
    EXPECT_TRUE(relaunchAsAdmin(L"--relaunch-probe-exit=0", true, error));
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(relaunchAsAdmin(L"--relaunch-probe-exit=1", true, error));
    EXPECT_EQ(error, 31u);
    EXPECT_TRUE(relaunchAsAdmin(L"--relaunch-probe-exit=1", false, error));
    EXPECT_EQ(error, 0u);
    CoUninitialize();
}

}  // namespace
}  // namespace ombrix::update
