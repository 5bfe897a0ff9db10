// The notification-area icon: refresh, context menu and connection balloon.
#include "app/app.h"

#include "app/tray_model.h"
#include "common/connection_status.h"
#include "resources/resource_ids.h"

#include <cwchar>

namespace ombrix {

namespace {

HICON trayIconImage(bool connected) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(connected ? OMBRIX_RC_ICON_TRAY_CONNECTED : OMBRIX_RC_ICON_TRAY_IDLE),
                                         IMAGE_ICON, 32, 32, LR_SHARED));
}

// N comes from the array itself, so the copy cannot run past the field. Longer text is cut: with a
// field of 64 characters, a text of 80 gives its first 63 and the terminator.
template <size_t N>
void copyText(wchar_t (&target)[N], const std::wstring& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::wmemcpy(target, text.c_str(), n);
    target[n] = L'\0';
}

}  // namespace

// Runs at start and again when the taskbar has been created anew, which loses the icons it held. A
// nonzero cbSize marks the icon as present for updateTrayIcon and removeTrayIcon.
void App::addTrayIcon() {
    trayIcon = NOTIFYICONDATAW{};
    trayIcon.cbSize = sizeof trayIcon;
    trayIcon.hWnd = window;
    trayIcon.uID = 1;
    trayIcon.uCallbackMessage = kTrayMessage;
    updateTrayIcon(true);
}

// May be called twice, from WM_DESTROY and from the destructor: the cleared structure makes the
// second call return at once.
void App::removeTrayIcon() {
    if (!trayIcon.cbSize) return;
    Shell_NotifyIconW(NIM_DELETE, &trayIcon);
    trayIcon = NOTIFYICONDATAW{};
}

void App::updateTrayIcon(bool add) {
    if (!trayIcon.cbSize) return;  // not added, or already removed with the window
    const int verdict = closing ? 0 : connectionStatus(state);
    const bool connected = verdict == 2;
    // The text too: while not connected it names what Tor is doing (stopping, starting, ...).
    const std::wstring tip = trayTooltip(state, closing, verdict);
    // Each snapshot leads here, so the shell is called only when something visible changed; adding
    // skips the test.
    if (!add && connected == trayConnected && verdict == trayVerdict && tip == trayIcon.szTip) return;
    trayConnected = connected;
    trayVerdict = verdict;
    trayIcon.hIcon = trayIconImage(connected);
    copyText(trayIcon.szTip, tip);
    trayIcon.uFlags = NIF_ICON | NIF_TIP | (add ? NIF_MESSAGE : 0);
    Shell_NotifyIconW(add ? NIM_ADD : NIM_MODIFY, &trayIcon);
}

void App::showTrayMenu() {
    const TrayMenuState enabled = trayMenuState(state);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    auto item = [menu](UINT id, const wchar_t* text, bool on) {
        AppendMenuW(menu, MF_STRING | (on ? MF_ENABLED : MF_GRAYED), id, text);
    };
    item(kTrayOpen, L"Open Ombrix", true);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    item(kTrayStartTor, L"Start Tor", enabled.startEnabled);
    item(kTrayStopTor, L"Stop Tor", enabled.stopEnabled);
    item(kTrayNewIdentity, L"New identity / Reconnect", enabled.identityEnabled);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    item(kTrayExit, L"Stop Tor and exit", true);

    POINT cursor{};
    GetCursorPos(&cursor);
    SetForegroundWindow(window);  // so that the menu closes when the user clicks elsewhere
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND; 0 means dismissed and
    // ends in the default case of runTrayCommand.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr));
    DestroyMenu(menu);
    // Windows needs this empty message after a notification-area menu, or the next one may close
    // as soon as it opens.
    PostMessageW(window, WM_NULL, 0, 0);
    runTrayCommand(chosen);
}

// The Tor commands go through handleAction and are dropped while closing or installing; opening
// the window and exiting do not pass that gate.
void App::runTrayCommand(UINT command) {
    switch (command) {
    case kTrayOpen:
        showAndActivate();
        break;
    case kTrayStartTor:
        handleAction("tor.start", Json::object());
        break;
    case kTrayStopTor:
        handleAction("tor.stop", Json::object());
        break;
    case kTrayNewIdentity:
        handleAction("tor.newIdentity", Json::object());
        break;
    case kTrayExit:
        requestExit();
        break;
    default:
        break;  // dismissed
    }
}

void App::showConnectionBalloon(bool ready) {
    const TrayBalloon balloon = connectionBalloon(ready);
    // NIF_INFO alone leaves the icon, tip and callback as the shell has them; updateTrayIcon sets
    // its own flags again.
    trayIcon.uFlags = NIF_INFO;
    trayIcon.dwInfoFlags = balloon.infoFlag;
    copyText(trayIcon.szInfoTitle, balloon.title);
    copyText(trayIcon.szInfo, balloon.text);
    Shell_NotifyIconW(NIM_MODIFY, &trayIcon);
}

}  // namespace ombrix
