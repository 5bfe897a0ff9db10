// Ombrix.exe of the test install starts, shows its main window and ends cleanly when the window is
// closed, also when the close comes before the engine's first snapshot.
#include "tests/platform/program_run.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ombrix {
namespace {

using namespace std::chrono_literals;

TEST(ProgramWindow, StartsShowsItsWindowAndCloses) {
    const std::filesystem::path exe = test::testBinaryDir() / L"test-install" / L"Ombrix.exe";
    ASSERT_TRUE(std::filesystem::exists(exe));
    // A data folder of its own, where closing the window ends the program (instead of hiding it
    // in the notification area) and no update question or check comes up.
    const std::filesystem::path data = test::testTmpDir() / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"settings": {"minimizeToTray": false, "updateAsked": true, "updateCheck": false}})";
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", data.c_str());

    test::ProgramRun run(exe, L"");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    EXPECT_EQ(test::windowText(window).rfind(L"Ombrix", 0), 0u);

    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(run.waitExit(30s, code)) << "still running 30 s after WM_CLOSE";
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace ombrix
