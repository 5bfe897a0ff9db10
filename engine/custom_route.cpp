// The saved exact path at run time: its rebuild once Tor has bootstrapped (SOCKS stays closed
// until it stands), and the hand-off of CIRC and STREAM events to the route planner, with the
// route reset when the planner had to end the path.
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/route_actions.h"

namespace ombrix {

namespace {

constexpr int kReplyMs = 15000;

}  // namespace

void TorEngine::Impl::rebuildSavedRoute() {
    if (!socksHeld || state["bootstrap"] != 100) return;
    try {
        const Json& route = state["route"];
        routeModel->buildExactPath(command(), route.value("path", std::string()), route.value("hops", 3));
        reopenSocks();
        socksHeld = false;
        customRouteUnavailable = false;
        log("info", "Saved custom route rebuilt; SOCKS is ready.");
    } catch (const std::exception& failure) {
        const std::string message = std::string("Saved custom route could not be rebuilt: ") + failure.what();
        state["lastError"] = message;
        lastErrorTransient = false;
        log("error", message);
        state["operation"] = "Saved custom route unavailable; apply a route or restore defaults";
        socksHeld = false;
        customRouteUnavailable = true;
        control.sendCommand("SETCONF SocksPort=0", kReplyMs);
    }
}

void TorEngine::Impl::handOffRouteEvent(const std::string& event) {
    if (event.rfind("650 STREAM ", 0) != 0 && event.rfind("650 CIRC ", 0) != 0) return;
    try {
        routeModel->handleEvent(command(), event);
    } catch (const std::exception& failure) {
        log("error", std::string("Custom route reset: ") + failure.what());
        // Traffic now takes Tor's default routing: that stays in view until the user acts.
        state["lastError"] = failure.what();
        lastErrorTransient = false;
        state["route"] = defaultRoute();
        socksHeld = false;
        customRouteUnavailable = false;
        abortMeasurement("Custom route changed during the route measurement");
        recheckExitAfterRouteChange(*this, kExitCheckDelay);
        // Why the path ended stays in view; a failed save is told beside it.
        storeAfterFailure();
    }
}

}  // namespace ombrix
