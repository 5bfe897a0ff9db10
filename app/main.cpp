// Program entry: maintenance runs of administrator mode, the single instance with its hand-over to
// a running instance or to the elevated start-up task, the main window and the message loop.
#include "app/app.h"
#include "app/single_instance.h"
#include "app/window_placement.h"
#include "common/build_config.h"
#include "common/text.h"
#include "common/elevation.h"
#include "update/elevated_task.h"
#include "update/quit_flag.h"
#include "update/start_switches.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

#include <memory>
#include <optional>

using namespace ombrix;

namespace {

// COM for the whole run of the UI thread, as a single-threaded apartment.
struct ComApartment {
    // S_FALSE, for COM already initialised on this thread, passes SUCCEEDED and needs its own
    // CoUninitialize too; a failed call must not be balanced, which is what ok guards.
    bool ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ~ComApartment() {
        if (ok) CoUninitialize();
    }
};

// The result becomes the exit code of the process: 0 when the removal returned normally, 1 when it
// threw. No window is made on this path.
int maintenanceRun(const update::StartSwitches& switches) {
    try {
        if (switches.adminUninstall) {
            update::removeAllElevatedTasks();
        } else {
            update::removeElevatedTask();
        }
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

// Waits for the instance that asked for this elevated start to end (at most 30 s).
void waitForPreviousInstance() {
    // 300 rounds of 100 ms make up the limit. A timeout is not reported here: the instanceRunning
    // test that follows in wWinMain then hands over to the old instance as on any other start.
    for (int round = 0; round < 300 && instanceRunning(); ++round) Sleep(100);
}

// Hands over to the elevated start-up task when this user has one; true when it took over.
bool handOverToElevatedTask(bool trayOnly) {
    if (!update::elevationStatus().taskReady) return false;
    AllowSetForegroundWindow(ASFW_ANY);
    // Only the tray choice travels to the task; the other switches of this start are not passed
    // on.
    if (!update::runElevatedTask(trayOnly ? L"--tray" : L"--show")) return false;
    // A started task does not yet prove that the program came up, so its instance mutex is polled
    // for about 10 s. On false the caller goes on as an ordinary start.
    for (int poll = 0; poll < 100; ++poll) {
        Sleep(100);
        if (instanceRunning()) return true;
    }
    return false;
}

int runProgram(HINSTANCE instance, int show, const update::StartSwitches& switches, bool adminEnable,
               const std::string& registrationError) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES |
                                                       ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    SetCurrentProcessExplicitAppUserModelID(L"Ombrix.Desktop");

    auto app = std::make_unique<App>();
    registerMainWindowClass(instance);
    const StartPlacement placement = restoreWindowRect(app->prefs);
    app->startHidden = switches.tray;
    app->connectOnStart = switches.connect;
    const std::wstring title = L"Ombrix " + fromUtf8(kVersion);
    // The App goes along as the creation parameter, so it has to exist, with startHidden and
    // connectOnStart set, before the window does.
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, title.c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, placement.rect.left, placement.rect.top,
                                  placement.rect.right - placement.rect.left,
                                  placement.rect.bottom - placement.rect.top, nullptr, nullptr, instance, app.get());
    if (!window) throw std::runtime_error("Could not create native interface.");
    app->start();
    if (!app->startHidden) {
        // A remembered maximized state wins. Otherwise a start by the task shows the window
        // normally, and any other start follows the show value given to the process.
        ShowWindow(window, placement.maximized ? SW_SHOWMAXIMIZED : switches.elevatedTask ? SW_SHOWNORMAL : show);
        if (switches.elevatedTask || adminEnable) SetForegroundWindow(window);
    }
    UpdateWindow(window);
    if (!registrationError.empty()) app->showMessage(L"Run as administrator", registrationError);

    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; the test against 0 ends the loop on
    // both. A message that IsDialogMessageW has handled, such as Tab moving the focus, must not be
    // dispatched a second time.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsWindow(app->window) && IsDialogMessageW(app->window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    update::requestQuit();
    // The App is destroyed here, while COM is still up: the apartment belongs to wWinMain and
    // outlives this function.
    app.reset();
    return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    const std::wstring commandLine = GetCommandLineW();
    ComApartment com;
    if (!com.ok) return 1;
    const update::StartSwitches switches = update::startSwitches(commandLine);

    bool adminEnable = false;
    // A start by the task skips the maintenance switches and leaves adminEnable false, so it
    // neither registers the task again nor waits for an earlier instance.
    if (!switches.elevatedTask) {
        if (switches.adminDisable || switches.adminUninstall) return maintenanceRun(switches);
        adminEnable = switches.adminEnable && update::isElevated();
    }
    std::string registrationError;
    if (adminEnable) {
        try {
            update::registerElevatedTask();
        } catch (const std::exception& failure) {
            registrationError = failure.what();
        }
        // Has to come before the instanceRunning test below, which would otherwise find the
        // instance being replaced and hand the start back to it.
        waitForPreviousInstance();
    }

    if (instanceRunning()) {
        activateRunningInstance(switches.tray);
        return 0;
    }
    // Done before SingleInstance creates the mutex: the hand-over polls for that same mutex and
    // would take this process's own for the new instance.
    if (!switches.elevatedTask && !update::isElevated() && handOverToElevatedTask(switches.tray)) return 0;

    // Two starts can both pass the instanceRunning test; creating the mutex decides between them.
    // The object lives until wWinMain returns, so the mutex outlasts the App inside runProgram.
    SingleInstance single;
    if (single.lostRace()) {
        activateRunningInstance(switches.tray);
        return 0;
    }

    try {
        return runProgram(instance, show, switches, adminEnable, registrationError);
    } catch (const std::exception& failure) {
        MessageBoxW(nullptr, fromUtf8(failure.what()).c_str(), L"Ombrix", MB_ICONERROR);
        return 1;
    }
}
