// The exit check: curl through the SOCKS port against the exit-check service, polled by the
// tick, and the "exit" record it keeps; and the new identity with its cooldown.
#include "common/connection_status.h"
#include "common/text.h"
#include "common/time_text.h"
#include "engine/curl_command.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/exit_answer.h"
#include "engine/measurement_history.h"
#include "engine/service_endpoints.h"

#include <algorithm>
#include <stdexcept>

namespace ombrix {

namespace {

using namespace std::chrono_literals;

// Tested only when pollExitCheck runs, so an overlong check ends at the first poll past 35
// seconds.
constexpr auto kExitCheckTimeLimit = 35s;
constexpr std::size_t kExitCheckOutputLimit = 65536;
constexpr int kNewnymTimeoutMs = 15000;

}  // namespace

// Leaves state["exit"] as it is: a caller that abandons a check must see to the record itself, as
// newIdentity does by marking it stale.
void TorEngine::Impl::dropExitCheck() {
    exitCheckProcess.close();
    exitCheckOutput.clear();
}

// Only starts the run and returns; pollExitCheck collects the result later. A call while a check
// is running changes nothing and lets that check finish.
void TorEngine::Impl::checkExit() {
    requireControl();
    if (!jsonTrue(state, "ready")) throw std::runtime_error("Wait until Tor is ready before checking the exit IP");
    if (exitCheckProcess.isRunning()) return;

    // Remembered so that pollExitCheck can tell whether newIdentity raised the counter while curl
    // was running.
    exitCheckGeneration = identityGeneration;
    const std::wstring curl = findCurl(appFolder.native(), systemFolder);
    exitCheckOutput.clear();
    exitCheckAnchor = exitCheckStartedAt = Clock::now();
    exitCheckProcess.launch(curl, exitCheckArguments(state["socksPort"].get<int>(), exitCheckUrl()), appFolder);

    // Touched only after the launch: if finding or starting curl throws, the record keeps its
    // earlier state and does not stay at "checking".
    Json& exit = state["exit"];
    exit["state"] = "checking";
    exit["error"] = "";
    log("info", "Checking exit identity through the local SOCKS proxy.");
}

void TorEngine::Impl::pollExitCheck() {
    if (!exitCheckProcess.process) return;
    if (identityGeneration != exitCheckGeneration) {
        // The answer would describe the identity before the change.
        dropExitCheck();
        return;
    }

    exitCheckOutput += exitCheckProcess.readAvailable();
    // Starts as a failure, so a run stopped for time or size reaches the throw below, with the
    // sentence put into exitCheckOutput as its message.
    std::uint32_t exitCode = 1;
    const bool timedOut = Clock::now() - exitCheckStartedAt > kExitCheckTimeLimit;
    if (timedOut || exitCheckOutput.size() > kExitCheckOutputLimit) {
        exitCheckProcess.close();
        exitCheckOutput = timedOut ? "Tor exit check timed out" : "Exit check response exceeded limit";
    } else {
        // What has been read so far stays in exitCheckOutput, and the next poll appends to it.
        if (exitCheckProcess.isRunning()) return;
        // The process may have written more between the read above and its end; without this the
        // JSON could be cut short.
        readRemainingOutput(exitCheckProcess, exitCheckOutput);
        exitCode = exitCheckProcess.exitCode();
    }

    bool recorded = false;
    try {
        if (exitCode != 0) {
            const std::string message = trim(exitCheckOutput);
            throw std::runtime_error(message.empty() ? "Tor exit check failed" : message);
        }
        const ExitAnswer answer = readExitAnswer(exitCheckOutput);
        const std::string country = routeModel->countryOf(answer.ip);
        // Replaced as a whole, and only once the answer has parsed and its address has passed the
        // check.
        state["exit"] = Json{{"ip", answer.ip},          {"country", country},
                             {"isTor", answer.isTor},    {"state", answer.isTor ? "verified" : "unverified"},
                             {"checkedAt", timeText(false)}, {"error", ""}};
        if (answer.isTor)
            log("info", "Exit identity verified through Tor.");
        else
            log("warn", "The exit service did not recognize this IP as Tor.");
        // Counted from the launch to the poll that noticed the end, so it includes curl's start
        // and the wait for that poll.
        const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exitCheckStartedAt);
        recordOwn(Json{{"ts", unixSeconds()},
                                               {"country", country},
                                               {"ok", answer.isTor},
                                               {"quality", "exit_probe"},
                                               {"latency_ms", static_cast<long long>(latency.count())}});
        recorded = true;
    } catch (const std::exception& failure) {
        // Only these four fields change: after a failure "ip" and "country" still show what the
        // record held before, while "isTor" no longer vouches for them.
        Json& exit = state["exit"];
        exit["state"] = "error";
        exit["error"] = firstBytes(failure.what(), kStoredFailureBytes);
        exit["checkedAt"] = timeText(false);
        exit["isTor"] = false;
        log("warn", std::string("Exit check failed: ") + failure.what());
    }
    // The check's result stands whether or not its history record reaches the disk.
    if (recorded) saveSettingsOrReport();
    // Comes last because the exit code and the output were needed until here.
    dropExitCheck();
}

// Inside the cooldown the request is either refused with an exception or, with deferWhileCooling,
// noted in identityPending. Outside it the signal is sent at once. Both accepted paths raise
// identityGeneration and drop a running exit check.
void TorEngine::Impl::newIdentity(bool deferWhileCooling) {
    requireControl();
    if (Clock::now() < identityCooldownEnd) {
        // The lower bound of 1 keeps the message from naming 0 seconds while the request is still
        // being refused.
        if (!deferWhileCooling)
            throw std::runtime_error("New identity is available in " + std::to_string(std::max(1, cooldownSeconds())) +
                                     " seconds");
        identityPending = true;
        ++identityGeneration;
        dropExitCheck();
        state["exit"] = staleExitStatus();
        log("info", "Route saved. A fresh identity will be requested when the cooldown ends.");
        return;
    }

    // Sent before anything is changed: if it throws, no cooldown begins, a pending request stays
    // pending and the exit record keeps its value.
    control.sendCommand("SIGNAL NEWNYM", kNewnymTimeoutMs);
    identityCooldownEnd = Clock::now() + kIdentityCooldown;
    identityPending = false;
    // Only a signal that was sent ends a running measurement; the deferred branch above leaves it
    // alone.
    abortMeasurement("Identity changed during the route measurement");
    ++identityGeneration;
    dropExitCheck();
    state["exit"] = staleExitStatus();
    // Lies in the future, whereas checkExit sets the anchor to the moment of its launch.
    exitCheckAnchor = Clock::now() + kRecheckAfterNewIdentity;
    log("info", "Requested a new identity for new connections. Existing connections keep their circuits.");
}

}  // namespace ombrix
