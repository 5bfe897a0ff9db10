// The runtime part of the snapshot: status texts, the automatic-restart plan, the reset to
// "Stopped", the published copy, and the checks made before Tor is used or started.
#include "engine/engine_impl.h"
#include "engine/engine_records.h"

#include <winsock2.h>

#include <algorithm>
#include <stdexcept>

namespace ombrix {

namespace {

constexpr int kRestartDelayCapSeconds = 60;
constexpr long kPortProbeMicroseconds = 500000;

// Owns a socket for the port probe.
struct ProbeSocket {
    SOCKET socket = INVALID_SOCKET;
    ~ProbeSocket() {
        if (socket != INVALID_SOCKET) closesocket(socket);
    }
};

// Whether something accepts connections on 127.0.0.1 at the port; refusals, errors and silence
// count as free.
bool portAccepts(int port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("Cannot check local proxy port");
    // Declared after the check because just a successful WSAStartup needs its WSACleanup.
    struct Cleanup {
        ~Cleanup() { WSACleanup(); }
    } cleanup;

    // Declared after cleanup, so it is destroyed first and the socket closes while Winsock is
    // still up.
    ProbeSocket probe;
    probe.socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe.socket == INVALID_SOCKET) throw std::runtime_error("Cannot check local proxy port");
    // In blocking mode connect could wait far longer than the probe's half second; here select
    // bounds the wait.
    u_long nonBlocking = 1;
    if (ioctlsocket(probe.socket, FIONBIO, &nonBlocking) != 0) return false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(probe.socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // WSAEWOULDBLOCK means the attempt is under way; with another error there is nothing to wait
    // for.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;

    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(probe.socket, &writable);
    // Winsock reports a failed non-blocking connect in the exception set, so watching it ends the
    // wait early. A timeout makes select return 0, and the port counts as free.
    FD_SET(probe.socket, &failed);
    timeval wait{0, kPortProbeMicroseconds};
    return select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(probe.socket, &writable);
}

}  // namespace

// Throws for a port in use and also when the probe itself cannot be set up. start() calls it for
// both ports before it writes torrc.
void ensurePortFree(int port) {
    if (portAccepts(port))
        throw std::runtime_error("Port " + std::to_string(port) + " is already in use. Select another port in Settings.");
}

bool TorEngine::Impl::torRunning() const { return torProcess.isRunning(); }

// Derives the status from the process, the control connection, the bootstrap percentage and the
// circuits. When Tor is not running, the status and operation texts stay as they are, so "Stopped"
// or "Restarting" is not overwritten.
void TorEngine::Impl::updateStatus() {
    const Json& route = state["route"];
    const bool advanced = route.value("preset", std::string()) == "advanced";
    const int hopsNeeded = advanced ? route.value("hops", 3) : 3;
    const bool usable = hasUsableCircuit(state["circuits"], advanced, hopsNeeded);
    const bool running = torRunning();
    const bool controlUp = control.isConnected();
    // Held SOCKS or an unavailable custom route blocks readiness even at 100 percent. With
    // socksHeld set and control up, the status is then "Building circuit".
    const bool ready = running && controlUp && !socksHeld && !customRouteUnavailable && state["bootstrap"] == 100;

    state["controlReady"] = controlUp;
    state["ready"] = ready;
    state["connected"] = ready && usable;

    if (ready && usable) {
        state["status"] = "Connected";
        state["operation"] = "";
        // Logs readiness once per start; start() clears the flag.
        if (!readyAnnounced) {
            log("info", "Tor is ready with a usable general circuit.");
            readyAnnounced = true;
        }
    } else if (running && customRouteUnavailable) {
        state["status"] = "Custom route unavailable";
        state["operation"] = "Apply a route or restore defaults to reopen SOCKS";
    } else if (ready) {
        state["status"] = "Ready";
        state["operation"] = "Tor is ready; a circuit is built on demand for new connections";
    } else if (running) {
        state["status"] = !controlUp ? "Starting" : state["bootstrap"] == 100 ? "Building circuit" : "Connecting";
        state["operation"] = controlUp ? "Connecting to the Tor network" : "Waiting for Tor control";
    }
}

// Plans the restart without carrying it out. It must follow resetRuntimeState, as in
// restartAfterFailure, because that would replace the status with "Stopped" and clear the
// operation text.
void TorEngine::Impl::scheduleAutoRestart(const std::string& reason) {
    // The delay doubles with each attempt: 2, 4, 8, 16 and 32 seconds, then 64 cut to 60. The
    // inner min keeps the shift small however many attempts there were; stop() sets the count back
    // to 0.
    const int delay = std::min(2 << std::min(restartAttempts, 5), kRestartDelayCapSeconds);
    ++restartAttempts;
    restartPending = true;
    restartDue = Clock::now() + std::chrono::seconds(delay);
    state["lastError"] = reason;
    lastErrorTransient = true;
    state["status"] = "Restarting";
    state["operation"] = "Restarting Tor automatically in " + std::to_string(delay) + " seconds";
    log("info", "Automatic restart in " + std::to_string(delay) + " seconds (attempt " + std::to_string(restartAttempts) +
                    ").");
}

// Clears what describes a running Tor. The last error and a pending restart are left alone, and of
// the transfer figures just the rates are zeroed, so the totals remain until the next start.
void TorEngine::Impl::resetRuntimeState() {
    identityPending = false;
    wasReady = false;
    exitCheckDue = false;
    state["running"] = false;
    state["connected"] = false;
    state["ready"] = false;
    state["controlReady"] = false;
    state["pid"] = 0;
    state["bootstrap"] = 0;
    state["status"] = "Stopped";
    state["operation"] = "";
    state["circuits"] = Json::array();
    state["exit"] = defaultExitStatus();
    state["cooldown"] = 0;
    state["uptime"] = 0;
    state["transfer"]["downloadRate"] = 0;
    state["transfer"]["uploadRate"] = 0;
}

Json TorEngine::Impl::snapshot() {
    // The settings shown are defaults in place of a settings.json that could not be read: the App
    // asks nothing of the user on them.
    state["settingsUnread"] = settingsUnread();
    state["settingsGeneration"] = settingsGeneration;
    // The user's settings were removed or could not be loaded: the defaults shown are in force.
    state["settingsDefaults"] = settingsFile.defaultsInForce();
    // Read once so that cooldown and uptime agree; startedAt has no meaning for a Tor that is not
    // running.
    const bool running = torRunning();
    state["cooldown"] = running ? cooldownSeconds() : 0;
    state["uptime"] =
        running ? std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - startedAt).count() : 0;
    return state;
}

// Returns true or throws, so callers may ignore the result, as buildCustomRoute does before it
// changes anything.
bool TorEngine::Impl::requireControl() const {
    if (!torRunning() || !control.isConnected())
        throw std::runtime_error("Start Tor and wait for its control connection");
    return true;
}

}  // namespace ombrix
