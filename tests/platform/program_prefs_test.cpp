// Ombrix.exe started on a hostile native-ui.json: the window still shows, inside the screen, and
// the file is replaced by a sound one by the time the program has ended.
#include "common/json_limits.h"
#include "tests/platform/program_run.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string nestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nestedObjects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    text += "0";
    return text + std::string(levels, '}');
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file as the program writes it: an object with the view state and the window geometry.
std::optional<Json> soundPrefs(const fs::path& file) {
    try {
        Json document = parseJsonBounded(fileText(file), "too deep", 16);
        if (!document.is_object() || !document.contains("ui") || !document["ui"].is_object()) return std::nullopt;
        if (!document.contains("window") || !document["window"].is_object()) return std::nullopt;
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST(ProgramPrefs, AHostileFileNeitherStopsTheStartNorSurvivesTheRun) {
    const fs::path exe = test::testBinaryDir() / L"test-install" / L"Ombrix.exe";
    ASSERT_TRUE(fs::exists(exe));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"25,000 levels at the top", "{\"x\":" + nestedArrays(25000) + "}"},
        {"25,000 levels under window", "{\"window\":{\"width\":900,\"x\":" + nestedArrays(25000) + "}}"},
        {"25,000 levels as the view state", "{\"ui\":" + nestedArrays(25000) + "}"},
        {"400,000 levels", "{\"x\":" + nestedArrays(400000) + "}"},
        {"objects 20,000 levels deep", "{\"ui\":" + nestedObjects(20000) + "}"},
        {"unterminated 300,000 levels", "{\"window\":" + std::string(300000, '[')},
        {"geometry beyond any screen",
         R"({"window":{"width":1e308,"height":-1e308,"x":-1e308,"y":1e308,"maximized":false},"ui":{"page":1e308}})"},
    };
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = test::testTmpDir() / "data";
        fs::remove_all(data);
        fs::create_directories(data);
        // Closing the window ends the program; no update question or check comes up.
        std::ofstream(data / "settings.json")
            << R"({"settings": {"minimizeToTray": false, "updateAsked": true, "updateCheck": false}})";
        const fs::path prefs = data / "native-ui.json";
        std::ofstream(prefs, std::ios::binary) << c.text;
        SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", data.c_str());

        test::ProgramRun run(exe, L"");
        const HWND window = run.waitWindow(30s);
        ASSERT_NE(window, nullptr) << "no main window within 30 s";
        EXPECT_TRUE(test::pollUntil([&] { return IsWindowVisible(window) != FALSE; }, 10s));
        RECT r{};
        GetWindowRect(window, &r);
        EXPECT_GE(r.left, work.left);
        EXPECT_GE(r.top, work.top);
        EXPECT_LE(r.right, work.right);
        EXPECT_LE(r.bottom, work.bottom);
        EXPECT_GE(r.right - r.left, 780);
        // The preferences are written within a second of the first snapshot.
        EXPECT_TRUE(test::pollUntil([&] { return soundPrefs(prefs).has_value(); }, 30s)) << "not rewritten while running";

        PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD code = 1;
        ASSERT_TRUE(run.waitExit(30s, code)) << "still running 30 s after WM_CLOSE";
        EXPECT_EQ(code, 0u);
        const std::optional<Json> written = soundPrefs(prefs);
        ASSERT_TRUE(written.has_value()) << "native-ui.json was not replaced by a sound file";
        const Json& geometry = (*written)["window"];
        EXPECT_GE(geometry.value("width", 0), 780);
        EXPECT_LE(geometry.value("width", 0), 2400);
        EXPECT_GE(geometry.value("height", 0), 650);
        EXPECT_LE(geometry.value("height", 0), 1800);
    }
}

}  // namespace
}  // namespace ombrix
