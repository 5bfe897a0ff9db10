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

}  // namespace

void TorEngine::Impl::start() {
    if (torRunning()) return;
    state["operation"] = "Starting Tor";
    state["lastError"] = "";

    // Everything that can refuse the start comes before a file is written.
    const std::string torrc = prepareTorrc(state["settings"], state["route"], state["bridges"]);
    ensurePortFree(state["settings"]["socksPort"].get<int>());
    ensurePortFree(state["settings"]["controlPort"].get<int>());
    writeFileAtomic(torrcPath, torrc);
    saveSettings();

    control.close();
    routeModel->reset();
    torProcess.launch(torPathFromSettings(state["settings"]).native(), {L"-f", torrcPath.native()}, appFolder);

    startedAt = Clock::now();
    lastControlAttempt = {};
    lastStatusPoll = {};
    identityCooldownEnd = {};
    identityPending = false;
    stopRequested = false;
    restartPending = false;
    readyAnnounced = false;
    countryListWarned = false;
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
}

void TorEngine::Impl::stop() {
    autoStartPending = false;
    stopRequested = true;
    restartPending = false;
    restartAttempts = 0;
    const bool wasRunning = torRunning();

    dropExitCheck();
    abortMeasurement("Tor stopped during the route measurement");

    if (control.isConnected()) {
        try {
            control.sendCommand("SIGNAL SHUTDOWN", kShutdownReplyMs);
        } catch (const std::exception&) {
            // Tor may already be going; the wait and the job below end it in any case.
        }
    }
    const auto deadline = Clock::now() + kStopWait;
    while (torProcess.process && torRunning() && Clock::now() < deadline) {
        pumpTorOutput();
        std::this_thread::sleep_for(kStopPollInterval);
    }
    pumpTorOutput();

    torProcess.close();
    control.close();
    routeModel->reset();
    resetRuntimeState();
    if (wasRunning) log("info", "Tor stopped. Guard state is preserved.");
}

}  // namespace ombrix
