// Administrator mode, the App's side: the status the Settings page shows and its two actions.
#include "app/app.h"

#include "common/text.h"
#include "ui/json_getters.h"
#include "common/connection_status.h"
#include "app/admin_relaunch.h"
#include "common/elevation.h"
#include "update/elevated_task.h"

namespace ombrix {

namespace {

constexpr std::uint32_t kPromptDeclined = 1223;

// Only the declined-prompt code gets its own text; any other error code falls to the caller's
// wording, and the number itself is not shown.
Json declinedOr(std::uint32_t error, const char* otherwise) {
    return Json{{"_error", error == kPromptDeclined ? "Not changed: the Windows permission prompt was declined."
                                                    : otherwise}};
}

}  // namespace

void App::refreshAdminStatus() {
    const update::ElevationStatus status = update::elevationStatus();
    adminStatus = Json{{"elevated", status.elevated},
                       {"registered", status.taskReady},
                       {"available", status.canElevate},
                       {"reason", toUtf8(status.reason)}};
    // Kept in two places: applyStateEvent replaces state with each snapshot and puts adminStatus
    // back into it. Before the first snapshot nothing is sent to the UI.
    state["admin"] = adminStatus;
    if (ui && stateReceived) ui->setState(state);
}

// An elevated process registers the task itself and reports back. Otherwise an elevated copy is
// started: on success this process exits without a result, on failure it stays and tells why.
void App::adminEnable() {
    if (update::isElevated()) {
        Json result = Json::object();
        try {
            update::registerElevatedTask();
        } catch (const std::exception& failure) {
            result = Json{{"_error", failure.what()}};
        }
        refreshAdminStatus();
        deliverResult("admin.enable", result);
        return;
    }
    std::uint32_t error = 0;
    if (update::relaunchAsAdmin(adminEnableArguments(state), false, error)) {
        requestExit();
        return;
    }
    refreshAdminStatus();
    deliverResult("admin.enable", declinedOr(error, "Ombrix could not be started as administrator."));
}

// Without elevation the removal is handed to an elevated copy while this process keeps running.
// Errors end up in the result, and the status is read again before it goes out.
void App::adminDisable() {
    Json result = Json::object();
    try {
        if (update::isElevated()) {
            update::removeElevatedTask();
        } else {
            std::uint32_t error = 0;
            if (!update::relaunchAsAdmin(L"--admin-disable", true, error))
                result = declinedOr(error, "The start-up task could not be removed.");
        }
    } catch (const std::exception& failure) {
        result = Json{{"_error", failure.what()}};
    }
    refreshAdminStatus();
    deliverResult("admin.disable", result);
}

}  // namespace ombrix
