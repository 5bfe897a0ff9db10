// settings.json that could not be read: Tor does not start on the defaults shown in its place,
// a start waits for a file that another program holds, nothing is saved over it, and a change
// made on the shown defaults never replaces what the file holds once it is read.
#include "common/stored_edits.h"
#include "common/text.h"
#include "engine/engine_impl.h"

#include <stdexcept>

namespace ombrix {

void TorEngine::Impl::settingsStayUnread(bool news) {
    const SettingsReadFailure& failure = settingsFile.failure();
    // Access denied, a folder in the way: a waiting start ends, and lastError says what to do.
    if (startAwaitingSettings && !passesByItself(failure))
        endSettingsWait();
    else
        refreshStandingNotice();
    if (news) {
        std::string line = standingNotice();
        // The sentence of any other failure already gives the system's reason.
        if (failure.problem == SettingsReadProblem::Held || failure.problem == SettingsReadProblem::Denied)
            line += " (" + failure.systemText + ")";
        log("warn", line);
    }
}

void TorEngine::Impl::settingsBecameReadable(SettingsOutcome outcome) {
    applyPorts();
    if (outcome == SettingsOutcome::Loaded) {
        // What the user saw and may have edited were defaults, not these.
        ++settingsGeneration;
        staleNotice = staleChangeNotice(settingsFile.pathText());
        log("info", "Saved settings loaded from " + settingsFile.pathText() + ".");
    }
    // A start that waited for the user's settings does not go on with defaults in place of a
    // broken file: lastError says they are active, and Connect starts on them if the user wants.
    if (outcome == SettingsOutcome::Broken) endSettingsWait();
    if (outcome == SettingsOutcome::Missing) {
        const std::string& path = settingsFile.pathText();
        if (startAwaitingSettings) {
            // Nor with defaults in place of a file that is gone: the user says whether to.
            endSettingsWait();
            defaultsNotice = settingsGoneNotice(path);
            clearLastError();
            log("warn", defaultsNotice);
        } else {
            log("info", settingsRemovedLine(path));
        }
    }
    if (autoStartUnknown && !startAwaitingSettings) {
        const Json& settings = state["settings"];
        autoStartPending = settings.contains("autoStart") && settings["autoStart"] == true;
    }
    autoStartUnknown = false;
    refreshStandingNotice();
}

void TorEngine::Impl::loadUnreadSettings() {
    if (settingsUnread()) loadSavedSettings(std::chrono::milliseconds(0));
}

bool TorEngine::Impl::settingsReadyForStart() {
    loadUnreadSettings();
    if (!settingsUnread()) {
        // Tor starts on what the file holds now, also when another program changed it.
        takeUpOutsideChange();
        return true;
    }
    if (passesByItself(settingsFile.failure())) return false;
    throw std::runtime_error(startRefusedNotice(settingsFile.failure()));
}

void TorEngine::Impl::refuseChangeOnOtherSettings(const Json& args) {
    if (settingsUnread()) throw ActionRefused(changeRefusedNotice(settingsFile.failure()));
    const auto made = args.find(kSettingsGenerationKey);
    if (made == args.end()) return;
    if (!made->is_number_integer()) throw std::runtime_error("The settings generation must be a whole number");
    if (made->get<std::int64_t>() == settingsGeneration) return;
    // Compare before write: the change was made on settings that are no longer in force.
    if (made->get<std::int64_t>() < settingsGeneration) throw ActionRefused(staleNotice);
    throw std::runtime_error("The settings generation is not one this engine has shown");
}

std::string TorEngine::Impl::standingNotice() const {
    if (settingsUnread())
        return startAwaitingSettings ? startWaitsNotice(settingsFile.failure())
                                     : unreadSettingsNotice(settingsFile.failure());
    // What the file holds is not in force (changed outside into what does not load, or what Tor
    // cannot run on): said for as long as it holds.
    std::string notInForce = settingsFile.notice();
    if (!notInForce.empty()) return notInForce;
    if (!unsavedNotice.empty() || !settingsFile.defaultsInForce()) return unsavedNotice;
    return defaultsNotice;
}

void TorEngine::Impl::clearLastError() {
    noticeShown = standingNotice();
    state["lastError"] = noticeShown;
    lastErrorTransient = false;
}

void TorEngine::Impl::refreshStandingNotice() {
    if (state["lastError"] == "" || state["lastError"] == noticeShown) clearLastError();
}

void TorEngine::Impl::awaitSettings() {
    const bool news = !startAwaitingSettings;
    startAwaitingSettings = true;
    state["status"] = kWaitingForSettingsStatus;
    state["operation"] = "Waiting for settings.json";
    // Whatever failed before, what holds now is that Tor waits, and why.
    clearLastError();
    if (news) log("info", standingNotice());
    reportProgress(true);
}

void TorEngine::Impl::endSettingsWait() {
    if (!startAwaitingSettings) return;
    startAwaitingSettings = false;
    if (state["status"] == kWaitingForSettingsStatus) {
        state["status"] = "Stopped";
        state["operation"] = "";
    }
    refreshStandingNotice();
}

void TorEngine::Impl::tickUnreadSettings() {
    if (settingsUnread()) {
        // Quickly while a start waits, or while another program replaces or writes the file.
        const std::chrono::milliseconds every = startAwaitingSettings || settingsFile.settlingSoon()
                                                    ? kSettingsReadRetry
                                                    : std::chrono::milliseconds(kUnreadSettingsRetry);
        try {
            if (Clock::now() - settingsFile.lastRead() >= every) loadUnreadSettings();
        } catch (const std::exception& failure) {
            // The folder cannot even be looked into: told once, like any lasting failure.
            settingsStayUnread(settingsFile.stayUnread(
                settingsReadFailure(settingsFile.pathText(), 0, failureText(failure, "an unexpected error"))));
        }
    }
    // start ends the wait itself before anything can fail.
    if (startAwaitingSettings && !settingsUnread()) start();
}

}  // namespace ombrix
