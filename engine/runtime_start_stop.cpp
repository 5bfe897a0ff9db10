// Starting tor.exe with the generated torrc, and stopping it in an orderly way.
#include "common/files.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"

#include <thread>

namespace ombrix {

namespace {

constexpr auto kStopWait = std::chrono::seconds(3);
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);
constexpr int kShutdownReplyMs = 2000;

// Ends Tor, in an orderly way while it answers; true when it was running. The exit check and the
// measurement end with it.
bool endTor(TorEngine::Impl& engine, const char* phase) {
    const bool wasRunning = engine.torRunning();
    // Tor is no longer to be relied on from here, though tor.exe may take seconds to end.
    if (wasRunning) engine.announcePhase(phase, "Stopping Tor");

    engine.dropExitCheck();
    engine.abortMeasurement("Tor stopped during the route measurement");

    if (engine.control.isConnected()) {
        try {
            engine.control.sendCommand("SIGNAL SHUTDOWN", kShutdownReplyMs);
        } catch (const std::exception&) {
            // Tor may already be going; the wait and the job below end it in any case.
        }
    }
    const auto deadline = TorEngine::Impl::Clock::now() + kStopWait;
    while (engine.torProcess.process && engine.torRunning() && TorEngine::Impl::Clock::now() < deadline) {
        engine.pumpTorOutput();
        engine.reportProgress(false);
        std::this_thread::sleep_for(kStopPollInterval);
    }
    engine.pumpTorOutput();

    engine.torProcess.close();
    engine.control.close();
    engine.routeModel->reset();
    engine.resetRuntimeState();
    return wasRunning;
}

}  // namespace

void TorEngine::Impl::announcePhase(const char* status, const char* operation) {
    state["status"] = status;
    state["operation"] = operation;
    state["ready"] = false;
    state["connected"] = false;
    reportProgress(true);
}

void TorEngine::Impl::reportProgress(bool phase) {
    if (!progress) return;
    try {
        progress(phase);
    } catch (const std::exception&) {
        // Publishing is the owner's affair; Tor is brought up or down all the same.
    }
}

std::string TorEngine::Impl::prepareRestart(const Json& settings, const Json& route, const Json& bridges) {
    const Json shown{{"status", state["status"]},
                     {"operation", state["operation"]},
                     {"ready", state["ready"]},
                     {"connected", state["connected"]}};
    announcePhase(kRestartingStatus, "Checking the configuration");
    try {
        return prepareTorrc(settings, route, bridges);
    } catch (...) {
        for (const auto& [key, value] : shown.items()) state[key] = value;
        throw;
    }
}

bool TorEngine::Impl::start(const char* phase, bool saveInForce) {
    if (torRunning()) return true;
    autoStartUnknown = false;
    // Tor runs on the user's settings or not at all: never on defaults shown in place of a
    // settings.json that could not be read.
    bool settingsRead = false;
    try {
        settingsRead = settingsReadyForStart();
    } catch (...) {
        endSettingsWait();
        throw;
    }
    if (!settingsRead) {
        awaitSettings();
        return false;
    }
    endSettingsWait();

    const Json statusBefore = state["status"];
    // Tor starts on what is in force, the defaults too: the sentence that they stand in has been read.
    defaultsNotice.clear();
    clearLastError();
    // The configuration test below takes seconds; meanwhile the user sees that Tor is coming.
    announcePhase(phase, "Starting Tor");

    try {
        // Everything that can refuse the start comes before a file is written.
        const std::string torrc = prepareTorrc(state["settings"], state["route"], state["bridges"]);
        ensurePortFree(state["settings"]["socksPort"].get<int>());
        ensurePortFree(state["settings"]["controlPort"].get<int>());
        writeFileAtomic(torrcPath, torrc);
        // Tor runs on what is in force whether or not settings.json can take it.
        if (saveInForce) saveSettingsOrReport();

        control.close();
        routeModel->reset();
        torProcess.launch(torPathFromSettings(state["settings"]).native(), {L"-f", torrcPath.native()}, appFolder);
    } catch (...) {
        state["status"] = statusBefore;  // nothing is starting after all
        throw;
    }

    startedAt = Clock::now();
    lastControlAttempt = {};
    lastStatusPoll = {};
    identityCooldownEnd = {};
    identityPending = false;
    stopRequested = false;
    restartPending = false;
    readyAnnounced = false;
    countryListWarned = false;
    cachedConsensusWarnings.clear();
    torOutput.clear();
    relayCountries.clear();
    socksHeld = state["route"].value("preset", std::string()) == "advanced";
    customRouteUnavailable = false;
    routeUnbuildable = false;
    lastErrorTransient = false;

    state["running"] = true;
    state["connected"] = false;
    state["ready"] = false;
    state["controlReady"] = false;
    state["bootstrap"] = 0;
    state["status"] = "Starting";
    state["pid"] = torProcess.processId;
    state["exit"] = defaultExitStatus();
    state["circuits"] = Json::array();
    state["transfer"] = defaultTransferCounters();
    log("info", "Started Tor without a console window (PID " + std::to_string(torProcess.processId) + ").");
    if (socksHeld) log("info", "SOCKS is held closed until the saved custom path is rebuilt from the current consensus.");
    return true;
}

void TorEngine::Impl::stop(const char* phase) {
    autoStartPending = false;
    autoStartUnknown = false;
    stopRequested = true;
    restartPending = false;
    restartAttempts = 0;
    endSettingsWait();
    if (endTor(*this, phase)) log("info", "Tor stopped. Guard state is preserved.");
}

void TorEngine::Impl::restartAfterFailure(const std::string& reason) {
    // Only a stop the user asked for keeps Tor stopped; this one counts as an unexpected exit,
    // so repeated failures wait longer each time.
    endTor(*this, kRestartingStatus);
    log("error", reason);
    scheduleAutoRestart(reason + " Restarting automatically.");
}

bool TorEngine::Impl::startAgain(const std::string& reason, const char* phase) {
    try {
        return start(phase);
    } catch (const std::exception&) {
        // The user asked for a running Tor, not for one that stays stopped.
        restartAfterFailure(reason);
        throw;
    }
}

}  // namespace ombrix
