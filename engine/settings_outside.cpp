// settings.json changed by another program while the engine runs (restored, edited by hand,
// replaced, removed): it is read before anything is saved over it, and what it holds is put in
// force as a saved change of the same content is.
#include "common/settings_file_lines.h"
#include "common/stored_edits.h"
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
    bool changed = false;
    if (look.kind != SettingsFile::Look::NotAFile && look.kind != SettingsFile::Look::Unreadable &&
        (unsavedNotice == notAFileNotice(path, true) || unsavedNotice == notAFileNotice(path, false))) {
        // The name is a file's again (or nobody's): saving can work, and the next save says so.
        unsavedNotice.clear();
    }
    switch (look.kind) {
    case SettingsFile::Look::Unchanged: break;
    case SettingsFile::Look::Removed:
        log("info", path + " was removed outside Ombrix; the settings in force are written there with the next save.");
        break;
    case SettingsFile::Look::Unreadable: break;  // held by its writer: read at the next look
    case SettingsFile::Look::NotAFile: {
        std::error_code error;
        tellUnsaved(notAFileNotice(path, std::filesystem::is_directory(settingsPath(), error)));
        break;
    }
    case SettingsFile::Look::Changed: {
        const std::int64_t generation = settingsGeneration;
        std::optional<LoadedSettings> loaded;
        try {
            loaded = readStoredParts(look.text);
        } catch (const std::exception& failure) {
            // Its writer may not have finished: read again soon, and nothing is saved over it
            // meanwhile. Judged, it does not load: the settings in force stay.
            if (settingsFile.changeDidNotLoad(look.text, look.stamp,
                                              failureText(failure, "a saved setting has a value of the wrong type"))) {
                log("warn", settingsFile.notice());
                clearLastError();
            }
            break;
        }
        settingsFile.loaded(look.stamp, look.text.value_or(std::string()));
        putLoadedInForce(std::move(*loaded), LoadOrigin::Outside);
        changed = settingsGeneration != generation;
        break;
    }
    }
    refreshStandingNotice();
    return changed;
}

void TorEngine::Impl::putLoadedInForce(LoadedSettings loaded, LoadOrigin origin) {
    const std::string& path = settingsFile.pathText();
    StoredParts& parts = loaded.parts;
    // Records made here wait until a file that holds settings takes them.
    for (const Json& record : unsavedRecords) appendHistoryRecord(parts.measurements, record);
    const bool same = sameUserSettings(parts, storedParts());
    if (!same && torRunning() && configurationDiffers(parts.settings, parts.route, parts.bridges)) {
        // Tor runs on what the file holds exactly as on the same change saved here: started again
        // through the configuration test, with everything the file holds in force at once. What
        // it refuses leaves Tor on the settings in force, and the file as the user wrote it.
        try {
            putInForce(std::move(parts), Change::Loaded);
        } catch (const std::exception&) {
            // putInForce marked the file as not in force before anything could save over it.
            log("warn", settingsFile.notice());
            // While Tor is down after all, lastError goes on saying why, and that it comes back.
            if (torRunning()) clearLastError();
            return;
        }
    } else {
        installStoredParts(std::move(parts));
        applyPorts();
    }
    // Whatever it holds, a file in force ends what told that the user's settings were gone or
    // could not be loaded (the caller's refresh of the standing notice takes the sentence away).
    settingsFile.inForce();
    if (!same && origin == LoadOrigin::Outside) {
        ++settingsGeneration;
        staleNotice = staleOnChangedNotice(path);
        log("info", settingsChangedOutsideLine(path));
    }
    saveRecoveredTorPath(std::move(loaded.recoveredTorPath));
    if (!unsavedRecords.empty()) saveSettingsOrReport();
    storePendingUpdateAnswer();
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
    if (!settingsFile.lookDue()) return;
    takeUpOutsideChange();
    // Records that waited for another program to let go of the file are tried again.
    if (!unsavedRecords.empty() && settingsFile.takesOwnRecords()) saveSettingsOrReport();
    storePendingUpdateAnswer();
}

void TorEngine::Impl::applyUpdateAnswer(const Json& answer) {
    Json& settings = state["settings"];
    for (const char* key : kUpdateAnswerKeys) settings[key] = answer["settings"][key];
}

void TorEngine::Impl::storePendingUpdateAnswer() {
    if (!pendingUpdateAnswer || !settingsFile.judged()) return;
    const Json answer = std::move(*pendingUpdateAnswer);
    pendingUpdateAnswer.reset();
    applyUpdateAnswer(answer);
    try {
        saveSettings();
    } catch (const SettingsChangedOutside&) {
        // Changed again meanwhile: stored once that change is judged.
        pendingUpdateAnswer = answer;
    } catch (const std::exception& failure) {
        // In force all the same; any later save of settings.json stores it.
        log("warn", "The answer to the update question could not be saved: " +
                        failureText(failure, "These settings cannot be saved."));
    }
}

void TorEngine::Impl::recordOwn(Json record) {
    appendHistoryRecord(unsavedRecords, record);
    appendHistoryRecord(measurements, std::move(record));
}

}  // namespace ombrix
