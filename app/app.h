#pragma once
// The application controller: one per process, used on the UI thread. It owns the native UI, the
// worker thread with the Tor engine behind its two queues, the tray icon, the window preferences,
// the update thread with the update state and the administrator status.
#include "app/engine_worker.h"
#include "app/event_drain.h"
#include "app/prefs_file.h"
#include "app/window_geometry.h"
#include "app/update_service.h"
#include "common/json.h"
#include "ui/native_ui.h"
#include "update/release.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ombrix {

constexpr UINT kEventMessage = WM_APP + 1;       // app events queued
constexpr UINT kTrayMessage = WM_APP + 2;        // tray icon callback
constexpr UINT kWorkerDoneMessage = WM_APP + 3;  // the worker has ended
constexpr UINT_PTR kPrefsTimer = 1;
constexpr UINT_PTR kUpdateCheckTimer = 2;
constexpr UINT_PTR kExitTimer = 3;
constexpr UINT kPrefsIntervalMs = 1000;
constexpr UINT kUpdateCheckIntervalMs = 43200000;
constexpr UINT kExitDelayMs = 1500;
inline constexpr wchar_t kMainWindowClass[] = L"Ombrix.MainWindow";

// What the App talks to besides the window; empty members mean the real ones.
struct AppServices {
    EngineFactory engine;  // default: the Tor engine of the program folder
    std::optional<UpdateService> updates;
};

class App {
public:
    explicit App(AppServices services = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // After the main window exists: UI, title bar, tray icon, timers, admin status, worker.
    void start();
    // The window procedure's work for the main window; see mainWindowProc.
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void handleAction(const std::string& name, const Json& args);
    void drainEvents();
    void postEvent(Json event);
    void showMessage(const std::wstring& title, const std::string& text);
    // The orderly exit; exitCode is what the process ends with (1 after a fatal failure).
    void requestExit(int exitCode = 0);
    void onRelaunch(bool trayOnly);
    void showAndActivate();
    void applyTitleBarTheme(bool dark);
    void savePrefs();
    // WM_CLOSE: hide with close-to-tray on, else the orderly exit; before the first snapshot the
    // decision waits for it.
    void closeWindow();
    // Session end confirmed: stop Tor and the worker within a bounded wait.
    void onEndSession();

    // Tray icon.
    void addTrayIcon();
    void updateTrayIcon(bool add);
    void removeTrayIcon();
    void showTrayMenu();
    void runTrayCommand(UINT command);
    void showConnectionBalloon(bool ready);

    // Snapshot fan-out and App-level actions.
    void applyStateEvent(const Json& snapshot);
    void copyToClipboard(const std::string& text);

    // Updates.
    void checkForUpdate(bool manual, bool offer, bool force);
    void installUpdate();
    void publishUpdateState();
    bool autoUpdateCheckEnabled() const;
    void onUpdateChecked(const Json& payload);
    void onUpdateDone(const Json& payload);
    void runBackground(std::function<void()> task);

    // Administrator mode.
    void refreshAdminStatus();
    void adminEnable();
    void adminDisable();

    HWND window = nullptr;
    std::unique_ptr<NativeUi> ui;
    std::wstring appFolder;
    std::wstring dataFolder;
    Json state = Json::object();
    Json prefs = Json::object();
    PrefsFile prefsFile;
    WindowSizeMemory windowSize;
    bool stateReceived = false;
    bool closing = false;
    bool prefsErrorShown = false;
    bool startHidden = false;
    bool launchAtLogin = false;
    bool launchAtLoginKnown = false;
    Json adminStatus = Json::object();
    bool connectOnStart = false;
    std::string appliedTheme;
    bool titleBarDark = false;  // as last given to the window frame
    NOTIFYICONDATAW trayIcon{};
    bool trayConnected = false;
    int trayVerdict = 0;
    UINT taskbarCreatedMessage = 0;
    UINT relaunchMessage = 0;
    int exitCode = 0;
    bool closeOnFirstState = false;
    // The first-run update question and the first check wait for a snapshot of the saved settings.
    bool firstUpdateWorkPending = true;
    // The first-run update question is on screen.
    bool updateQuestionOpen = false;

    EngineFactory engineFactory;
    UpdateService updates;
    EngineWorker worker;
    EventDrain drain;

    std::thread updateThread;
    bool updateTaskRunning = false;
    bool installing = false;
    bool installPending = false;
    update::Release release;
    bool releaseKnown = false;
    Json updateState;

private:
    bool dispatchAppAction(const std::string& name, const Json& args);
    void applyEvent(const Json& event);
    void applyTheme(const std::string& theme);
    void firstStateWork(const Json& snapshot);
    // The first-run update question, or the first update check: once the snapshot holds the
    // user's saved settings, as the answer given before is among them.
    void firstUpdateWork(const Json& snapshot);
    void deliverResult(const std::string& action, const Json& result);
    void onTimer(UINT_PTR id);
    void onDpiChanged(const RECT& suggested, int dpi);
    // The size of the window's normal (restored) rectangle; nothing when it cannot be read.
    std::optional<SIZE> normalSize() const;
};

// Window procedure of "Ombrix.MainWindow"; the App comes in as the creation parameter.
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers the main window class (icon 101, arrow cursor, no background brush).
void registerMainWindowClass(HINSTANCE instance);

}  // namespace ombrix
