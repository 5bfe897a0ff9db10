// The periodic step: starts Tor when asked, notices its end and plans a restart, connects the
// control port, and runs what is due while the connection is up.
#include "engine/engine_impl.h"
#include "torctl/reply_text.h"

namespace ombrix {

namespace {

constexpr auto kControlRetry = std::chrono::seconds(1);
constexpr auto kControlWarnAfter = std::chrono::seconds(10);
constexpr auto kControlWarnEvery = std::chrono::seconds(15);
constexpr auto kControlNotReadyAfter = std::chrono::seconds(30);
constexpr auto kStatusPollEvery = std::chrono::seconds(5);
constexpr auto kCountryRefreshEvery = std::chrono::minutes(5);
constexpr auto kCountryRetryEvery = std::chrono::seconds(10);
constexpr int kControlConnectMs = 750;
constexpr int kReplyMs = 15000;

}  // namespace

// Works down from the process to the control connection to the connected path and returns at the
// first layer that is missing, so runConnectedPath() runs only once a connection is up or
// connectControl() has just succeeded.
void TorEngine::Impl::tick() {
    tickUnreadSettings();
    tickOutsideChange();

    if (autoStartPending) {
        // Lowered before start(): if that throws, the exception leaves tick(), and the next tick
        // does not try the same automatic start again.
        autoStartPending = false;
        start();
    }

    if (restartPending && !torRunning() && Clock::now() >= restartDue) {
        // Lowered before the attempt, so that what the handler plans through scheduleAutoRestart()
        // is not wiped afterwards.
        restartPending = false;
        try {
            start();
        } catch (const std::exception& failure) {
            scheduleAutoRestart(std::string("Automatic Tor restart failed: ") + failure.what());
            log("error", failure.what());
        }
    }

    pumpTorOutput();
    pollExitCheck();

    if (!torProcess.process) {
        loadCachedCountryLists();
        return;
    }

    // A timeout of 0 only asks and does not block the tick. Anything but WAIT_TIMEOUT is handled
    // as the end of the process.
    if (WaitForSingleObject(torProcess.process, 0) != WAIT_TIMEOUT) {
        // Read before close(), while the process handle is still open.
        const std::uint32_t code = torProcess.exitCode();
        torProcess.close();
        control.close();
        routeModel->reset();
        dropExitCheck();
        abortMeasurement("Tor exited during measurement");
        resetRuntimeState();
        const std::string exited = "Tor exited (code " + std::to_string(code) + ").";
        log("error", exited + " See the log for details.");
        // An exit after a requested stop only leaves a message; any other plans a restart. Both
        // come after resetRuntimeState(), so the reset cannot wipe them.
        if (stopRequested)
            state["lastError"] = exited + " See the log for details.";
        else
            scheduleAutoRestart(exited + " Restarting automatically.");
        return;
    }

    if (!control.isConnected()) {
        updateStatus();
        loadCachedCountryLists();
        abortMeasurement("Tor control connection interrupted during measurement");
        const auto now = Clock::now();
        if (now - lastControlAttempt < kControlRetry) return;
        // Stamped before the attempt, so a failed one also counts and attempts begin at least a
        // second apart.
        lastControlAttempt = now;
        try {
            connectControl();
        } catch (const std::exception& failure) {
            // connectControl() can fail after the socket is open, for example on a foreign process
            // id. Left open, the connection would pass the isConnected() test on the next tick and
            // be used without its setup.
            control.close();
            const auto since = Clock::now() - startedAt;
            // Counted from startedAt: a failure at 8 s is silent, one at 11 s may warn, and the
            // next warning comes more than 15 s later. Past 30 s the state shows an error too.
            if (since > kControlWarnAfter && Clock::now() - lastControlWarning > kControlWarnEvery) {
                lastControlWarning = Clock::now();
                log("warn", std::string("Waiting for Tor control: ") + failure.what());
            }
            if (since > kControlNotReadyAfter && !routeUnbuildable) {
                state["lastError"] = "Tor control is not ready. Check the live log.";
                lastErrorTransient = true;
            }
            return;
        }
    }

    try {
        runConnectedPath();
    } catch (const std::exception& failure) {
        if (!routeUnbuildable && !customRouteUnavailable) {
            state["lastError"] = failure.what();
            lastErrorTransient = true;
        }
        log("warn", failure.what());
        if (!control.isConnected()) {
            state["connected"] = false;
            routeModel->reset();
            abortMeasurement("Tor control connection interrupted during measurement");
        }
    }
}

void TorEngine::Impl::connectControl() {
    control.connect(state["controlPort"].get<int>(), kControlConnectMs);
    control.authenticateSafeCookie(cookiePath.native());
    const std::string pid = getinfoValue(control.sendCommand("GETINFO process/pid", kReplyMs), "process/pid");
    // Another Tor may be listening on the same port, so the process id it reports must match the
    // child started here before any setting is changed.
    if (pid != std::to_string(torProcess.processId))
        throw std::runtime_error("Control connection belongs to a different Tor process");
    if (state["route"].value("preset", std::string()) == "advanced") {
        // SocksPort=0 closes Tor's SOCKS listeners, and socksHeld records that they are held shut
        // for the advanced preset.
        control.sendCommand("SETCONF SocksPort=0 __LeaveStreamsUnattached=0", kReplyMs);
        socksHeld = true;
    } else {
        control.sendCommand("SETCONF __LeaveStreamsUnattached=0", kReplyMs);
    }
    // Subscribed before pollStatus(), so a change that happens during the status queries still
    // arrives as an event.
    control.sendCommand("SETEVENTS EXTENDED STREAM CIRC STATUS_CLIENT BW NOTICE WARN ERR SIGNAL", kReplyMs);
    log("info", "Authenticated local Tor control using SAFECOOKIE.");
    pollStatus();
}

// An exception from any step outside the country list block skips the rest of the pass; tick()
// records it and the next tick starts again from the top.
void TorEngine::Impl::runConnectedPath() {
    control.poll();
    pumpEvents();
    if (Clock::now() - lastStatusPoll > kStatusPollEvery) pollStatus();

    rebuildSavedRoute();

    annotateCircuitCountries();

    const Json& lists = state["availableCountries"];
    const bool noMiddle = !lists.is_object() || !lists.contains("middle") || lists["middle"].empty();
    // Without lists they are asked for again soon, but not on every tick: ns/all is the whole
    // consensus, and a Tor that cannot answer it now will not in the next 80 ms either.
    const auto refreshAfter = noMiddle ? kCountryRetryEvery : kCountryRefreshEvery;
    if (control.isConnected() && state["bootstrap"].get<int>() >= 25 &&
        Clock::now() - lastCountryRefresh > refreshAfter) {
        try {
            // Stamped before the request, so a failure waits out the interval as well: over 10 s
            // without middle countries, over 5 minutes with them. The earlier lists stay, as they
            // are replaced only after countryLists() returns.
            lastCountryRefresh = Clock::now();
            Json fresh = routeModel->countryLists(command(), false);
            state["availableCountries"] = fresh;
            countryListWarned = false;
            log("info", "Country lists updated: " + std::to_string(fresh["entry"].size()) + " entry / " +
                            std::to_string(fresh["middle"].size()) + " middle / " +
                            std::to_string(fresh["exit"].size()) + " exit.");
        } catch (const std::exception& failure) {
            // Until Tor has bootstrapped, having no consensus yet is its normal state and the lists
            // are asked for again soon: only a bootstrapped Tor's failure is worth a warning, and
            // once until the lists come, as the same failure every few seconds would bury the log.
            if (state["bootstrap"] == 100 && !countryListWarned) {
                log("warn", std::string("Country list unavailable: ") + failure.what());
                countryListWarned = true;
            }
        }
    }

    pollMeasurement();
    if (identityPending && cooldownSeconds() == 0) newIdentity(true);

    const bool ready = state["ready"].get<bool>();
    // Only the change from not ready to ready asks for a check. The flag stays up while another
    // check is running, so the request is not lost.
    if (ready && !wasReady) exitCheckDue = true;
    wasReady = ready;
    if (ready && !exitCheckProcess.process) {
        const long long autoCheck = state["settings"].value("autoCheckSeconds", 0LL);
        const auto now = Clock::now();
        const bool staleDue = state["exit"].value("state", std::string()) == "stale" && now >= exitCheckAnchor;
        // With autoCheckSeconds at 60, a check falls due 60 s after exitCheckAnchor, whereas a
        // stale exit is due at the anchor itself; 0 turns the periodic check off.
        const bool periodicDue = autoCheck > 0 && now - exitCheckAnchor >= std::chrono::seconds(autoCheck);
        if (exitCheckDue || staleDue || periodicDue) {
            exitCheckDue = false;
            checkExit();
        }
    }
    // Reset only when ready, so a Tor that starts and dies before that does not clear the count.
    if (ready) restartAttempts = 0;

    // Reached only when the whole pass succeeded, which is what ends a transient error. Route
    // errors are left standing.
    if (lastErrorTransient) {
        lastErrorTransient = false;
        if (!routeUnbuildable && !customRouteUnavailable) clearLastError();
    }
}

}  // namespace ombrix
