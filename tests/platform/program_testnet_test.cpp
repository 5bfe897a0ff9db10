// The whole program as a user runs it, on the private Tor network: Ombrix.exe from an install of
// its own with the tor.exe and curl.exe stand-ins and a data folder of its own. Three starts cover
// connecting, the hand-over of a second start, closing to the tray, "Stop Tor and exit", "--tray"
// and closing with close-to-tray off; a fourth connects through the user's bridge once another
// program lets go of settings.json, and a fifth edits the Settings page while defaults are shown in
// its place. Others put the user's settings.json back under the first-run update question, keep a
// draft between runs across a hold at launch (and replace it by a newer change made on the
// defaults shown), and edit settings.json by hand while the program runs. Every process they lead
// to must be gone at the end.
#include "tests/platform/program_run.h"

#include "app/app.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/linux_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>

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

// The main window of a run once its tray icon says that Tor waits for settings.json; null, with
// the failure reported, when either does not come.
HWND windowWaitingForSettings(const test::ProgramRun& run) {
    const HWND window = run.waitWindow(30s);
    EXPECT_NE(window, nullptr) << "no main window within 30 s";
    if (!window) return nullptr;
    const bool waiting = test::pollUntil([] { return trayTip() == kTipPrefix + L"Waiting for settings"; }, 60s);
    EXPECT_TRUE(waiting) << "tray tooltip: " << toUtf8(trayTip());
    return waiting ? window : nullptr;
}

// "Stop Tor and exit" from the tray menu: right click, then the last item by keyboard. False when
// no menu opened.
bool chooseStopTorAndExit(HWND window) {
    PostMessageW(window, kTrayMessage, 1, WM_RBUTTONUP);
    const bool opened = test::pollUntil([&] {
        HWND menu = FindWindowW(L"#32768", nullptr);
        return menu && IsWindowVisible(menu);
    }, 5s);
    if (!opened) return false;
    PostMessageW(window, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(window, WM_CHAR, L'\r', 0);
    return true;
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

// Ends the run from the tray menu as a user does ("Stop Tor and exit"), with exit code 0.
void endFromTheTray(const test::ProgramRun& run, HWND window) {
    ASSERT_TRUE(chooseStopTorAndExit(window)) << "no tray menu";
    DWORD code = 1;
    bool titleSeen = false;
    ASSERT_TRUE(stopsWithTitle(run, window, code, titleSeen)) << "still running 30 s after \"Stop Tor and exit\"";
    EXPECT_EQ(code, 0u);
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

    // settings.json with the network's obfs4 bridge on and close-to-tray off, held open without
    // sharing as another program would; the bridge line and the hold.
    std::pair<std::string, UniqueHandle> holdBridgeSettings() {
        const fs::path file = net->data / L"settings.json";
        const std::string bridge = test::testnetValue("BRIDGE");
        Json document = readJsonFile(file);
        document["settings"]["minimizeToTray"] = false;
        document["bridges"] = {{"enabled", true}, {"type", "obfs4"}, {"lines", bridge + "\n"}};
        writeFileAtomic(file, document.dump());
        return {bridge, UniqueHandle(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr))};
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

        ASSERT_TRUE(chooseStopTorAndExit(window)) << "no tray menu";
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
    const fs::path file = net->data / L"settings.json";
    auto [bridge, held] = holdBridgeSettings();
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    ASSERT_TRUE(held.valid());

    test::ProgramRun run(exe, L"--connect");
    const HWND window = windowWaitingForSettings(run);
    ASSERT_NE(window, nullptr);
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

// The program's themed dialog that is open, or null.
HWND openDialogOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{pid};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            wchar_t name[64]{};
            GetClassNameW(window, name, 64);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s.pid || std::wstring(name) != L"Ombrix.ThemedDialog" || !IsWindowVisible(window)) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The text of a child control of another process (GetWindowText does not ask it).
std::wstring controlText(HWND window, int id) {
    wchar_t text[256]{};
    SendMessageW(GetDlgItem(window, id), WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return text;
}

// A user whose settings.json another program holds at launch edits the Settings page while the
// defaults are shown: the page says they are defaults, the edit never replaces the user's file,
// and once the file is read the page shows the user's values, on which an edit is saved.
constexpr int kSettingsPage = 125, kTorPathEdit = 451, kSocksEdit = 453, kControlEdit = 454, kSave = 460;
constexpr int kCopySocks = 133;  // the Overview's button that copies the SOCKS endpoint

// Once the run waits for settings.json, opens the Settings page, which shows the defaults, and
// changes its SOCKS port to 33160 there as the user would; the main window, null when it failed.
HWND editSocksOnShownDefaults(const test::ProgramRun& run) {
    const HWND window = windowWaitingForSettings(run);
    if (!window) return nullptr;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kSettingsPage, BN_CLICKED), 0);
    EXPECT_EQ(controlText(window, kSocksEdit), L"9050") << "defaults are shown";
    EXPECT_EQ(controlText(window, kControlEdit), L"9051");
    SendMessageW(GetDlgItem(window, kSocksEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"33160"));
    return window;
}

TEST_F(ProgramOnTestnet, AnEditMadeOnShownDefaultsNeverReplacesTheUsersSettings) {
    constexpr int kLightTheme = 481;
    const fs::path file = net->data / L"settings.json";
    auto [bridge, held] = holdBridgeSettings();
    ASSERT_NE(bridge.find(" cert="), std::string::npos) << "testnet.env has no obfs4 BRIDGE line: " << bridge;
    ASSERT_TRUE(held.valid());

    test::ProgramRun run(exe, L"--connect");
    const HWND window = editSocksOnShownDefaults(run);
    ASSERT_NE(window, nullptr);
    Sleep(1500);  // Wine repaints the page and its controls in steps
    test::saveWindowPicture(window, "program_settings_edited_on_defaults");

    // The other program lets go: the page drops the edit made on the defaults, says so once, and
    // shows the user's settings.
    held.reset();
    HWND notice = nullptr;
    ASSERT_TRUE(test::pollUntil([&] { return (notice = openDialogOf(run.pid())) != nullptr; }, 30s))
        << "no notice that the edit was not kept";
    Sleep(1500);
    test::saveWindowPicture(window, "program_edit_on_defaults_not_kept");
    PostMessageW(notice, WM_CLOSE, 0, 0);
    ASSERT_TRUE(test::pollUntil([&] { return openDialogOf(run.pid()) == nullptr; }, 10s));
    EXPECT_EQ(controlText(window, kSocksEdit), std::to_wstring(net->socksPort));
    EXPECT_EQ(controlText(window, kControlEdit), std::to_wstring(net->controlPort));
    Sleep(1500);
    test::saveWindowPicture(window, "program_settings_loaded_after_the_hold");

    // Save: the user's settings as shown. Then an edit on them (the light theme), saved.
    const auto savedSettings = [&] {
        try {
            return readJsonFile(file)["settings"];
        } catch (const std::exception&) {
            return Json::object();  // read while it was replaced
        }
    };
    const auto saveAndWait = [&](const std::function<bool(const Json&)>& saved) {
        // As a user can: Save is disabled while an earlier request is still being worked on (a
        // start that tests Tor's configuration holds the worker for a while on a loaded machine).
        const HWND save = GetDlgItem(window, kSave);
        EXPECT_TRUE(test::pollUntil([&] { return IsWindowEnabled(save) != FALSE; }, 60s)) << "Save stays disabled";
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(kSave, BN_CLICKED), reinterpret_cast<LPARAM>(save));
        return test::pollUntil([&] { return saved(savedSettings()); }, 20s);
    };
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(saveAndWait([&](const Json&) { return std::chrono::steady_clock::now() - asked >= 1500ms; }));
    EXPECT_TRUE(openDialogOf(run.pid()) == nullptr) << "the save of the user's settings was refused";
    EXPECT_EQ(savedSettings()["controlPort"], net->controlPort);
    // A click on "Light": the selection and its draft in one step of the window, as a user's click
    // (two messages from here could have a snapshot put the page back in between).
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(kLightTheme, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, kLightTheme)));
    EXPECT_TRUE(saveAndWait([](const Json& s) { return s.value("theme", "") == "light"; }))
        << readJsonFile(file).dump(1);
    const Json saved = savedSettings();
    EXPECT_EQ(saved["socksPort"], net->socksPort);
    EXPECT_EQ(saved["controlPort"], net->controlPort);
    EXPECT_EQ(readJsonFile(file)["bridges"]["enabled"], true);
    EXPECT_TRUE(openDialogOf(run.pid()) == nullptr) << "a save was refused";
    Sleep(1500);
    test::saveWindowPicture(window, "program_settings_edit_saved");

    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    bool titleSeen = false;
    ASSERT_TRUE(stopsWithTitle(run, window, code, titleSeen)) << "still running 30 s after the close";
    EXPECT_EQ(code, 0u);
}

// The same edit made on the defaults shown, kept as a draft when the program ends: started again
// with the file readable, the draft is not restored as if made on the user's settings, the user is
// told once, and Save keeps the user's ports.
TEST_F(ProgramOnTestnet, ADraftMadeOnShownDefaultsIsNotRestoredInTheNextRun) {
    const fs::path file = net->data / L"settings.json";
    auto [bridge, held] = holdBridgeSettings();
    ASSERT_TRUE(held.valid());
    {
        test::ProgramRun run(exe, L"--connect");
        const HWND window = editSocksOnShownDefaults(run);
        ASSERT_NE(window, nullptr);
        Sleep(1500);
        test::saveWindowPicture(window, "program_draft_on_defaults_before_exit");
        // The defaults shown keep close-to-tray on: the user ends the program from the tray menu.
        endFromTheTray(run, window);
    }
    const Json kept = readJsonFile(net->data / L"native-ui.json")["ui"];
    ASSERT_EQ(kept["settingsDirty"], true) << kept.dump(1);
    ASSERT_EQ(kept["fields"]["453"], "33160");

    held.reset();
    test::ProgramRun run(exe, L"");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    HWND notice = nullptr;
    ASSERT_TRUE(test::pollUntil([&] { return (notice = openDialogOf(run.pid())) != nullptr; }, 30s))
        << "no notice that the draft was not kept";
    Sleep(1500);
    test::saveWindowPicture(window, "program_draft_on_defaults_not_restored");
    PostMessageW(notice, WM_CLOSE, 0, 0);
    ASSERT_TRUE(test::pollUntil([&] { return openDialogOf(run.pid()) == nullptr; }, 10s));
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kSettingsPage, BN_CLICKED), 0);
    EXPECT_EQ(controlText(window, kSocksEdit), std::to_wstring(net->socksPort));
    EXPECT_EQ(controlText(window, kControlEdit), std::to_wstring(net->controlPort));
    Sleep(1500);
    test::saveWindowPicture(window, "program_settings_after_the_draft_was_dropped");

    const HWND save = GetDlgItem(window, kSave);
    EXPECT_TRUE(test::pollUntil([&] { return IsWindowEnabled(save) != FALSE; }, 60s)) << "Save stays disabled";
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(kSave, BN_CLICKED), reinterpret_cast<LPARAM>(save));
    Sleep(3000);
    EXPECT_TRUE(openDialogOf(run.pid()) == nullptr) << "the save was refused";
    const Json saved = readJsonFile(file);
    EXPECT_EQ(saved["settings"]["socksPort"], net->socksPort);
    EXPECT_EQ(saved["settings"]["controlPort"], net->controlPort);
    EXPECT_EQ(saved["bridges"]["lines"], bridge + "\n");

    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    bool titleSeen = false;
    ASSERT_TRUE(stopsWithTitle(run, window, code, titleSeen)) << "still running 30 s after the close";
    EXPECT_EQ(code, 0u);
}

// No dialog of the program opens while done() does not hold, for at most the limit; false when one
// opened (it is left open).
bool noDialogUntil(const test::ProgramRun& run, const std::function<bool()>& done, std::chrono::milliseconds limit,
                   HWND& dialog) {
    test::pollUntil([&] { return (dialog = openDialogOf(run.pid())) != nullptr || done(); }, limit);
    return dialog == nullptr;
}

// settings.json was missing at launch, so the first-run update question is asked; the user's copy,
// which holds the answer, is put back while it is open: the question closes by itself as if never
// asked, and the user's file keeps its answer.
TEST_F(ProgramOnTestnet, TheUpdateQuestionClosesWhenTheUsersSettingsComeBack) {
    const fs::path file = net->data / L"settings.json";
    const std::string users = test::readBytes(file);
    fs::remove(file);

    test::ProgramRun run(exe, L"");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    HWND question = nullptr;
    ASSERT_TRUE(test::pollUntil([&] { return (question = openDialogOf(run.pid())) != nullptr; }, 30s))
        << "no update question";
    EXPECT_EQ(test::windowText(question), L"Check for updates automatically?");
    Sleep(1500);
    test::saveWindowPicture(window, "program_update_question_on_missing_settings");

    writeFileAtomic(file, users);
    EXPECT_TRUE(test::pollUntil([&] { return openDialogOf(run.pid()) == nullptr; }, 30s))
        << "the question stays open over the user's answer";
    // Nothing else is asked or told (a refused answer would be).
    HWND other = nullptr;
    EXPECT_TRUE(noDialogUntil(run, [] { return false; }, 3s, other))
        << "a dialog opened: " << toUtf8(test::windowText(other));
    test::saveWindowPicture(window, "program_update_question_closed_by_the_users_settings");
    const Json saved = readJsonFile(file)["settings"];
    EXPECT_EQ(saved["updateAsked"], true);
    EXPECT_EQ(saved["updateCheck"], false);
    EXPECT_EQ(saved["socksPort"], net->socksPort);
    if (other) PostMessageW(other, WM_CLOSE, 0, 0);

    endFromTheTray(run, window);
}

// The status line at the foot of the window, right of the sidebar, as on the screen: nothing while
// a window of another program covers it (the test programs share the display); the window is then
// raised, without being activated, for the next look.
std::optional<std::vector<DWORD>> statusLineOnScreen(HWND window) {
    const int dpi = static_cast<int>(GetDpiForWindow(window));
    RECT client{};
    GetClientRect(window, &client);
    const RECT strip{MulDiv(76, dpi, 96), client.bottom - MulDiv(34, dpi, 96) + 2, client.right, client.bottom};
    const auto uncovered = [&] {
        for (int x = strip.left; x < strip.right; x += 40) {
            POINT at{x, (strip.top + strip.bottom) / 2};
            ClientToScreen(window, &at);
            if (GetAncestor(WindowFromPoint(at), GA_ROOT) != window) return false;
        }
        return true;
    };
    if (!uncovered()) {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return std::nullopt;
    }
    const test::Picture picture = test::windowPicture(window);
    if (!uncovered()) return std::nullopt;
    std::vector<DWORD> rows;
    for (int y = strip.top; y < std::min<int>(strip.bottom, picture.height); ++y)
        for (int x = strip.left; x < std::min<int>(strip.right, picture.width); ++x)
            rows.push_back(picture.pixels[static_cast<size_t>(y) * picture.width + x]);
    return rows;
}

// The status line once it stays the same for half a second (Wine paints in steps); nothing when it
// does not settle within 30 s.
std::optional<std::vector<DWORD>> settledStatusLine(HWND window) {
    std::optional<std::vector<DWORD>> before;
    const bool settled = test::pollUntil([&] {
        Sleep(500);
        auto now = statusLineOnScreen(window);
        const bool same = now && now == before;
        before = std::move(now);
        return same;
    }, 30s);
    return settled ? before : std::nullopt;
}

// Whether the status line, as seen on the screen, changes from `before` within 15 s.
bool statusLineChanges(HWND window, const std::vector<DWORD>& before) {
    return test::pollUntil([&] {
        Sleep(200);
        const auto now = statusLineOnScreen(window);
        return now && *now != before;
    }, 15s);
}

// A draft on the Settings page, made on the user's settings, is kept when the program ends. The next
// run starts while another program holds settings.json longer than the engine waits at launch: the
// defaults are shown meanwhile, the draft is neither dropped nor told of, and it comes back once
// the file is read. A third run starts under the hold again: until the first snapshot no SOCKS port
// is offered; the user then changes the page on the defaults shown, which replaces the kept draft
// and says so, and ends the program before the file is read. The fourth run, on the file read,
// drops that change made on the defaults, tells it, and brings back neither it nor the older draft.
TEST_F(ProgramOnTestnet, ADraftKeptBetweenRunsComesBackOnceHeldSettingsAreRead) {
    const fs::path file = net->data / L"settings.json";
    const std::wstring usersSocks = std::to_wstring(net->socksPort);
    {
        test::ProgramRun run(exe, L"");
        const HWND window = run.waitWindow(30s);
        ASSERT_NE(window, nullptr) << "no main window within 30 s";
        ASSERT_TRUE(test::pollUntil([&] { return controlText(window, kSocksEdit) == usersSocks; }, 60s))
            << "the user's settings are not shown";
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(kSettingsPage, BN_CLICKED), 0);
        SendMessageW(GetDlgItem(window, kSocksEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"33160"));
        Sleep(1500);
        test::saveWindowPicture(window, "program_draft_on_users_settings_before_exit");
        endFromTheTray(run, window);
    }
    const Json kept = readJsonFile(net->data / L"native-ui.json")["ui"];
    ASSERT_EQ(kept["settingsDirty"], true) << kept.dump(1);
    ASSERT_EQ(kept["fields"]["453"], "33160");

    UniqueHandle held(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    test::ProgramRun run(exe, L"");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    HWND notice = nullptr;
    // The first snapshot applied (the Tor path filled in) and the view state restored (the Settings
    // page shown), with the defaults in place of the held file.
    const auto defaultsShownIn = [](HWND shown) {
        return IsWindowVisible(GetDlgItem(shown, kSocksEdit)) && !controlText(shown, kTorPathEdit).empty() &&
               controlText(shown, kSocksEdit) == L"9050";
    };
    const auto defaultsShown = [&] { return defaultsShownIn(window); };
    ASSERT_TRUE(noDialogUntil(run, defaultsShown, 60s, notice)) << "the draft was judged on the defaults shown";
    ASSERT_TRUE(defaultsShown()) << "the defaults are not shown: " << toUtf8(controlText(window, kSocksEdit));
    Sleep(1500);
    EXPECT_EQ(openDialogOf(run.pid()), nullptr) << "the draft was judged on the defaults shown";
    test::saveWindowPicture(window, "program_draft_held_while_settings_are_held");
    // The view state written meanwhile keeps the draft for a run that ends before the file is read.
    const Json meanwhile = readJsonFile(net->data / L"native-ui.json")["ui"];
    EXPECT_EQ(meanwhile["settingsDirty"], true) << meanwhile.dump(1);
    EXPECT_EQ(meanwhile["fields"]["453"], "33160");

    held.reset();
    const auto draftBack = [&] { return controlText(window, kSocksEdit) == L"33160"; };
    EXPECT_TRUE(noDialogUntil(run, draftBack, 30s, notice)) << "the draft was dropped and told";
    EXPECT_TRUE(draftBack()) << "shown: " << toUtf8(controlText(window, kSocksEdit));
    EXPECT_EQ(controlText(window, kControlEdit), std::to_wstring(net->controlPort)) << "the user's settings were read";
    Sleep(1500);
    EXPECT_EQ(openDialogOf(run.pid()), nullptr);
    test::saveWindowPicture(window, "program_draft_restored_once_settings_were_read");
    if (notice) PostMessageW(notice, WM_CLOSE, 0, 0);

    endFromTheTray(run, window);
    const Json restored = readJsonFile(net->data / L"native-ui.json")["ui"];
    ASSERT_EQ(restored["settingsDirty"], true) << restored.dump(1);
    ASSERT_EQ(restored["fields"]["453"], "33160");

    held = UniqueHandle(
        CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    {
        test::ProgramRun again(exe, L"");
        const HWND third = again.waitWindow(30s);
        ASSERT_NE(third, nullptr) << "no main window within 30 s";
        // Before the first snapshot (the Tor path still empty after the look) the endpoint is not
        // known: the copy button is off, and the Overview's chip names no port.
        const bool copyEnabled = IsWindowEnabled(GetDlgItem(third, kCopySocks)) != FALSE;
        if (controlText(third, kTorPathEdit).empty()) EXPECT_FALSE(copyEnabled) << "the SOCKS endpoint can be copied";
        else ADD_FAILURE() << "the first snapshot came before the window under the hold";
        Sleep(700);
        if (controlText(third, kTorPathEdit).empty())
            test::saveWindowPicture(third, "program_overview_before_the_first_snapshot");
        const auto defaultsShownAgain = [&] { return defaultsShownIn(third); };
        ASSERT_TRUE(noDialogUntil(again, defaultsShownAgain, 60s, notice))
            << "the draft was judged on the defaults shown";
        ASSERT_TRUE(defaultsShownAgain());
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(third, kCopySocks))) << "the SOCKS endpoint cannot be copied";
        const auto before = settledStatusLine(third);
        ASSERT_TRUE(before) << "the status line does not settle";
        SendMessageW(GetDlgItem(third, kSocksEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"33170"));
        EXPECT_TRUE(statusLineChanges(third, *before)) << "the kept draft was replaced without a word";
        test::saveWindowPicture(third, "program_kept_draft_replaced_on_defaults");
        EXPECT_EQ(openDialogOf(again.pid()), nullptr);
        endFromTheTray(again, third);
    }
    const Json newer = readJsonFile(net->data / L"native-ui.json")["ui"];
    EXPECT_EQ(newer["settingsDirty"], true) << newer.dump(1);
    EXPECT_EQ(newer["fields"]["453"], "33170") << "the newer change was not kept";

    held.reset();
    test::ProgramRun last(exe, L"");
    const HWND lastWindow = last.waitWindow(30s);
    ASSERT_NE(lastWindow, nullptr) << "no main window within 30 s";
    ASSERT_TRUE(test::pollUntil([&] { return (notice = openDialogOf(last.pid())) != nullptr; }, 60s))
        << "the change made on the defaults was dropped without a word";
    Sleep(1500);
    test::saveWindowPicture(lastWindow, "program_change_on_defaults_dropped_in_the_next_run");
    PostMessageW(notice, WM_CLOSE, 0, 0);
    ASSERT_TRUE(test::pollUntil([&] { return openDialogOf(last.pid()) == nullptr; }, 10s));
    EXPECT_EQ(controlText(lastWindow, kSocksEdit), usersSocks) << "a dropped draft came back";
    EXPECT_EQ(controlText(lastWindow, kControlEdit), std::to_wstring(net->controlPort));
    endFromTheTray(last, lastWindow);
}

// The user edits settings.json by hand while the program runs (the automatic exit check from 30 s
// to 5 min): the program takes it up, and the status line says so in the engine's words.
TEST_F(ProgramOnTestnet, AnEditOfSettingsJsonByHandIsToldInTheStatusLine) {
    constexpr int kIntervalCombo = 455;
    const fs::path file = net->data / L"settings.json";
    test::ProgramRun run(exe, L"");
    const HWND window = run.waitWindow(30s);
    ASSERT_NE(window, nullptr) << "no main window within 30 s";
    const auto interval = [&] {
        const HWND intervals = GetDlgItem(window, kIntervalCombo);
        const LRESULT item = SendMessageW(intervals, CB_GETCURSEL, 0, 0);
        return item < 0 ? -1 : static_cast<int>(SendMessageW(intervals, CB_GETITEMDATA, item, 0));
    };
    const std::wstring usersSocks = std::to_wstring(net->socksPort);
    ASSERT_TRUE(test::pollUntil([&] { return controlText(window, kSocksEdit) == usersSocks; }, 60s))
        << "the user's settings are not shown";
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kSettingsPage, BN_CLICKED), 0);
    EXPECT_EQ(interval(), 30);
    const auto before = settledStatusLine(window);
    ASSERT_TRUE(before) << "the status line does not settle";
    test::saveWindowPicture(window, "program_status_line_before_the_edit_by_hand");

    // Rewritten in place, as an editor saves it.
    Json document = readJsonFile(file);
    document["settings"]["autoCheckSeconds"] = 300;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << document.dump(2);
    }
    EXPECT_TRUE(test::pollUntil([&] { return interval() == 300; }, 30s)) << "the edit was not taken up";
    EXPECT_TRUE(statusLineChanges(window, *before)) << "the status line said nothing";
    test::saveWindowPicture(window, "program_status_line_after_the_edit_by_hand");
    EXPECT_EQ(openDialogOf(run.pid()), nullptr) << "the change taken up was told as a failure";

    endFromTheTray(run, window);
}

}  // namespace
}  // namespace ombrix
