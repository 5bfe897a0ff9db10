// Ombrix.exe starts, shows its main window and ends cleanly when the window is closed.
#include "common/folders.h"
#include "common/win_handle.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ombrix {
namespace {

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK findMainWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64]{};
    GetClassNameW(window, className, 64);
    if (owner == search->processId && std::wstring(className) == L"Ombrix.MainWindow") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

TEST(ProgramWindow, StartsShowsItsWindowAndCloses) {
    std::filesystem::path exe = std::filesystem::path(exeFolder()) / L"Ombrix.exe";
    ASSERT_TRUE(std::filesystem::exists(exe));
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    // A data folder of its own, where closing the window ends the program (instead of hiding it
    // in the notification area) and no update question or check comes up.
    const std::filesystem::path data = test::testTmpDir() / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"settings": {"minimizeToTray": false, "updateAsked": true, "updateCheck": false}})";
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", data.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    UniqueHandle process(info.hProcess), thread(info.hThread);

    WindowSearch search{info.dwProcessId, nullptr};
    for (int i = 0; i < 300 && !search.found; ++i) {
        if (WaitForSingleObject(process.get(), 100) != WAIT_TIMEOUT) break;
        EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&search));
    }
    ASSERT_NE(search.found, nullptr) << "no main window within 30 s";
    wchar_t title[64]{};
    GetWindowTextW(search.found, title, 64);
    EXPECT_EQ(std::wstring(title).rfind(L"Ombrix", 0), 0u);

    PostMessageW(search.found, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace ombrix
