#pragma once
// The engine's whole state. Only the engine's own files and its tests include this.
#include "common/connection_status.h"
#include "common/files.h"
#include "common/json.h"
#include "engine/curl_command.h"
#include "engine/managed_process.h"
#include "engine/settings_file.h"
#include "engine/settings_read_failure.h"
#include "engine/tor_engine.h"
#include "route/route_model.h"
#include "torctl/command_fn.h"
#include "torctl/control_client.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix {

class TorEngine::Impl {
public:
    using Clock = std::chrono::steady_clock;
    using Path = std::filesystem::path;

    explicit Impl(std::wstring appFolder);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Settings and snapshot.
    static Path torPathFromSettings(const Json& settings);
    void applyPorts();
    CommandFn command();
    int cooldownSeconds() const;

    // Log and settings.json.
    void log(std::string level, std::string message);
    // A copy of the settings.json document.
    Json buildPersistedDocument();
    // The settings.json document made of the engine's own members for as long as it lives;
    // they return to the engine when it ends, also after a failed serialisation.
    class LentDocument {
    public:
        explicit LentDocument(Impl& engine);
        ~LentDocument();
        LentDocument(const LentDocument&) = delete;
        LentDocument& operator=(const LentDocument&) = delete;
        operator const Json&() const { return document; }

    private:
        void lend(Json& owner, const char* key);
        Json document = Json::object();
        std::vector<std::pair<Json*, Json*>> loans;
    };
    LentDocument lendPersistedDocument() { return LentDocument(*this); }
    // Refuses, with a sentence, a document that could not be loaded again (too deep, too large,
    // text that is not UTF-8); then nothing is written.
    void saveSettings();
    // The text saveSettings writes, with its refusals.
    std::string storedSettingsText();
    // saveSettings; when it fails, state key goes back to previous before the error leaves.
    void saveOrRestore(const char* key, Json previous);
    // For the engine's own saves (its records, a start, a clean-up), beside a result or a start
    // that stand without them: nothing is written over a file that does not load (they wait),
    // nor when settings.json already holds the same settings; a failure becomes a warning and
    // lastError, once per distinct sentence until a save succeeds, and does not leave.
    void saveSettingsOrReport();
    // A save failed or cannot be made: told once, and shown in lastError while it holds.
    void tellUnsaved(const std::string& text);
    // After an action failed: torrc and (unless saveSettingsToo is false) settings.json of what
    // the state now holds, their own failures told beside the action's (in the log, and in
    // lastError when it shows nothing else).
    void storeAfterFailure(bool saveSettingsToo = true);
    // Creates the data folder and tor-data when they are missing; throws a sentence naming the folder.
    void ensureDataFolders();
    // Loads settings.json again when it could not be read before; no wait.
    void loadUnreadSettings();
    // Whether settings.json exists and could not be read yet (defaults are shown in its place).
    bool settingsUnread() const { return settingsFile.unread(); }
    const Path& settingsPath() const { return settingsFile.path(); }
    // Reads settings.json when another program wrote, replaced, restored or removed it since it was
    // last read or written, and puts what it holds in force as a saved change of the same content
    // is. Returns true when the settings in force changed.
    bool takeUpOutsideChange();
    // takeUpOutsideChange when a look is due: every kSettingsLookEvery, or at once after a save
    // found the file changed.
    void tickOutsideChange();
    // Records the engine made by itself (measurement history) that settings.json does not hold yet:
    // after a load they are added to what the file brought, never lost under it.
    void recordOwn(Json record);
    // settings.json holds every record made here: none waits, and a later wait is told again.
    void recordsSaved();
    // What settings.json stores, as the state holds it.
    struct StoredParts {
        Json settings, route, bridges, bookmarks, history, countries, measurements;
        // settings.json's text of these parts, with storedTextOf's refusals.
        std::string storedText() const;
    };
    StoredParts storedParts() const;
    // The stored parts a file without them leaves: the defaults, and the country lists known.
    StoredParts defaultStoredParts() const;
    void installStoredParts(StoredParts parts);
    // What a settings.json holds, checked as a load checks it; the state is not touched.
    struct LoadedSettings {
        StoredParts parts;
        // A Tor path that no longer exists was replaced by the packaged one: the file as loaded
        // with that path, to write once it is in force.
        std::optional<Json> recoveredTorPath;
    };
    // Throws the load's sentence (nullopt: the file was too large to read). countriesSeen receives
    // the file's country lists when it has them, also when it fails later.
    LoadedSettings readStoredParts(const std::optional<std::string>& text, Json* countriesSeen = nullptr) const;
    // Where a loaded settings.json came from.
    enum class LoadOrigin { Launch, Unread, Outside };
    // Puts everything a loaded settings.json holds in force at once, Tor started again on it when
    // it runs on another configuration; what is written onto the file after is the records
    // waiting, added to exactly what was loaded. When Tor cannot run on it, the settings in force
    // stay and the file stays as written, not in force.
    void putLoadedInForce(LoadedSettings loaded, LoadOrigin origin);
    // The file loaded last could not be read as settings: the defaults are in force (why: reason).
    void putDefaultsInForce(const std::string& reason, const Json& countriesSeen);
    // A load replaced a Tor path that no longer exists by the packaged one: the file is written
    // with it.
    void saveRecoveredTorPath(std::optional<Json> document);
    // Stores an update answer given before settings.json was judged, onto what is in force now.
    void storePendingUpdateAnswer();
    // Puts the two settings of an update answer ("settings.save" arguments) in force.
    void applyUpdateAnswer(const Json& answer);
    // Whether Tor must start again to run on the state's settings, route and bridges instead of
    // these: its ports, its path, its torrc, the route or the bridges differ.
    bool configurationDiffers(const Json& settings, const Json& route, const Json& bridges) const;
    // Whether Tor may start on the user's settings now, reading an unread settings.json again:
    // false while another program holds it (the start waits), and a failure that waiting cannot
    // cure throws its sentence.
    bool settingsReadyForStart();
    // Throws the refusal of a change while settings.json is unread, and of a change whose
    // "settingsGeneration" names settings no longer in force (the defaults shown before the file
    // was read); a change without one is taken as made on the settings in force.
    void refuseChangeOnOtherSettings(const Json& args);
    // lastError when nothing else is to be told: why settings.json cannot be read or is not in
    // force, that changes cannot be saved, or that the defaults stand in for the user's settings
    // (until Tor starts on them); empty when none holds.
    std::string standingNotice() const;
    // lastError = standingNotice(), as when a failure shown before is over.
    void clearLastError();
    // clearLastError when lastError shows nothing or a notice that no longer holds.
    void refreshStandingNotice();
    void pruneGuardResetBackups(unsigned keep);

    // torrc and its checks.
    std::string buildTorrc(const Json& settings, const Json& route, const Json& bridges) const;
    // torrc of the stored settings, route and bridges, written without a check by tor.
    void writeStoredTorrc();
    void checkElevatedTorPath(const Json& settings) const;
    std::string prepareTorrc(const Json& settings, const Json& route, const Json& bridges);
    // The folder tor.exe runs in; relative paths in torrc are relative to it.
    const Path& torWorkingFolder() const { return appFolder; }

    // Runtime: start, stop and the periodic tick (runtime_start_stop.cpp, runtime_tick.cpp).
    // The status shown while they run is "Starting" and "Stopping", or "Restarting" when one
    // stop and start replace the running Tor.
    // Returns false when the start waits for settings.json, which the tick reads again until
    // Tor can start on it.
    // saveInForce false: settings.json holds what is in force (it was just loaded), and is not
    // written before Tor runs on it.
    bool start(const char* phase = "Starting", bool saveInForce = true);
    void stop(const char* phase = "Stopping");
    // Tor failed during an action, or the action could not bring it back: what is left of it is
    // ended and the automatic restart brings it back, as after an unexpected exit.
    void restartAfterFailure(const std::string& reason);
    // start for an action that stopped Tor to bring it back: when the start fails, the failure
    // still reaches the caller and the automatic restart tries again, with reason as its cause.
    bool startAgain(const std::string& reason, const char* phase = "Starting");
    // A start that waits for settings.json: the status, operation and lastError say so.
    void awaitSettings();
    // The waiting start ends without Tor: "Stopped", and lastError tells why, when it must.
    void endSettingsWait();
    // Reads an unread settings.json again when due, and starts Tor when a start waited for it.
    void tickUnreadSettings();
    void announcePhase(const char* status, const char* operation);
    void reportProgress(bool phase);
    // prepareTorrc for a change that restarts Tor, shown as "Restarting" while tor.exe tests
    // it; when the test refuses it, Tor was not touched and the state shows what it did before.
    std::string prepareRestart(const Json& settings, const Json& route, const Json& bridges);
    void tick();
    void connectControl();
    void runConnectedPath();

    // Control events, the status poll and the circuit list (runtime_events.cpp).
    void pumpEvents();
    void applyEvent(const std::string& event);
    void applyCircuitEvent(const std::string& body);
    Json parseCircuitLine(const std::string& line) const;
    void pollStatus();
    void annotateCircuitCountries();
    void reopenSocks();

    // The saved exact path: its rebuild by the tick and the event hand-off (custom_route.cpp).
    void rebuildSavedRoute();
    void handOffRouteEvent(const std::string& event);

    // Tor's standard output and the cached country lists (tor_output.cpp).
    void pumpTorOutput();
    void handleTorLine(const std::string& text);
    void loadCachedCountryLists();

    // Status, automatic restart and the snapshot (runtime_status.cpp).
    bool torRunning() const;
    void updateStatus();
    void scheduleAutoRestart(const std::string& reason);
    void resetRuntimeState();
    Json snapshot();
    bool requireControl() const;
    // A failure of an action or a tick as lastError and an error line; returns the text recorded.
    std::string recordFailure(const std::exception& failure, const char* libraryWords);

    // Actions (engine_actions.cpp).
    Json perform(const std::string& action, const Json& args);
    // The first-run update question's answer: stored onto the settings in force, never refused.
    Json answerUpdateQuestion(const Json& args);
    void applyConfiguration(Json settings, Json route, Json bridges);

    // Puts the stored parts in force, Tor started again through the configuration test when it
    // runs: for a saved change (settings.json is written too) and for what settings.json brought
    // (nothing is saved: the file holds them; when Tor refuses them the file is not in force).
    // When a step fails, what was in force before is put back.
    enum class Change { Saved, Loaded };
    void putInForce(StoredParts parts, Change change);
    Json resetGuards();
    // Puts a copy of the state's route, named, at the front of the history (route_actions.cpp).
    void addHistory(const std::string& name);

    // Exit check and new identity (exit_check.cpp).
    void checkExit();
    void pollExitCheck();
    void newIdentity(bool deferWhileCooling);
    // Ends a running exit check and forgets its output.
    void dropExitCheck();

    // Route measurement (measurement.cpp).
    void startMeasurement();
    void trackMeasurementStream(const std::string& event);
    void pollMeasurement();
    void abortMeasurement(const std::string& reason);
    // Country of the relay that carried the measurement: "" when unknown.
    std::string measuredExitCountry();

    Path appFolder;
    // Where curl.exe is looked for when the program folder has none.
    std::wstring systemFolder = windowsSystemFolder();
    Path dataFolder;
    Path torDataFolder;
    Path torrcPath;
    Path cookiePath;
    Path geoipPath;
    ControlClient control;
    std::unique_ptr<RouteModel> routeModel;
    ManagedProcess torProcess;
    ManagedProcess exitCheckProcess;
    ManagedProcess measurementProcess;
    Json state = Json::object();
    Json measurements = Json::array();
    std::string torOutput;
    std::string exitCheckOutput;
    std::string measurementOutput;
    std::string measurementUser;
    std::string measurementExitFingerprint;
    std::set<std::string> measurementStreams;
    Json measurementRoute;
    std::map<std::string, std::string> relayCountries;
    Clock::time_point startedAt{};
    Clock::time_point lastControlAttempt{};
    Clock::time_point lastStatusPoll{};
    Clock::time_point exitCheckAnchor{};
    Clock::time_point exitCheckStartedAt{};
    Clock::time_point measurementStartedAt{};
    Clock::time_point identityCooldownEnd{};
    Clock::time_point lastControlWarning{};
    Clock::time_point lastCountryRefresh{};
    Clock::time_point lastCachedCountryAttempt{};
    bool identityPending = false;
    bool autoStartPending = false;
    bool readyAnnounced = false;
    bool socksHeld = false;
    bool customRouteUnavailable = false;
    bool wasReady = false;
    bool exitCheckDue = false;
    bool routeUnbuildable = false;
    bool lastErrorTransient = false;
    // "Country list unavailable" was logged and the lists have not come since.
    bool countryListWarned = false;
    // Per cached consensus file, the failure last told and the file's size and time then.
    std::map<std::string, std::string> cachedConsensusWarnings;
    bool stopRequested = false;
    bool restartPending = false;
    std::int32_t restartAttempts = 0;
    Clock::time_point restartDue{};
    std::int32_t identityGeneration = 0;
    std::int32_t exitCheckGeneration = 0;
    std::uint64_t logSequence = 0;
    TorEngine::Progress progress;

    // settings.json: the file last read or written, what it is now, its reading, looking and writing.
    SettingsFile settingsFile{Path()};
    // A start asked for while settings.json was unread waits for it; the tick starts Tor once
    // it was read.
    bool startAwaitingSettings = false;
    // Changes each time the settings in force are replaced by what settings.json holds after
    // defaults were shown in its place, or after another program changed it; a change made on an
    // older one was made on other settings.
    std::int64_t settingsGeneration = 1;
    // Measurement records made here that settings.json does not hold yet, oldest first.
    Json unsavedRecords = Json::array();
    // What a change made on settings no longer in force is refused with (the last load's words).
    std::string staleNotice;
    // An answer to the update question given while settings.json was not judged yet (unread, or
    // a change to it settling): stored onto the settings in force once it is.
    std::optional<Json> pendingUpdateAnswer;
    // Records wait because another program holds settings.json: told once until they are saved.
    bool recordsWaitTold = false;
    // The autoStart setting was unknown when the engine was built; it is taken from the file
    // when that is read, unless the user started or stopped Tor before.
    bool autoStartUnknown = false;
    // The unsaved-changes sentence last reported; empty after a save that succeeded.
    std::string unsavedNotice;
    // The standing notice last written to lastError.
    std::string noticeShown;
    // Why the defaults took the place of the user's settings, said while settings.json says they
    // stand in (SettingsFile::defaultsInForce), until Tor starts on them; empty when nothing is.
    std::string defaultsNotice;

private:
    // Writes text (the state's, when there is none) to settings.json for the writer.
    void writeSettings(std::optional<std::string> text, SettingsFile::Writer writer);
    // Loads settings.json when it exists, reading it again for up to patience while it cannot be
    // read; a file that is still unread leaves the state as it is.
    void loadSavedSettings(std::chrono::milliseconds patience);
    // The file could not be read (settingsFile.failure() says why): told when news, and a
    // waiting start that waiting cannot help any more ends.
    void settingsStayUnread(bool news);
    // After it could not be read, the file was read (and loaded, or found broken and replaced by
    // defaults), or is gone.
    enum class SettingsOutcome { Loaded, Broken, Missing };
    void settingsBecameReadable(SettingsOutcome outcome);
};

// The status while a stop and a start replace the running Tor.
inline constexpr const char* kRestartingStatus = "Restarting";

// New identity: the cooldown from Tor's acceptance of NEWNYM, and the exit's check after it.
inline constexpr std::chrono::seconds kIdentityCooldown{10};
inline constexpr std::chrono::seconds kRecheckAfterNewIdentity{3};

// The engine's data folder: OMBRIX_DATA_DIR when set, else "Ombrix" in the local application
// data folder; absolute, not created.
std::filesystem::path engineDataFolder();

// lastError when settings.json could not be loaded and the defaults took its place.
inline constexpr const char* kDefaultsActiveNotice = "Saved settings could not be loaded. Defaults are active.";

// A failure as the user sees it: valid UTF-8 of at most the log line's 4096 bytes, and
// libraryWords in place of the JSON library's own message.
std::string failureText(const std::exception& failure, const char* libraryWords);

// A failed save as the user reads it: "Cannot save <path>: <the system's reason> (<code>)".
std::string fileFailureText(const FileSaveError& failure);

// Stored JSON: two-space indent, UTF-8 written as is, strict on invalid UTF-8, no final newline.
std::string serialiseStored(const Json& document);
// The settings.json text of a document, refused with a sentence when it could not be loaded again
// (too deep, too large, text that is not UTF-8).
std::string storedTextOf(const Json& document);

// Returns when nothing accepts TCP connections on 127.0.0.1 at the port; throws otherwise.
void ensurePortFree(int port);

// The first circuit in [first, last) with the id of the parsed record, or last.
Json::iterator findCircuit(Json::iterator first, Json::iterator last, const Json& circuit);

// Whether the circuits hold a built one the user's traffic can take: purpose GENERAL (or
// CONTROLLER for an exact path) with at least hopsNeeded hops.
bool hasUsableCircuit(const Json& circuits, bool advanced, int hopsNeeded);

// 1 to 20 decimal digits.
bool isValidCircuitId(const std::string& id);

// Tor's bootstrap progress at the start of text (blanks, a sign, digits; the rest is ignored),
// clamped to 0..100; none without digits or beyond the 32-bit range. For events, the status
// poll and Tor's output alike.
std::optional<int> bootstrapPercent(const char* text);

// Orders guard-reset backups newest first.
bool newestFirst(const std::filesystem::directory_entry& a, const std::filesystem::directory_entry& b);

}  // namespace ombrix
