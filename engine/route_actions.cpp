// The route actions (preview, apply, reset) and the saved routes: bookmarks and the history of
// applied routes.
#include "engine/route_actions.h"

#include "common/files.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "engine/action_arguments.h"
#include "engine/config_rules.h"
#include "engine/engine_records.h"
#include "torctl/reply_text.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace ombrix {

namespace {

using Impl = TorEngine::Impl;

constexpr std::size_t kMaxBookmarkNameBytes = 80;

// The first saved route whose "id" is the id, or last. Every element must be an object.
Json::iterator findById(Json::iterator first, Json::iterator last, const std::string& id) {
    return std::find_if(first, last, [&](const Json& entry) { return entry.value("id", std::string()) == id; });
}

// Moves every saved route with the id to the end of the range and returns where they begin.
Json::iterator removeById(Json::iterator first, Json::iterator last, const std::string& id) {
    return std::remove_if(first, last, [&](const Json& entry) { return entry.value("id", std::string()) == id; });
}

void mergeInto(Json& target, const Json& args) {
    for (auto item = args.begin(); item != args.end(); ++item) target[item.key()] = item.value();
}

// Conflux keeps sets of linked circuits ready, each set tied to one exit, and relaunches the
// legs of a set with the exit the set already has. After a change of ExitNodes such sets were
// seen to carry new connections through the country just left. So conflux is off while a country
// route is in force (Tor's own choice comes back with Tor's default routing), and the idle sets
// of the previous route are closed; Tor already keeps used circuits from new connections. Best
// effort: a Tor without conflux refuses the option, and a failure leaves Tor's own behaviour.
void holdConfluxToRoute(Impl& engine, const Json& route) {
    const CommandFn command = engine.command();
    bool restricted = false;
    for (const char* key : {"entry", "middle", "exit"}) restricted = restricted || !route[key].empty();
    try {
        command(restricted ? "SETCONF ConfluxEnabled=0" : "RESETCONF ConfluxEnabled");
        if (!restricted) return;
        const std::string listing = getinfoValue(command("GETINFO circuit-status"), "circuit-status");
        std::size_t start = 0;
        while (start < listing.size()) {
            std::size_t end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            const std::string_view line(listing.data() + start, end - start);
            start = end + 1;
            const std::string id(line.substr(0, line.find(' ')));
            const std::string purpose = replyValue(line, "PURPOSE");
            if (!isValidCircuitId(id) || !purpose.starts_with("CONFLUX_")) continue;
            try {
                // Unlinked legs never carry streams; a linked set may, and then stays.
                command("CLOSECIRCUIT " + id + (purpose == "CONFLUX_LINKED" ? " IFUNUSED" : ""));
            } catch (const std::exception&) {
                // Tor may have closed it meanwhile.
            }
        }
    } catch (const std::exception& error) {
        engine.log("warn", std::string("Could not keep conflux circuits to the new route: ") + error.what());
    }
}

// Tor's live route: the country lists, or Tor's default selection.
void applyLiveRoute(Impl& engine, const Json& route, bool reset) {
    if (reset) {
        engine.routeModel->restoreDefaultRouting(engine.command());
    } else {
        engine.routeModel->applyCountryRoute(engine.command(), route);
    }
    holdConfluxToRoute(engine, reset ? defaultRoute() : route);
}

// The plan's reason for refusing, for the user.
std::string refusal(const Json& plan) {
    const auto warnings = plan.find("warnings");
    if (warnings != plan.end() && warnings->is_array()) {
        for (const Json& warning : *warnings) {
            if (warning.is_string()) return warning.get<std::string>();
        }
    }
    return "No suitable route is currently available";
}

// "route.apply" (reset false) and "route.reset" (reset true).
Json changeRoute(Impl& engine, const Json& args, bool reset) {
    Json route = defaultRoute();
    if (!reset) {
        checkRouteRequest(args);
        mergeInto(route, args);
        normalizeRoute(route);
        const std::string preset = route.value("preset", std::string("manual"));
        // A hand-picked route is tested against the consensus only while Tor can be asked.
        if (preset != "tor_default" && (preset != "manual" || engine.control.isConnected())) {
            engine.requireControl();
            const Json plan = engine.routeModel->evaluatePreset(engine.command(), args, engine.measurements);
            if (!plan.value("applicable", false)) throw std::runtime_error(refusal(plan));
            if (preset != "manual") {
                for (const char* key : {"entry", "middle", "exit"}) route[key] = plan["route"][key];
            }
        }
    }
    route["path"] = "";
    route["hops"] = 3;
    normalizeRoute(route);
    const std::string torrc = engine.prepareTorrc(engine.state["settings"], route, engine.state["bridges"]);

    Json old = engine.state["route"];
    const bool controlUp = engine.control.isConnected();
    const bool restartNeeded = engine.torRunning() && !controlUp;
    if (controlUp) {
        applyLiveRoute(engine, route, reset);
        engine.reopenSocks();
    }

    Json oldHistory = engine.state["history"];
    try {
        engine.state["route"] = route;
        writeFileAtomic(engine.torrcPath, torrc);
        engine.addHistory(reset ? std::string("Tor default") : route.value("preset", std::string("Manual route")));
        engine.saveSettings();
    } catch (const std::exception&) {
        // The stored route and history stay as they were, so Tor gets its previous countries back.
        engine.state["route"] = old;
        engine.state["history"] = std::move(oldHistory);
        if (controlUp) {
            try {
                applyLiveRoute(engine, old, false);
            } catch (const std::exception&) {
                // Tor would go on with a route that is not stored: it comes back on the stored one,
                // and the user reads why the change failed.
                engine.restartAfterFailure("Tor did not take the previous route back.");
            }
        }
        throw;
    }

    engine.socksHeld = false;
    engine.customRouteUnavailable = false;
    engine.routeUnbuildable = false;
    engine.clearLastError();
    engine.abortMeasurement("Route changed during measurement");
    if (controlUp) {
        engine.newIdentity(true);
        recheckExitAfterRouteChange(engine, kExitCheckDelay);
    }
    if (restartNeeded) {
        engine.stop();
        engine.startAgain("Tor could not be started again with the new route.");
    }
    engine.log("info", reset ? "Restored Tor's default route selection." : "Applied country route settings.");
    return {{"route", route}};
}

Json deleteSavedRoute(Impl& engine, const char* list, const Json& args) {
    const std::string id = textArgument(args, "id");
    Json& routes = engine.state[list];
    Json previous = routes;
    routes.erase(removeById(routes.begin(), routes.end(), id), routes.end());
    engine.saveOrRestore(list, std::move(previous));
    return {{"deleted", id}};
}

}  // namespace

Json previewRoute(Impl& engine, const Json& args) {
    engine.requireControl();
    checkRouteRequest(args);
    return engine.routeModel->evaluatePreset(engine.command(), args, engine.measurements);
}

Json applyRoute(Impl& engine, const Json& args) { return changeRoute(engine, args, false); }

Json resetRoute(Impl& engine, const Json& args) { return changeRoute(engine, args, true); }

Json saveBookmark(Impl& engine, const Json& args) {
    checkRouteRequest(args);
    Json bookmark = defaultRoute();
    mergeInto(bookmark, args);
    normalizeRoute(bookmark);
    checkSavedPath(bookmark);
    // A missing name or one of another type gets the same sentence as a blank one.
    const auto given = args.find("name");
    const std::string name = given != args.end() && given->is_string() ? trim(given->get<std::string>()) : "";
    if (name.empty() || name.size() > kMaxBookmarkNameBytes) {
        throw std::runtime_error("Bookmark name must contain 1\u201380 characters");
    }
    const std::string id = textArgument(args, "id", newId());
    bookmark["id"] = id;
    bookmark["name"] = name;
    bookmark["time"] = timeText(false);

    Json& bookmarks = engine.state["bookmarks"];
    Json previous = bookmarks;
    const auto found = findById(bookmarks.begin(), bookmarks.end(), id);
    if (found != bookmarks.end()) {
        *found = bookmark;
    } else {
        if (bookmarks.size() >= kMaxBookmarks) throw std::runtime_error("At most 100 bookmarks can be saved");
        bookmarks.push_back(bookmark);
    }
    engine.saveOrRestore("bookmarks", std::move(previous));
    return bookmark;
}

Json deleteBookmark(Impl& engine, const Json& args) { return deleteSavedRoute(engine, "bookmarks", args); }

Json deleteHistoryEntry(Impl& engine, const Json& args) { return deleteSavedRoute(engine, "history", args); }

void recheckExitAfterRouteChange(Impl& engine, std::chrono::seconds delay) {
    engine.identityGeneration += 1;
    engine.dropExitCheck();
    engine.state["exit"] = staleExitStatus();
    engine.exitCheckAnchor = Impl::Clock::now() + delay;
}

void TorEngine::Impl::addHistory(const std::string& name) {
    Json entry = state["route"];
    entry["id"] = newId();
    entry["name"] = name;
    entry["time"] = timeText(false);
    Json& history = state["history"];
    history.insert(history.begin(), std::move(entry));
    if (history.size() > kMaxHistory) history.erase(history.begin() + kMaxHistory, history.end());
}

}  // namespace ombrix
