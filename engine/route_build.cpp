// "route.build": an exact custom path, checked before anything changes, built by the route
// planner and stored as the route; any failure after the check leaves Tor on its default routing
// with the default route stored, or, when Tor cannot take that back, restarts it.
#include "engine/route_build.h"

#include "engine/action_arguments.h"
#include "engine/engine_records.h"
#include "engine/route_actions.h"
#include "route/exact_path.h"

namespace ombrix {

namespace {

using Impl = TorEngine::Impl;

void storeRoute(Impl& engine, Json route) {
    engine.state["route"] = std::move(route);
    engine.socksHeld = false;
    engine.customRouteUnavailable = false;
}

}  // namespace

Json buildCustomRoute(Impl& engine, const Json& args) {
    engine.requireControl();
    const std::string path = textArgument(args, "path", std::string());
    const int hops = wholeArgument(args, "hops", 3);
    // A path the rules refuse changes nothing: the saved route, torrc and settings.json stay.
    const bool restoresDefaults = parseExactPath(path, hops).empty() && hops == 3;

    Json result;
    try {
        const CommandFn command = engine.command();
        engine.routeModel->restoreDefaultRouting(command);
        result = engine.routeModel->buildExactPath(command, path, hops);
    } catch (const std::exception&) {
        try {
            engine.routeModel->restoreDefaultRouting(engine.command());
            engine.reopenSocks();
            recheckExitAfterRouteChange(engine, kExitCheckDelay);
        } catch (const std::exception&) {
            // A Tor that cannot take its default routing back is of no use as it is.
            engine.restartAfterFailure("Tor did not answer while its default routing was restored.");
        }
        storeRoute(engine, defaultRoute());
        // The build's own failure is what the user reads; a failed save is told beside it.
        engine.storeAfterFailure();
        throw;
    }

    Json route = defaultRoute();
    if (!restoresDefaults) {
        route["path"] = result.value("path", path);
        route["hops"] = hops;
        route["preset"] = "advanced";
    }
    storeRoute(engine, std::move(route));
    engine.reopenSocks();
    // The exit verified before belongs to the old circuits. Every new stream now takes the path,
    // so its exit can be checked almost at once; Tor's default routing needs new circuits first.
    recheckExitAfterRouteChange(engine, restoresDefaults ? kExitCheckDelay : kRecheckAfterNewIdentity);
    // A route problem reported earlier (a stopped exact path, a failed rebuild) is over.
    engine.clearLastError();
    engine.abortMeasurement("Custom path changed during measurement");
    // With the preset "advanced" torrc says "SocksPort 0": after a later start SOCKS stays closed
    // until the tick has rebuilt the path.
    engine.writeStoredTorrc();
    Json previousHistory = engine.state["history"];
    engine.addHistory("Custom circuit");
    engine.saveOrRestore("history", std::move(previousHistory));
    engine.log("info", "Custom circuit requested; new streams are attached after its circuit is built.");
    return result;
}

}  // namespace ombrix
