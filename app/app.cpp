// The App's core: construction, the action dispatch, the event drain and the user notices.
#include "app/app.h"

#include "app/window_geometry.h"
#include "common/folders.h"
#include "common/shell_open.h"
#include "common/text.h"
#include "ui/json_getters.h"
#include "update/quit_flag.h"

#include <stdexcept>

namespace ombrix {

namespace {

// Holds each key from the start, so the handlers that change single members never add one:
// App::start sets installedCopy and elevated, the update handlers the rest.
Json initialUpdateState() {
    // Members in the order the UI documents them; the JSON object keeps them sorted anyway.
    return Json{{"state", "idle"},  {"latest", ""},       {"percent", 0},          {"message", ""},
                {"checkedAt", ""},  {"setupUrl", ""},     {"error", false},        {"upToDate", false},
                {"installedCopy", false}, {"elevated", false}};
}

}  // namespace

// Members are initialised in the order app.h declares them, not in the order listed here:
// prefsFile needs dataFolder and the default engine factory needs appFolder, so both folders must
// stay declared before them. The ombrix:: is needed because the member dataFolder hides the
// function of that name.
App::App(AppServices services)
    : appFolder(exeFolder()),
      dataFolder(ombrix::dataFolder()),
      prefsFile(dataFolder),
      taskbarCreatedMessage(RegisterWindowMessageW(L"TaskbarCreated")),
      relaunchMessage(RegisterWindowMessageW(L"Ombrix.Relaunch")),
      engineFactory(services.engine ? std::move(services.engine) : torEngineFactory(appFolder)),
      updates(services.updates ? std::move(*services.updates) : realUpdateService()),
      worker([this](EngineWorker::Signal signal) {
          // Posting only queues the message, so events are applied later by the thread that owns
          // the window. A signal that comes before the window exists is dropped here.
          if (window)
              PostMessageW(window, signal == EngineWorker::Signal::finished ? kWorkerDoneMessage : kEventMessage, 0, 0);
      }),
      updateState(initialUpdateState()) {
    // Read once: the geometry seeds the window size here, and the stored view state waits in prefs
    // until firstStateWork restores it.
    prefs = prefsFile.read();
    const StoredGeometry stored = readStoredGeometry(prefs);
    windowSize = WindowSizeMemory(SIZE{stored.width, stored.height});
}

// Both stop requests go out before the first join, so the worker and the update thread can wind
// down side by side. The update thread must be joined, as destroying a joinable std::thread ends
// the process. removeTrayIcon does nothing when WM_DESTROY has already removed the icon.
App::~App() {
    worker.requestStop();
    update::requestQuit();
    worker.join();
    if (updateThread.joinable()) updateThread.join();
    removeTrayIcon();
    // The UI goes last, after every thread that could still post to its window has ended.
    ui.reset();
}

void App::postEvent(Json event) { worker.postEvent(std::move(event)); }

void App::showMessage(const std::wstring& title, const std::string& text) {
    if (ui) {
        ui->showNotice(toUtf8(title), text, true);
    } else {
        // No UI yet: a modal box, which holds the caller until the user dismisses it.
        MessageBoxW(window, fromUtf8(text).c_str(), title.c_str(), MB_ICONWARNING);
    }
}

// Callers check updateTaskRunning first. The flag falls only when the task's closing event is
// applied, so the join waits at most for the thread's last steps; without it, assigning to a
// joinable std::thread would end the process.
void App::runBackground(std::function<void()> task) {
    if (updateThread.joinable()) updateThread.join();
    updateTaskRunning = true;
    updateThread = std::thread(std::move(task));
}

// The actions the App handles itself; false for those that go to the worker.
bool App::dispatchAppAction(const std::string& name, const Json& args) {
    if (name == "update.check") {
        checkForUpdate(true, jsonBool(args, "offer", true), false);
        return true;
    }
    if (name == "update.install") {
        installUpdate();
        return true;
    }
    if (name == "update.skip") {
        const std::string version = jsonString(args, "version", "");
        if (update::isValidVersion(version)) update::saveSkippedVersion(version);
        return true;
    }
    // While an install runs only the title-bar theme still follows the user.
    if (installing && name != "window.theme") return true;
    if (name == "admin.enable") {
        adminEnable();
        return true;
    }
    if (name == "admin.disable") {
        adminDisable();
        return true;
    }
    // A failed copy throws past deliverResult: handleAction then shows the notice and the UI gets
    // no result for this action.
    if (name == "clipboard.copy") {
        copyToClipboard(jsonString(args, "text", ""));
        deliverResult(name, Json::object());
        return true;
    }
    if (name == "app.openDataFolder") {
        const OpenOutcome opened = openForUser(dataFolder, window);
        if (opened == OpenOutcome::Refused) throw std::runtime_error(toUtf8(refusedOpenText(dataFolder)));
        if (opened == OpenOutcome::Failed) throw std::runtime_error("Could not open the data folder.");
        deliverResult(name, Json::object());
        return true;
    }
    if (name == "window.theme") {
        const std::string theme = jsonString(args, "theme", "dark");
        applyTitleBarTheme(theme != "light");
        return true;
    }
    if (name == "window.minimize") {
        ShowWindow(window, SW_MINIMIZE);
        return true;
    }
    if (name == "window.close") {
        // Posted, not sent: the UI callback that brought the action returns before the window can
        // hide or be destroyed.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return true;
    }
    return false;
}

void App::handleAction(const std::string& name, const Json& args) {
    if (closing) return;
    try {
        if (dispatchAppAction(name, args)) return;
        worker.queueRequest(name, args);
        // The UI shows busy at once instead of waiting for the next snapshot, where
        // applyStateEvent derives it again from the pending actions.
        if (stateReceived) {
            state["busy"] = true;
            if (ui) ui->setState(state);
        }
        savePrefs();
    } catch (const std::exception& failure) {
        showMessage(L"Ombrix", failure.what());
    }
}

void App::deliverResult(const std::string& action, const Json& result) {
    if (ui) ui->actionResult(action, result);
}

void App::drainEvents() {
    drain.drain([this] { return worker.takeEvents(); }, [this](const Json& event) { applyEvent(event); },
                [this](const std::string& error) { showMessage(L"Ombrix", error); });
}

void App::applyEvent(const Json& event) {
    if (!event.is_object()) return;
    if (auto it = event.find("updateChecked"); it != event.end()) {
        onUpdateChecked(*it);
    } else if (auto it = event.find("updateProgress"); it != event.end()) {
        updateState["percent"] = *it;
        publishUpdateState();
    } else if (auto it = event.find("updateDone"); it != event.end()) {
        onUpdateDone(*it);
    } else if (auto it = event.find("state"); it != event.end()) {
        applyStateEvent(*it);
    } else if (auto it = event.find("action"); it != event.end()) {
        static const Json noResult;
        const auto found = event.find("result");
        // Binds without a copy; a missing result stays null, so the _error test below is skipped.
        const Json& result = found != event.end() ? *found : noResult;
        deliverResult(it->is_string() ? it->get<std::string>() : std::string(), result);
        if (result.is_object()) {
            auto error = result.find("_error");
            if (error != result.end())
                showMessage(L"Ombrix", error->is_string() ? error->get<std::string>() : error->dump());
        }
        // An install put off by installUpdate starts once the last pending action has reported
        // back.
        if (installPending && worker.pendingActions() == 0) installUpdate();
    } else if (auto it = event.find("fatal"); it != event.end()) {
        showMessage(L"Ombrix controller", it->is_string() ? it->get<std::string>() : it->dump());
        requestExit(1);
    }
}

}  // namespace ombrix
