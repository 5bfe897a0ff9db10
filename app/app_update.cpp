// The App's side of self-update: when checks run, the tasks on the update thread, their outcomes
// on the UI thread, the offer, the deferred install and the exit after the installer started.
#include "app/app.h"

#include "app/update_text.h"
#include "ui/json_getters.h"

namespace ombrix {

namespace {

// Runs on the update thread. The three result states become exclusive flags: 2 gives available
// true with error and upToDate false, 1 sets only upToDate, 0 only error.
Json checkedPayload(const update::CheckResult& result, bool manual, bool offer) {
    return Json{{"available", result.state == 2},
                {"error", result.state == 0},
                {"upToDate", result.state == 1},
                {"message", toAscii(result.message)},
                {"version", result.release.version},
                {"sha256", result.release.sha256},
                {"artifact", result.release.artifact},
                {"force", result.release.force},
                {"manual", manual},
                {"offer", offer}};
}

}  // namespace

// An unanswered update question means no automatic checks; once answered, a missing updateCheck
// counts as on.
bool App::autoUpdateCheckEnabled() const {
    const Json& settings = jsonObject(state, "settings");
    return jsonBool(settings, "updateAsked", false) && jsonBool(settings, "updateCheck", true);
}

// Before the first snapshot nothing is sent, yet nothing is lost: applyStateEvent copies
// updateState into each snapshot.
void App::publishUpdateState() {
    if (!ui) return;
    state["update"] = updateState;
    if (stateReceived) ui->setState(state);
}

void App::checkForUpdate(bool manual, bool offer, bool force) {
    if (closing || updateTaskRunning || installing || (!force && !autoUpdateCheckEnabled())) return;
    updateState["state"] = "checking";
    publishUpdateState();
    // The task only uses the services and posts its outcome; updateState and release are touched
    // on the UI thread alone, so they need no lock.
    runBackground([this, manual, offer] {
        if (!manual) updates.cleanOldDownloads();
        postEvent(Json{{"updateChecked", checkedPayload(updates.check(), manual, offer)}});
    });
}

void App::onUpdateChecked(const Json& payload) {
    updateTaskRunning = false;
    updateState["message"] = jsonString(payload, "message", "");
    updateState["error"] = jsonBool(payload, "error", false);
    updateState["upToDate"] = jsonBool(payload, "upToDate", false);
    updateState["checkedAt"] = checkedAtText();
    const bool available = jsonBool(payload, "available", false);
    updateState["setupUrl"] = available ? updates.downloadBase + jsonString(payload, "artifact", "") : std::string();
    if (!available) {
        updateState["state"] = "idle";
        updateState["latest"] = "";
        publishUpdateState();
        return;
    }
    release.version = jsonString(payload, "version", "");
    release.sha256 = jsonString(payload, "sha256", "");
    release.artifact = jsonString(payload, "artifact", "");
    release.force = jsonBool(payload, "force", false);
    releaseKnown = true;
    updateState["state"] = "available";
    updateState["latest"] = release.version;
    publishUpdateState();
    // A forced release installs without asking. Otherwise a skipped version stays quiet on
    // automatic checks but is offered on a manual one: with 1.4.0 skipped, a timer check that
    // finds 1.4.0 only publishes the state.
    if (release.force) {
        installUpdate();
    } else if (jsonBool(payload, "offer", false) &&
               (jsonBool(payload, "manual", false) || update::loadSkippedVersion() != release.version)) {
        if (ui) ui->offerUpdate(release.version);
    }
}

void App::installUpdate() {
    if (updateTaskRunning || installing || !releaseKnown) return;
    // Pending worker actions finish first; applyEvent calls again when the last one has reported.
    if (worker.pendingActions() > 0) {
        installPending = true;
        return;
    }
    // Stays set after a success, until the process exits; only onUpdateDone with a failure clears
    // it.
    installing = true;
    installPending = false;
    if (jsonBool(updateState, "error", false)) {
        updateState["error"] = false;
        updateState["message"] = "";
    }
    updateState["state"] = "downloading";
    updateState["percent"] = 0;
    updateState["latest"] = release.version;
    publishUpdateState();
    // The release is copied into the task, so a later change of the member cannot reach the
    // running install.
    runBackground([this, chosen = release] {
        const update::Result result =
            updates.install(chosen, [this](int percent) { postEvent(Json{{"updateProgress", percent}}); });
        postEvent(Json{{"updateDone", {{"ok", result.ok}, {"message", toAscii(result.message)}}}});
    });
}

void App::onUpdateDone(const Json& payload) {
    updateTaskRunning = false;
    if (jsonBool(payload, "ok", false)) {
        updateState["state"] = "installing";
        publishUpdateState();
        // Leaves the "installing" state on screen for 1500 ms before onTimer calls requestExit.
        SetTimer(window, kExitTimer, kExitDelayMs, nullptr);
        return;
    }
    // The release is still known, so going back to "available" lets the user start the install
    // again.
    installing = false;
    updateState["error"] = true;
    updateState["message"] = "Update failed: " + jsonString(payload, "message", "");
    updateState["state"] = "available";
    publishUpdateState();
}

}  // namespace ombrix
