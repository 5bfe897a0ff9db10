// The engine log, the settings.json writer and the pruning of Tor's guard-reset backups.
#include "common/error_text.h"
#include "common/files.h"
#include "common/json_limits.h"
#include "common/text.h"
#include "common/time_text.h"
#include "engine/engine_impl.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

constexpr size_t kLogMessageBytes = 4096;
constexpr size_t kLogEntries = 400;

}  // namespace

std::string failureText(const std::exception& failure, const char* libraryWords) {
    if (dynamic_cast<const Json::exception*>(&failure)) return libraryWords;
    return utf8Prefix(validUtf8(failure.what()), kLogMessageBytes);
}

void TorEngine::Impl::log(std::string level, std::string message) {
    // Messages carry Tor's words, which need not be UTF-8; a cut never splits a character, so the
    // snapshot always serialises. The few bytes past the limit let a character that straddles it
    // be recognised before it is dropped.
    if (message.size() > kLogMessageBytes + 3) message.resize(kLogMessageBytes + 3);
    message = utf8Prefix(validUtf8(std::move(message)), kLogMessageBytes);
    ++logSequence;
    Json& logs = state["logs"];
    logs.push_back(Json{{"id", logSequence}, {"time", timeText(true)}, {"level", std::move(level)},
                        {"message", std::move(message)}});
    if (logs.size() > kLogEntries) logs.erase(logs.begin(), logs.begin() + static_cast<long>(logs.size() - kLogEntries));
}

Json TorEngine::Impl::buildPersistedDocument() {
    const LentDocument lent(*this);
    return lent;
}

std::string serialiseStored(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::strict);
}

void TorEngine::Impl::saveSettings() { writeSettings(std::nullopt, SettingsFile::Writer::User); }

void TorEngine::Impl::writeSettings(std::optional<std::string> text, SettingsFile::Writer writer) {
    if (!text) text = storedSettingsText();
    ensureDataFolders();
    try {
        settingsFile.write(*text, writer);
    } catch (const FileSaveError& failure) {
        // The engine's own records tell their own failure; only the user made a change.
        if (writer == SettingsFile::Writer::Own) throw;
        throw FileSaveError("Changes cannot be saved: " + fileFailureText(failure), failure.replacing,
                            failure.systemError);
    }
    recordsSaved();
    // Saving works again, and the file holds what is in force: earlier sentences no longer hold.
    unsavedNotice.clear();
    refreshStandingNotice();
}

void TorEngine::Impl::recordsSaved() {
    unsavedRecords = Json::array();
    recordsWaitTold = false;
}

void TorEngine::Impl::saveSettingsOrReport() {
    // What is not in force waits for the user's own save, and a change settling for its
    // judgement; the records wait with them.
    if (!settingsFile.takesOwnRecords()) return;
    std::string text;
    try {
        text = storedSettingsText();
        // The file known holds what is in force already, records included (another program's
        // formatting of the same settings, a file just loaded): nothing to write.
        if (settingsFile.holdsDocument(text)) {
            recordsSaved();
            return;
        }
        writeSettings(std::move(text), SettingsFile::Writer::Own);
        return;
    } catch (const SettingsChangedOutside&) {
        // Not a failure to save: the file is read at the next tick, and what is unsaved here is
        // saved onto what it holds then.
        return;
    } catch (const SettingsWait&) {
        return;
    } catch (const FileSaveError& failure) {
        if (failure.held) {
            // Another program reads it: the records wait in memory and the tick tries again. The
            // user changed nothing, so nothing says a change cannot be saved.
            if (!recordsWaitTold)
                log("info", settingsFile.pathText() +
                                " is held open by another program; Ombrix saves its records there once it lets go.");
            recordsWaitTold = true;
            return;
        }
        text = fileFailureText(failure);
    } catch (const std::exception& failure) {
        text = failureText(failure, "These settings cannot be saved.");
    }
    tellUnsaved(text);
}

void TorEngine::Impl::tellUnsaved(const std::string& text) {
    // Told once in the log; lastError shows it for as long as it holds, unless another failure
    // is shown, after which it comes back.
    if (text != unsavedNotice) {
        unsavedNotice = text;
        log("warn", text);
    }
    refreshStandingNotice();
}

void TorEngine::Impl::storeAfterFailure(bool saveSettingsToo) {
    try {
        writeStoredTorrc();
    } catch (const FileSaveError& failure) {
        // The next start writes torrc again; the action's own failure is the one to show.
        log("warn", fileFailureText(failure));
    } catch (const std::exception& failure) {
        log("warn", failureText(failure, "Tor's configuration could not be written."));
    }
    if (saveSettingsToo) saveSettingsOrReport();
}

std::string fileFailureText(const FileSaveError& failure) {
    if (failure.held)
        return std::string(failure.what()) + ": another program holds it open; close that program, then try again";
    return std::string(failure.what()) + ": " + toUtf8(windowsErrorText(failure.systemError));
}

std::string TorEngine::Impl::storedSettingsText() {
    const LentDocument lent(*this);
    return storedTextOf(lent);
}

std::string TorEngine::Impl::StoredParts::storedText() const {
    return storedTextOf(Json{{"settings", settings},
                             {"route", route},
                             {"bridges", bridges},
                             {"bookmarks", bookmarks},
                             {"history", history},
                             {"measurements", measurements},
                             {"countries", countries}});
}

std::string storedTextOf(const Json& document) {
    if (!jsonNestingWithin(document))
        throw std::runtime_error("These settings are nested too deeply to be loaded again, so they were not saved.");
    std::string text;
    try {
        text = serialiseStored(document);
    } catch (const Json::exception&) {
        throw std::runtime_error("These settings hold text that is not valid UTF-8, so they were not saved.");
    }
    if (text.size() > kSettingsFileLimit)
        throw std::runtime_error(
            "These settings would make settings.json larger than 4 MB, which cannot be loaded again, so they were "
            "not saved.");
    return text;
}

void TorEngine::Impl::saveOrRestore(const char* key, Json previous) {
    try {
        saveSettings();
    } catch (...) {
        state[key] = std::move(previous);
        throw;
    }
}

TorEngine::Impl::LentDocument::LentDocument(Impl& engine) {
    // The members move into the document and back: with a full measurement history a copy of
    // them would cost more than writing the text.
    lend(engine.state.at("settings"), "settings");
    lend(engine.state.at("route"), "route");
    lend(engine.state.at("bridges"), "bridges");
    lend(engine.state.at("bookmarks"), "bookmarks");
    lend(engine.state.at("history"), "history");
    lend(engine.measurements, "measurements");
    lend(engine.state.at("availableCountries"), "countries");
}

void TorEngine::Impl::LentDocument::lend(Json& owner, const char* key) {
    Json& slot = document[key];
    slot = std::move(owner);
    loans.emplace_back(&owner, &slot);
}

TorEngine::Impl::LentDocument::~LentDocument() {
    for (auto& [owner, slot] : loans) *owner = std::move(*slot);
}

void TorEngine::Impl::pruneGuardResetBackups(unsigned keep) {
    static const std::wstring kPrefix = L"state.before-guard-reset-";
    std::error_code error;
    std::filesystem::directory_iterator listing(torDataFolder, error);
    if (error) return;
    std::vector<std::filesystem::path> backups;
    for (; listing != std::filesystem::directory_iterator(); ++listing) {
        const std::wstring name = listing->path().filename().native();
        if (name.size() >= kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0)
            backups.push_back(listing->path());
    }
    keepNewestFiles(backups, keep);
}

}  // namespace ombrix
