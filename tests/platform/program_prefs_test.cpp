// Ombrix.exe started on a hostile native-ui.json: the window still shows, inside the screen, and
// the file is replaced by a sound one by the time the program has ended. And a window fitted to a
// dense screen keeps the size the user chose for the next start.
#include "common/files.h"
#include "common/json_limits.h"
#include "tests/platform/program_run.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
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

// The file as the program writes it: an object with the view state and the window geometry.
std::optional<Json> soundPrefs(const fs::path& file) {
    try {
        Json document = parseJsonBounded(readFileLimited(file, 1 << 20), "too deep", 16);
        if (!document.is_object() || !document.contains("ui") || !document["ui"].is_object()) return std::nullopt;
        if (!document.contains("window") || !document["window"].is_object()) return std::nullopt;
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A fresh data folder where closing the window ends the program and no update question or check
// comes up; returns the path of its native-ui.json.
fs::path freshDataFolder() {
    const fs::path data = test::testTmpDir() / "data";
    fs::remove_all(data);
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"settings": {"minimizeToTray": false, "updateAsked": true, "updateCheck": false}})";
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", data.c_str());
    return data / "native-ui.json";
}

struct ProgramWindowRun {
    RECT rect{};
    std::optional<Json> written;  // native-ui.json after the run
};

// Starts the program, notes its window's rectangle once the preferences were first written, closes it.
void runUntilClosed(const fs::path& prefs, ProgramWindowRun& result) {
    test::ProgramRun run(test::testBinaryDir() / L"test-install" / L"Ombrix.exe", L"");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    EXPECT_TRUE(test::pollUntil([&] { return IsWindowVisible(window) != FALSE; }, 10s));
    // The preferences are written within a second of the first snapshot.
    EXPECT_TRUE(test::pollUntil([&] { return soundPrefs(prefs).has_value(); }, 30s)) << "not written while running";
    GetWindowRect(window, &result.rect);
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(run.waitExit(30s, code)) << "still running 30 s after WM_CLOSE";
    EXPECT_EQ(code, 0u);
    result.written = soundPrefs(prefs);
}

// The system DPI that programs started from now on see; the old value comes back at the end.
class SystemDpi {
public:
    explicit SystemDpi(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                        nullptr);
        DWORD size = sizeof old_;
        hadOld_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
                  ERROR_SUCCESS;
        set(dpi);
    }
    ~SystemDpi() {
        if (hadOld_)
            set(old_);
        else
            RegDeleteValueW(key_, L"LogPixels");
        RegCloseKey(key_);
    }
    SystemDpi(const SystemDpi&) = delete;
    SystemDpi& operator=(const SystemDpi&) = delete;
    void set(DWORD dpi) {
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }

private:
    HKEY key_ = nullptr;
    DWORD old_ = 96;
    bool hadOld_ = false;
};

TEST(ProgramPrefs, AWindowFittedToADenseScreenKeepsItsSizeForTheNextStart) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // 1120 x 760 units at 144 DPI are 1680 x 1140 pixels: more than this screen holds.
    if (work.right - work.left >= 1680 && work.bottom - work.top >= 1140) GTEST_SKIP() << "the screen is too large";
    const fs::path prefs = freshDataFolder();
    SystemDpi dpi(144);
    ProgramWindowRun dense;
    runUntilClosed(prefs, dense);
    ASSERT_EQ(dense.rect.right - dense.rect.left, std::min<long>(1680, work.right - work.left)) << "not started at 144 DPI";
    ASSERT_TRUE(dense.written.has_value());
    EXPECT_EQ((*dense.written)["window"].value("width", 0), 1120);
    EXPECT_EQ((*dense.written)["window"].value("height", 0), 760);

    dpi.set(96);
    ProgramWindowRun normal;
    runUntilClosed(prefs, normal);
    EXPECT_EQ(normal.rect.right - normal.rect.left, 1120);
    EXPECT_EQ(normal.rect.bottom - normal.rect.top, 760);
}

TEST(ProgramPrefs, AHostileFileNeitherStopsTheStartNorSurvivesTheRun) {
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
        const fs::path prefs = freshDataFolder();
        std::ofstream(prefs, std::ios::binary) << c.text;
        ProgramWindowRun run;
        runUntilClosed(prefs, run);
        EXPECT_GE(run.rect.left, work.left);
        EXPECT_GE(run.rect.top, work.top);
        EXPECT_LE(run.rect.right, work.right);
        EXPECT_LE(run.rect.bottom, work.bottom);
        EXPECT_GE(run.rect.right - run.rect.left, 780);
        ASSERT_TRUE(run.written.has_value()) << "native-ui.json was not replaced by a sound file";
        const Json& geometry = (*run.written)["window"];
        EXPECT_GE(geometry.value("width", 0), 780);
        EXPECT_LE(geometry.value("width", 0), 2400);
        EXPECT_GE(geometry.value("height", 0), 650);
        EXPECT_LE(geometry.value("height", 0), 1800);
    }
}

}  // namespace
}  // namespace ombrix
