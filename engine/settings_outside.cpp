// settings.json changed by another program while the engine runs (restored, edited by hand,
// replaced, removed): it is read before anything is saved over it, and what it holds is put in
// force as a saved change would be.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/measurement_history.h"

#include <functional>

namespace ombrix {

namespace {

std::size_t bytesHash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// What a user would call their settings: a load that brings the same leaves everything as it is.
bool sameSettings(const TorEngine::Impl::StoredParts& a, const TorEngine::Impl::StoredParts& b) {
    return a.settings == b.settings && a.route == b.route && a.bridges == b.bridges && a.bookmarks == b.bookmarks &&
           a.history == b.history && a.measurements == b.measurements;
}

}  // namespace

void TorEngine::Impl::knowSettingsFile(const FileStamp& stamp, std::string_view bytes) {
    knownSettingsStamp = stamp;
    knownSettingsHash = stamp.exists ? bytesHash(bytes) : 0;
}

TorEngine::Impl::SettingsFileNow TorEngine::Impl::examineSettingsFile(std::optional<std::string>& text,
                                                                      FileStamp& stamp) {
    const auto look = lookAtFile(settingsPath);
    if (look && *look == knownSettingsStamp) return SettingsFileNow::Known;
    if (look && !look->exists) return SettingsFileNow::Missing;
    try {
        text = readFileLimited(settingsPath, kSettingsFileLimit, &stamp);
    } catch (const FileReadError& error) {
        if (error.systemError == ERROR_FILE_NOT_FOUND || error.systemError == ERROR_PATH_NOT_FOUND)
            return SettingsFileNow::Missing;
        return SettingsFileNow::Unreadable;
    } catch (const std::exception&) {
        text.reset();  // opened but too large: not settings, as text that does not parse
    }
    // Written again with the same bytes (a copy put back, a sync tool): still the file known.
    if (text && knownSettingsStamp.exists && bytesHash(*text) == knownSettingsHash) {
        knownSettingsStamp = stamp;
        return SettingsFileNow::Known;
    }
    return SettingsFileNow::Changed;
}

bool TorEngine::Impl::settingsFileKnown() {
    std::optional<std::string> text;
    FileStamp stamp;
    return examineSettingsFile(text, stamp) == SettingsFileNow::Known;
}

bool TorEngine::Impl::takeUpOutsideChange() {
    // An unread file has its own reading; only a file read or written here can change under it.
    if (settingsUnread) return false;
    lastSettingsLook = Clock::now();
    settingsLookDue = false;
    std::optional<std::string> text;
    FileStamp stamp;
    switch (examineSettingsFile(text, stamp)) {
    case SettingsFileNow::Known: changedUnloadableSince.reset(); return false;
    case SettingsFileNow::Missing:
        // Nothing to read and nothing to lose: the settings in force are saved there again.
        if (knownSettingsStamp.exists)
            log("info", pathToUtf8(settingsPath) +
                            " was removed outside Ombrix; the settings in force are written there with the next save.");
        knowSettingsFile(FileStamp{}, {});
        changedUnloadableSince.reset();
        return false;
    case SettingsFileNow::Unreadable: return false;  // held by its writer: read at the next look
    case SettingsFileNow::Changed: break;
    }
    const std::int64_t generation = settingsGeneration;
    loadChangedSettings(text, stamp);
    return settingsGeneration != generation;
}

void TorEngine::Impl::tickOutsideChange() {
    if (settingsUnread) return;
    // Quickly while a changed file holds no settings: its writer may not have finished.
    const auto every = changedUnloadableSince ? std::chrono::milliseconds(kSettingsReadRetry)
                                              : std::chrono::milliseconds(kSettingsLookEvery);
    if (!settingsLookDue && Clock::now() - lastSettingsLook < every) return;
    takeUpOutsideChange();
}

void TorEngine::Impl::loadChangedSettings(const std::optional<std::string>& text, const FileStamp& stamp) {
    const std::string path = pathToUtf8(settingsPath);
    std::string torrcBefore;
    try {
        torrcBefore = buildTorrc(state["settings"], state["route"], state["bridges"]);
    } catch (const std::exception&) {
    }
    const StoredParts before = storedParts();
    // What the file leaves out is the defaults', as when it is read at launch.
    putStoredDefaults();
    Json working = defaultSettings(appFolder);
    try {
        loadSettingsText(text, stamp, working, true);
    } catch (const std::exception& failure) {
        restoreStoredParts(before);
        const auto now = Clock::now();
        if (!changedUnloadableSince) changedUnloadableSince = now;
        // Its writer may not have finished: read again soon, and save nothing over it meanwhile.
        if (now - *changedUnloadableSince < kSettingsGoneAfter) return;
        changedUnloadableSince.reset();
        // Not settings for good: the settings in force stay, and what the file held is kept
        // before the next save replaces it. An empty file holds nothing to keep.
        knowSettingsFile(stamp, text.value_or(std::string()));
        std::filesystem::path keptAs;
        if (!text || !text->empty()) settingsAsidePending = !keepUnreadableSettingsAside(&keptAs);
        unloadableNotice =
            changedUnloadableNotice(path, failureText(failure, "a saved setting has a value of the wrong type"),
                                    keptAs.empty() ? std::string() : pathToUtf8(keptAs));
        state["lastError"] = unloadableNotice;
        lastErrorTransient = false;
        log("warn", unloadableNotice);
        return;
    }
    changedUnloadableSince.reset();
    if (sameSettings(storedParts(), before)) return;
    ++settingsGeneration;
    staleNotice = staleOnChangedNotice(path);
    settingsDefaultsInForce = false;
    log("info", settingsChangedOutsideLine(path));
    // What told that the user's settings were gone or not loadable no longer holds.
    if (state["lastError"] == settingsGoneNotice(path) || state["lastError"] == kDefaultsActiveNotice)
        clearLastError();
    withdrawUnloadableNotice();
    applyPorts();
    for (const Json& record : unsavedRecords) appendHistoryRecord(measurements, record);
    applyLoadedSettings(torrcBefore);
    if (!unsavedRecords.empty()) saveSettingsOrReport();
}

void TorEngine::Impl::applyLoadedSettings(const std::string& torrcBefore) {
    if (!torRunning()) return;
    std::string torrcNow;
    try {
        torrcNow = buildTorrc(state["settings"], state["route"], state["bridges"]);
    } catch (const std::exception&) {
    }
    if (torrcNow == torrcBefore) return;
    try {
        // A configuration that Tor refuses leaves it running as it was; lastError says why.
        prepareRestart(state["settings"], state["route"], state["bridges"]);
        stop(kRestartingStatus);
        startAgain("Tor could not be started again on the settings changed outside Ombrix.", kRestartingStatus);
    } catch (const std::exception& failure) {
        recordFailure(failure, "Tor could not be started on the settings changed outside Ombrix.");
    }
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
