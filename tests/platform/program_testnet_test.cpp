// The whole program as a user runs it, on the private Tor network: Ombrix.exe from an install of
// its own with the tor.exe and curl.exe stand-ins and a data folder of its own. Three starts cover
// connecting, the hand-over of a second start, closing to the tray, "Stop Tor and exit", "--tray"
// and closing with close-to-tray off; a fourth connects through the user's bridge once another
// program lets go of settings.json. Every process they lead to must be gone at the end.
#include "tests/platform/program_run.h"

#include "app/app.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/linux_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::wstring kTipPrefix = L"Ombrix 2.1.11 - ";
const std::wstring kStoppingTitle = L"Ombrix - Stopping Tor...";

// The tooltip of the program's tray icon, empty while it has none.
std::wstring trayTip() {
    const std::vector<std::wstring> tips = test::trayTips(kTipPrefix);
    return tips.empty() ? std::wstring() : tips.front();
}

// Windows processes whose program lies in the folder.
std::vector<std::wstring> windowsProcessesIn(const fs::path& folder) {
    std::vector<std::wstring> found;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        wchar_t image[MAX_PATH]{};
        DWORD size = MAX_PATH;
        if (!process || !QueryFullProcessImageNameW(process.get(), 0, image, &size)) continue;
        if (_wcsnicmp(image, folder.c_str(), folder.native().size()) == 0) found.emplace_back(image);
    }
    return found;
}

Json readJsonFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// Watches the window title while the program stops: true when "Ombrix - Stopping Tor..." was seen
// before the process ended; code is then its exit code.
bool stopsWithTitle(const test::ProgramRun& run, HWND window, DWORD& code, bool& titleSeen) {
    titleSeen = false;
    test::pollUntil([&] {
        titleSeen = titleSeen || test::windowText(window) == kStoppingTitle;
        return !run.running();
    }, 30s);
    return run.waitExit(0ms, code);
}

class ProgramOnTestnet : public ::testing::Test {
protected:
    void SetUp() override {
        // The install with the network's GeoIP, a data folder (OMBRIX_DATA_DIR, inherited by the
        // program) and free ports for Tor, from the engine's testnet support.
        net = std::make_unique<test::TestnetEngine>(
            std::string("program-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        exe = net->install.folder / L"Ombrix.exe";
        fs::copy_file(test::testBinaryDir() / L"test-install" / L"Ombrix.exe", exe, fs::copy_options::overwrite_existing);
        writeFileAtomic(net->data / L"settings.json",
                        Json{{"settings",
                              {{"socksPort", net->socksPort}, {"controlPort", net->controlPort}, {"updateAsked", true},
                               {"updateCheck", false}, {"minimizeToTray", true}}}}
                            .dump());
    }

    void TearDown() override {
        if (!net) return;
        EXPECT_TRUE(windowsProcessesIn(net->install.folder).empty()) << "a Windows process of the install is left";
        EXPECT_TRUE(test::waitUntilNoLinuxProcessWith(net->install.unixFolder, 10s).has_value()) << "a Linux process is left";
    }

    void setCloseToTray(bool on) {
        Json document = readJsonFile(net->data / L"settings.json");
        document["settings"]["minimizeToTray"] = on;
        writeFileAtomic(net->data / L"settings.json", document.dump());
    }

    std::unique_ptr<test::TestnetEngine> net;
    fs::path exe;
};

TEST_F(ProgramOnTestnet, ConnectsHandsOverClosesToTheTrayAndStopsTorOnExit) {
    writeFileAtomic(net->data / L"native-ui.json", R"({"window": {"x": 60, "y": 40, "width": 900, "height": 700}})");
    {
        test::ProgramRun run(exe, L"--connect");
        const HWND window = run.waitWindow(30s);
        ASSERT_NE(window, nullptr) << "no main window within 30 s";
        ASSERT_TRUE(test::pollUntil([&] { return IsWindowVisible(window) != FALSE; }, 10s));
        RECT rect{};
        GetWindowRect(window, &rect);
        EXPECT_EQ(rect.left, 60);
        EXPECT_EQ(rect.top, 40);
        EXPECT_EQ(rect.right - rect.left, MulDiv(900, GetDpiForWindow(window), 96));
        EXPECT_EQ(rect.bottom - rect.top, MulDiv(700, GetDpiForWindow(window), 96));

        // "Connected" in the tray once Tor is ready and its exit verified.
        ASSERT_TRUE(test::pollUntil([] { return trayTip() == kTipPrefix + L"Connected"; }, 120s))
            << "tray tooltip: " << toUtf8(trayTip());
        const auto [curlCode, answer] = net->curlExitCheck(net->socksPort);
        EXPECT_EQ(curlCode, 0u) << answer;
        EXPECT_NE(answer.find("\"IsTor\": true"), std::string::npos) << answer;
        EXPECT_FALSE(test::linuxProcessesWith(net->install.unixFolder).empty()) << "Tor runs from the install";
        Sleep(300);  // the banner repaints after the snapshot that the tray followed
        test::saveWindowPicture(window, "program_connected");

        // A second start hands over to this one and ends.
        {
            test::ProgramRun second(exe, L"");
            DWORD code = 1;
            ASSERT_TRUE(second.waitExit(30s, code));
            EXPECT_EQ(code, 0u);
        }
        EXPECT_TRUE(run.running());
        EXPECT_TRUE(IsWindowVisible(window));

        // Closing with close-to-tray on only hides the window.
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(test::pollUntil([&] { return !IsWindowVisible(window); }, 5s));
        Sleep(300);
        EXPECT_TRUE(run.running());
        EXPECT_EQ(trayTip(), kTipPrefix + L"Connected");

        // "Stop Tor and exit" from the tray menu: right click, then the last item by keyboard.
        PostMessageW(window, kTrayMessage, 1, WM_RBUTTONUP);
        ASSERT_TRUE(test::pollUntil([&] {
            HWND menu = FindWindowW(L"#32768", nullptr);
            return menu && IsWindowVisible(menu);
        }, 5s)) << "no tray menu";
        PostMessageW(window, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(window, WM_CHAR, L'\r', 0);
        DWORD code = 1;
        bool titleSeen = false;
        ASSERT_TRUE(stopsWithTitle(run, window, code, titleSeen)) << "still running 30 s after \"Stop Tor and exit\"";
        EXPECT_EQ(code, 0u);
        EXPECT_TRUE(titleSeen) << "no \"Ombrix - Stopping Tor...\" while Tor stopped";
        EXPECT_TRUE(trayTip().empty()) << "the tray icon goes with the program";
    }

    // "--tray" starts hidden with the tray icon; closing with close-to-tray off stops Tor and exits.
    setCloseToTray(false);
    test::ProgramRun run(exe, L"--tray --connect");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::pollUntil([] { return !trayTip().empty() && trayTip() != kTipPrefix + L"Stopped"; }, 30s))
        << "tray tooltip: " << toUtf8(trayTip());
    EXPECT_FALSE(IsWindowVisible(window));
    // The tooltip says "Starting" while the configuration is tested, before tor.exe runs.
    EXPECT_TRUE(test::pollUntil([&] { return !test::linuxProcessesWith(net->install.unixFolder).empty(); }, 30s))
        << "Tor runs from the install";
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    bool titleSeen = false;
    ASSERT_TRUE(stopsWithTitle(run, window, code, titleSeen)) << "still running 30 s after the close";
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(titleSeen);
}

// A user who needs bridges starts Ombrix with "--connect" while another program holds settings.json:
// the program says that Tor waits, runs no Tor, and connects through the user's bridge on the
// user's ports once the file is let go.
TEST_F(ProgramOnTestnet, ConnectWaitsForHeldSettingsAndThenUsesTheUsersBridge) {
    const std::string bridge = test::testnetValue("BRIDGE");
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    const fs::path file = net->data / L"settings.json";
    Json document = readJsonFile(file);
    document["settings"]["minimizeToTray"] = false;
    document["bridges"] = {{"enabled", true}, {"type", "obfs4"}, {"lines", bridge + "\n"}};
    writeFileAtomic(file, document.dump());
    UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    test::ProgramRun run(exe, L"--connect");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    ASSERT_TRUE(test::pollUntil([] { return trayTip() == kTipPrefix + L"Waiting for settings"; }, 60s))
        << "tray tooltip: " << toUtf8(trayTip());
    // Held on for a while: it keeps waiting, and no Tor runs.
    const auto until = std::chrono::steady_clock::now() + 4s;
    test::pollUntil([&] {
        EXPECT_EQ(trayTip(), kTipPrefix + L"Waiting for settings");
        EXPECT_TRUE(test::linuxProcessesWith(net->install.unixFolder).empty()) << "a Tor runs while the file is held";
        return std::chrono::steady_clock::now() >= until;
    }, 10s);
    EXPECT_FALSE(fs::exists(net->data / L"torrc"));
    test::saveWindowPicture(window, "program_waiting_for_settings");

    held.reset();
    ASSERT_TRUE(test::pollUntil([] { return trayTip() == kTipPrefix + L"Connected"; }, 150s))
        << "tray tooltip: " << toUtf8(trayTip());
    std::ifstream torrcFile(net->data / L"torrc");
    std::stringstream torrc;
    torrc << torrcFile.rdbuf();
    EXPECT_NE(torrc.str().find("\nUseBridges 1\n"), std::string::npos) << torrc.str();
    EXPECT_NE(torrc.str().find("\nBridge " + bridge + "\n"), std::string::npos) << torrc.str();
    const auto [curlCode, answer] = net->curlExitCheck(net->socksPort);
    EXPECT_EQ(curlCode, 0u) << answer;
    test::saveWindowPicture(window, "program_connected_after_the_wait");

    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    bool titleSeen = false;
    ASSERT_TRUE(stopsWithTitle(run, window, code, titleSeen)) << "still running 30 s after the close";
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace ombrix
