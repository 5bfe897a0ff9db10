// The snapshot fan-out: the App's own members, the title-bar theme, start at sign-in, the work of
// the first state and the connection balloon; and the clipboard.
#include "app/app.h"

#include "app/launch_at_login.h"
#include "common/stored_edits.h"
#include "common/text.h"
#include "ui/json_getters.h"

#include <cstring>
#include <stdexcept>

namespace ombrix {

namespace {

// "system" follows the Windows app theme; a value that cannot be read means dark.
bool systemUsesDarkTheme() {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return true;
    return value == 0;
}

}  // namespace

void App::applyTheme(const std::string& theme) {
    if (theme == appliedTheme) return;
    appliedTheme = theme;
    const bool dark = theme == "light" ? false : theme == "system" ? systemUsesDarkTheme() : true;
    applyTitleBarTheme(dark);
}

void App::applyStateEvent(const Json& snapshot) {
    const bool wasReady = jsonBool(state, "ready", false);
    state = snapshot.is_object() ? snapshot : Json::object();
    state["update"] = updateState;
    state["admin"] = adminStatus;
    state["busy"] = worker.pendingActions() > 0;
    if (ui) ui->setState(state);

    // Read before the calls below, which may run a nested drain that replaces `state`.
    const Json& settings = jsonObject(state, "settings");
    const std::string theme = jsonString(settings, "theme", "dark");
    const bool wantLaunch = jsonBool(settings, "launchAtLogin", false);
    const bool notify = jsonBool(settings, "notifications", true);
    const bool updateAnswered = jsonBool(settings, "updateAsked", false) && !jsonBool(state, "settingsUnread", false);
    applyTheme(theme);

    if (launchAtLoginKnown ? wantLaunch != launchAtLogin : wantLaunch) setLaunchAtLogin(wantLaunch, appFolder);
    launchAtLogin = wantLaunch;
    launchAtLoginKnown = true;

    if (stateReceived) {
        const bool ready = jsonBool(state, "ready", false);
        if (ready != wasReady && !IsWindowVisible(window) && notify)
            showConnectionBalloon(ready);
    } else {
        firstStateWork(state);
    }
    if (updateQuestionOpen && updateAnswered) {
        // The settings in force answer the question now (the user's settings.json put back, say):
        // it closes as if it had never been asked, and nothing is stored.
        updateQuestionOpen = false;
        if (ui) ui->closeUpdateConsent();
    }
    if (firstUpdateWorkPending && !closing && !jsonBool(state, "settingsUnread", false)) {
        // Cleared first: the question's dialog runs a message loop that applies further events.
        firstUpdateWorkPending = false;
        firstUpdateWork(Json(state));
    }
    updateTrayIcon(false);
}

void App::firstStateWork(const Json& snapshot) {
    stateReceived = true;
    if (closeOnFirstState) {
        closeOnFirstState = false;
        closeWindow();
        if (closing) return;
    }
    // Connect first: restoring the view state may tell of drafts it did not restore, and that
    // notice waits for the user, who may not even see it (a start in the tray).
    if (connectOnStart && !jsonBool(snapshot, "running", false)) handleAction("tor.start", Json::object());
    if (auto view = prefs.find("ui"); view != prefs.end() && view->is_object() && ui) ui->restoreViewState(*view);
}

void App::firstUpdateWork(const Json& snapshot) {
    if (!jsonBool(jsonObject(snapshot, "settings"), "updateAsked", false)) {
        if (!ui) return;
        updateQuestionOpen = true;
        const int answer = ui->askUpdateConsent();
        const bool answeredBySettings = !updateQuestionOpen;
        updateQuestionOpen = false;
        if (closing) return;
        if (answer != 0) {
            // Its two settings go onto whatever settings are in force by now.
            handleAction("settings.save", updateAnswer(answer == 1));
            if (answer == 1) checkForUpdate(false, true, true);
            return;
        }
        if (!answeredBySettings) return;
    }
    if (autoUpdateCheckEnabled()) checkForUpdate(false, true, false);
}

void App::copyToClipboard(const std::string& text) {
    const std::wstring wide = fromUtf8(text);
    if (!OpenClipboard(window)) throw std::runtime_error("Clipboard is busy. Try again.");
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* memory = block ? GlobalLock(block) : nullptr;
    if (!memory) {
        if (block) GlobalFree(block);
        CloseClipboard();
        throw std::runtime_error("Clipboard allocation failed.");
    }
    std::memcpy(memory, wide.c_str(), bytes);
    GlobalUnlock(block);
    EmptyClipboard();
    const bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    if (!set) {
        GlobalFree(block);
        throw std::runtime_error("Could not copy text.");
    }
}

}  // namespace ombrix
