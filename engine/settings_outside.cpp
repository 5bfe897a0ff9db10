// settings.json changed by another program while the engine runs (restored, edited by hand,
// replaced, removed): it is read before anything is saved over it, and what it holds is put in
// force as a saved change of the same content is.
#include "common/settings_file_lines.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/measurement_history.h"

namespace ombrix {

namespace {

// What a user would call their settings: a load that brings the same leaves everything as it
// is, whatever records of the engine's own wait to be saved.
bool sameUserSettings(const TorEngine::Impl::StoredParts& a, const TorEngine::Impl::StoredParts& b) {
    return a.settings == b.settings && a.route == b.route && a.bridges == b.bridges && a.bookmarks == b.bookmarks &&
           a.history == b.history;
}

// Where a folder took the name of a known settings.json, saves are refused in these words.
std::string notAFileNotice(const std::string& path, bool folder) {
    return changeRefusedNotice(settingsNotAFile(path, folder));
}

}  // namespace

bool TorEngine::Impl::takeUpOutsideChange() {
    // An unread file has its own reading; only a file read or written here can change under it.
    if (settingsUnread()) return false;
    const std::string& path = settingsFile.pathText();
    const SettingsFile::Look look = settingsFile.look();
    if (look.kind != SettingsFile::Look::NotAFile && look.kind != SettingsFile::Look::Unreadable &&
        (unsavedNotice == notAFileNotice(path, true) || unsavedNotice == notAFileNotice(path, false))) {
        // The name is a file's again (or nobody's): saving can work, and the next save says so.
        unsavedNotice.clear();
        refreshStandingNotice();
    }
    switch (look.kind) {
    case SettingsFile::Look::Known: settingsFile.changeSettled(); return false;
    case SettingsFile::Look::Removed:
        log("info", path + " was removed outside Ombrix; the settings in force are written there with the next save.");
        return false;
    case SettingsFile::Look::Unreadable: return false;  // held by its writer: read at the next look
    case SettingsFile::Look::NotAFile: {
        std::error_code error;
        tellUnsaved(notAFileNotice(path, std::filesystem::is_directory(settingsPath, error)));
        return false;
    }
    case SettingsFile::Look::Changed: break;
    }
    const std::int64_t generation = settingsGeneration;
    const StoredParts before = storedParts();
    // What the file leaves out is the defaults', as when it is read at launch.
    putStoredDefaults();
    Json working = defaultSettings(appFolder);
    try {
        loadSettingsText(look.text, working, true);
    } catch (const std::exception& failure) {
        restoreStoredParts(before);
        std::string keptAs;
        // Its writer may not have finished: read again soon, and nothing is saved over it meanwhile.
        if (settingsFile.changedNotLoaded(look.text, look.stamp, &keptAs))
            keepSettingsOverChange(failureText(failure, "a saved setting has a value of the wrong type"), keptAs);
        return false;
    }
    settingsFile.loaded(look.stamp, look.text.value_or(std::string()));
    takeUpLoadedChange(before, look.text);
    return settingsGeneration != generation;
}

void TorEngine::Impl::takeUpLoadedChange(const StoredParts& before, const std::optional<std::string>& text) {
    const std::string& path = settingsFile.pathText();
    // Records made here wait until a file that holds settings takes them.
    for (const Json& record : unsavedRecords) appendHistoryRecord(measurements, record);
    const StoredParts loaded = storedParts();
    if (!sameUserSettings(loaded, before)) {
        if (torRunning() && configurationDiffers(before.settings, before.route, before.bridges)) {
            // Tor runs on what the file holds exactly as on the same change saved here: started
            // again through the configuration test. What it refuses leaves Tor as it was, on the
            // settings in force, and the file waits for the user.
            restoreStoredParts(before);
            try {
                putInForce(loaded.settings, loaded.route, loaded.bridges, false);
            } catch (const std::exception& failure) {
                // putInForce put back the settings, route, bridges and ports it replaced.
                std::string keptAs;
                settingsFile.refused(text, &keptAs);
                keepSettingsOverChange("Tor cannot run on it: " + failureText(failure, "an unexpected error"), keptAs);
                return;
            }
            restoreStoredParts(loaded);
        }
        ++settingsGeneration;
        staleNotice = staleOnChangedNotice(path);
        settingsDefaultsInForce = false;
        log("info", settingsChangedOutsideLine(path));
        // What told that the user's settings were gone or not loadable no longer holds.
        if (state["lastError"] == settingsGoneNotice(path) || state["lastError"] == kDefaultsActiveNotice)
            clearLastError();
        applyPorts();
    }
    withdrawUnloadableNotice();
    saveRecoveredTorPath();
    if (!unsavedRecords.empty()) saveSettingsOrReport();
}

void TorEngine::Impl::keepSettingsOverChange(const std::string& reason, const std::string& keptAs) {
    unloadableNotice = changedUnloadableNotice(settingsFile.pathText(), reason, keptAs);
    state["lastError"] = unloadableNotice;
    lastErrorTransient = false;
    log("warn", unloadableNotice);
}

bool TorEngine::Impl::configurationDiffers(const Json& settings, const Json& route, const Json& bridges) const {
    const Json& now = state["settings"];
    for (const char* key : {"torPath", "socksPort", "controlPort"})
        if (settings.value(key, Json()) != now.value(key, Json())) return true;
    if (route != state["route"] || bridges != state["bridges"]) return true;
    try {
        return buildTorrc(settings, route, bridges) != buildTorrc(now, state["route"], state["bridges"]);
    } catch (const std::exception&) {
        return true;
    }
}

void TorEngine::Impl::tickOutsideChange() {
    if (settingsFile.lookDue()) takeUpOutsideChange();
}

void TorEngine::Impl::withdrawUnloadableNotice() {
    if (unloadableNotice.empty()) return;
    if (state["lastError"] == unloadableNotice) clearLastError();
    unloadableNotice.clear();
}

void TorEngine::Impl::recordOwn(Json record) {
    appendHistoryRecord(unsavedRecords, record);
    appendHistoryRecord(measurements, std::move(record));
}

}  // namespace ombrix
