// The main window's life: App::start, the window procedure, the preferences writer, the title
// bar and the orderly exit.
#include "app/app.h"

#include "app/window_geometry.h"
#include "app/window_placement.h"
#include "common/elevation.h"
#include "common/text.h"
#include "resources/resource_ids.h"
#include "ui/json_getters.h"
#include "update/quit_flag.h"

#include <dwmapi.h>

#include <algorithm>

namespace ombrix {

namespace {

// Window attributes of the Desktop Window Manager, by number: not every SDK names them all.
enum DwmAttribute : DWORD {
    kDwmImmersiveDarkMode = 20,
    kDwmCornerPreference = 33,
    kDwmBorderColour = 34,
    kDwmCaptionColour = 35,
    kDwmTextColour = 36,
};

// How long a confirmed end of the session waits for Tor to stop before Windows ends the process.
constexpr auto kEndSessionWait = std::chrono::milliseconds(5000);

// A Windows release without the attribute returns an error, which is ignored: the frame then keeps
// its default look.
void setDwmValue(HWND window, DWORD attribute, DWORD value) {
    DwmSetWindowAttribute(window, attribute, &value, sizeof value);
}

// GetDpiForWindow gives 0 for an invalid window; 96, the unscaled value, is the floor.
int windowDpi(HWND window) { return std::max<int>(GetDpiForWindow(window), 96); }

}  // namespace

void registerMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = mainWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(OMBRIX_RC_ICON_WINDOW));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kMainWindowClass;
    RegisterClassExW(&wc);
}

// The order matters: the UI must exist before the worker starts, so that the first snapshot finds
// it, and updateState must hold installedCopy and elevated before that snapshot takes its copy.
// The dark title bar is provisional; appliedTheme is still empty, so the first snapshot applies
// the stored theme.
void App::start() {
    // Whatever fitting the window got at creation is the program's, not the user's choice.
    if (const auto size = normalSize()) windowSize.placed(*size, windowDpi(window));
    ui = std::make_unique<NativeUi>(window, [this](const std::string& name, const Json& args) { handleAction(name, args); });
    ui->buildUi();
    ui->layoutUi();
    applyTitleBarTheme(true);
    addTrayIcon();
    SetTimer(window, kPrefsTimer, kPrefsIntervalMs, nullptr);
    // An elevated window does not receive these messages from processes of lower integrity, such
    // as Explorer, unless they are let through. A failed registration left 0, which is skipped.
    for (UINT message : {relaunchMessage, taskbarCreatedMessage})
        if (message) ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
    refreshAdminStatus();
    updateState["installedCopy"] = update::isInstalledCopy();
    updateState["elevated"] = update::isElevated();
    // 43200000 ms is 12 hours; the first check does not wait for it but follows from
    // firstUpdateWork.
    SetTimer(window, kUpdateCheckTimer, kUpdateCheckIntervalMs, nullptr);
    worker.start(engineFactory);
}

std::optional<SIZE> App::normalSize() const {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement)) return std::nullopt;
    const RECT& r = placement.rcNormalPosition;
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void App::applyTitleBarTheme(bool dark) {
    setDwmValue(window, kDwmImmersiveDarkMode, dark ? 1 : 0);
    setDwmValue(window, kDwmCaptionColour, dark ? RGB(21, 28, 38) : RGB(255, 255, 255));
    setDwmValue(window, kDwmTextColour, dark ? RGB(230, 237, 245) : RGB(24, 33, 44));
    setDwmValue(window, kDwmBorderColour, dark ? RGB(37, 48, 62) : RGB(219, 226, 234));
    setDwmValue(window, kDwmCornerPreference, 2);  // rounded
}

void App::showAndActivate() {
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

void App::onRelaunch(bool trayOnly) {
    if (closing) return;
    if (!trayOnly) showAndActivate();
    // Without a snapshot neither running nor autoStart is known, so Tor is not started from here.
    if (!stateReceived) return;
    if (!jsonBool(state, "running", false) && jsonBool(jsonObject(state, "settings"), "autoStart", false))
        handleAction("tor.start", Json::object());
}

void App::savePrefs() {
    // Before the first snapshot the stored view state has not been put back into the UI; saving
    // then would replace it with that of a fresh window.
    if (!ui || !stateReceived) return;
    try {
        Json document{{"ui", ui->viewState()}};
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (GetWindowPlacement(window, &placement)) {
            const RECT& normal = placement.rcNormalPosition;
            windowSize.observe(SIZE{normal.right - normal.left, normal.bottom - normal.top});
            document["window"] = geometryRecord(normal, windowSize.units(), IsZoomed(window) != 0);
        }
        prefsFile.save(document);
    } catch (const std::exception& failure) {
        // The timer saves every second, so a folder that cannot be written would bring a notice
        // each time; one per run is enough. The flag is set before the notice in case showing it
        // lets the timer run again.
        if (prefsErrorShown) return;
        prefsErrorShown = true;
        showMessage(L"Ombrix settings", failure.what());
    }
}

// The exit has two halves. This one saves, asks the worker and the update code to stop and blocks
// input; the window goes when kWorkerDoneMessage arrives. Once closing is set, later calls return
// at once, so the first exit code stands.
void App::requestExit(int code) {
    if (closing) return;
    savePrefs();
    closing = true;
    exitCode = code;
    worker.requestStop();
    update::requestQuit();
    updateTrayIcon(false);
    SetWindowTextW(window, L"Ombrix - Stopping Tor...");
    EnableWindow(window, FALSE);
    // A worker that never started or has already ended sends no further message, so the window
    // must be destroyed here.
    if (!worker.started() || worker.finished()) DestroyWindow(window);
}

void App::closeWindow() {
    // Before the first snapshot the user's close-to-tray setting is not known yet: the first
    // snapshot decides, so that closing a window that was just opened neither hides it against
    // the setting nor leaves the program running unseen.
    if (!stateReceived) {
        closeOnFirstState = true;
        return;
    }
    if (jsonBool(jsonObject(state, "settings"), "minimizeToTray", true)) {
        ShowWindow(window, SW_HIDE);
    } else {
        requestExit();
    }
}

void App::onEndSession() {
    savePrefs();
    worker.requestStop();
    // The wait blocks this thread, since Windows may end the process as soon as WM_ENDSESSION
    // returns; the worker's posted message could come too late.
    worker.waitFinished(kEndSessionWait);
}

void App::onTimer(UINT_PTR id) {
    if (id == kPrefsTimer) {
        savePrefs();
    } else if (id == kUpdateCheckTimer) {
        // Only from idle: a check, a download or a release already on offer is left as it is.
        if (autoUpdateCheckEnabled() && jsonString(updateState, "state", "") == "idle")
            checkForUpdate(false, true, false);
    } else if (id == kExitTimer) {
        KillTimer(window, kExitTimer);
        requestExit();
    }
}

void App::onDpiChanged(const RECT& suggested, int dpi) {
    // The suggested rectangle scales the current size, which may be a clamp of the old monitor:
    // a restored window takes the size the user chose instead, fitted to the new monitor.
    RECT wanted = suggested;
    const bool restored = !IsZoomed(window) && !IsIconic(window);
    if (const auto size = normalSize(); size && restored) {
        windowSize.observe(*size);
        const SIZE pixels = windowSize.pixelsAt(dpi);
        // Position from Windows, size from the user: a suggested corner at 100,50 and a remembered
        // 1200 x 800 give 100,50 to 1300,850.
        wanted = RECT{suggested.left, suggested.top, suggested.left + pixels.cx, suggested.top + pixels.cy};
    }
    const RECT fitted = fitRectToWork(wanted, monitorWorkArea(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST)));
    SetWindowPos(window, nullptr, fitted.left, fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // What the fitting left is recorded as the program's size, so a clamp is not taken for the
    // user's choice.
    if (const auto size = normalSize()) windowSize.placed(*size, dpi);
    if (ui) ui->layoutUi();
    InvalidateRect(window, nullptr, TRUE);
}

LRESULT App::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Registered messages get their number at run time and cannot be case labels. A failed
    // registration leaves 0, which is WM_NULL, and showTrayMenu posts that.
    if (taskbarCreatedMessage && message == taskbarCreatedMessage) {
        addTrayIcon();
        return 0;
    }
    if (relaunchMessage && message == relaunchMessage) {
        onRelaunch(wParam != 0);
        return 0;
    }
    switch (message) {
    case WM_DESTROY:
        KillTimer(window, kPrefsTimer);
        removeTrayIcon();  // while its window still exists
        PostQuitMessage(exitCode);
        return 0;
    case WM_SIZE:
        if (ui) ui->layoutUi();
        return 0;
    case WM_CLOSE:
        savePrefs();
        closeWindow();
        return 0;
    case WM_QUERYENDSESSION:
        // Only a question: the session may still be cancelled, so nothing stops here.
        savePrefs();
        return TRUE;
    case WM_ENDSESSION:
        // A zero wParam means the session end was cancelled.
        if (wParam) onEndSession();
        return 0;
    case WM_GETMINMAXINFO: {
        const SIZE minimum =
            minimumWindowSize(windowDpi(window), monitorWorkArea(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
        return 0;
    }
    case WM_TIMER:
        // Timers with other ids go on to the UI's handleMessage below.
        if (wParam == kPrefsTimer || wParam == kUpdateCheckTimer || wParam == kExitTimer) {
            onTimer(wParam);
            return 0;
        }
        break;
    case WM_DPICHANGED:
        onDpiChanged(*reinterpret_cast<const RECT*>(lParam), LOWORD(wParam));
        return 0;
    case kEventMessage:
        drainEvents();
        return 0;
    case kTrayMessage:
        if (lParam == WM_LBUTTONUP || lParam == WM_LBUTTONDBLCLK) {
            showAndActivate();
        } else if (lParam == WM_RBUTTONUP) {
            showTrayMenu();
        }
        return 0;
    case kWorkerDoneMessage:
        // Without a requested exit the window stays open; a later requestExit then destroys it at
        // once.
        if (closing) DestroyWindow(window);
        return 0;
    default:
        break;
    }
    LRESULT result = 0;
    if (ui && ui->handleMessage(message, wParam, lParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE brings the App pointer; messages that come before it, such as WM_GETMINMAXINFO,
    // find none and get the default handling.
    if (message == WM_NCCREATE) {
        auto* app = static_cast<App*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        if (app) app->window = window;
    }
    auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!app) return DefWindowProcW(window, message, wParam, lParam);
    // No exception may pass through the window procedure into Windows: it becomes a notice, and
    // the message gets the default handling.
    try {
        return app->onMessage(message, wParam, lParam);
    } catch (const std::exception& failure) {
        if (app->ui) {
            app->ui->showNotice("Ombrix", failure.what(), true);
        } else {
            MessageBoxW(window, fromUtf8(failure.what()).c_str(), L"Ombrix", MB_ICONERROR);
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace ombrix
