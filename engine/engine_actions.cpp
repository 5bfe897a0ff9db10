// The action table: every user command that reaches the engine, with its result, and the
// configuration change that rolls back when a step fails.
#include "common/files.h"
#include "common/ids.h"
#include "common/stored_edits.h"
#include "common/text.h"
#include "engine/action_arguments.h"
#include "engine/config_rules.h"
#include "engine/engine_impl.h"
#include "engine/route_actions.h"
#include "engine/route_build.h"

#include <iterator>
#include <stdexcept>

namespace ombrix {

namespace {

using Impl = TorEngine::Impl;
constexpr int kReplyMs = 15000;
constexpr std::uintmax_t kStateFileLimit = 4194304;
constexpr unsigned kGuardResetBackups = 3;

// Drops the saved guard records from Tor's state file, after a backup of it; the count removed.
long long removeSavedGuards(Impl& engine) {
    long long count = 0;
    const std::filesystem::path stateFile = engine.torDataFolder / L"state";
    if (!std::filesystem::exists(stateFile)) return count;
    const std::string text = readFileLimited(stateFile, kStateFileLimit);
    writeFileAtomic(engine.torDataFolder / fromUtf8("state.before-guard-reset-" + newId()), text);
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with("Guard ") || line.starts_with("EntryGuard")) {
            ++count;
        } else {
            kept.append(line);
            kept += '\n';
        }
        start = end + 1;
    }
    writeFileAtomic(stateFile, kept);
    engine.pruneGuardResetBackups(kGuardResetBackups);
    return count;
}

Json appReady(Impl& engine, const Json&) { return engine.snapshot(); }

// A start that waits for settings.json says so: Tor starts once the file is read.
Json torStart(Impl& engine, const Json&) {
    if (engine.start()) return {{"started", true}};
    return {{"started", false}, {"waiting", true}};
}

Json torStop(Impl& engine, const Json&) {
    engine.stop();
    return {{"stopped", true}};
}

Json torRestart(Impl& engine, const Json&) {
    // Tor does not run while settings.json is unread (read again just before this): this
    // restart is a start, which waits for the file.
    if (engine.settingsUnread()) {
        if (engine.start(kRestartingStatus)) return {{"restarted", true}};
        return {{"restarted", false}, {"waiting", true}};
    }
    // A configuration that would not start is refused while Tor still runs.
    engine.prepareRestart(engine.state["settings"], engine.state["route"], engine.state["bridges"]);
    engine.stop(kRestartingStatus);
    engine.startAgain("Tor could not be started again.", kRestartingStatus);
    return {{"restarted", true}};
}

Json newIdentityAction(Impl& engine, const Json&) {
    engine.newIdentity(false);
    return {{"requested", true}, {"cooldown", engine.cooldownSeconds()}};
}

Json checkExitAction(Impl& engine, const Json&) {
    engine.checkExit();
    return {{"checking", true}};
}

Json measureRoute(Impl& engine, const Json&) {
    engine.startMeasurement();
    return {{"measuring", true}};
}

Json closeCircuit(Impl& engine, const Json& args) {
    engine.requireControl();
    // The id as text, or a whole number as its digits; anything else is no circuit id.
    const auto value = args.find("id");
    std::string id;
    if (value != args.end() && value->is_string()) id = value->get<std::string>();
    if (value != args.end() && value->is_number_integer()) id = value->dump();
    if (!isValidCircuitId(id)) throw std::runtime_error("Invalid circuit ID");
    engine.control.sendCommand("CLOSECIRCUIT " + id, kReplyMs);
    engine.log("info", "Closed circuit " + id + ".");
    return {{"closed", id}};
}

Json refreshCountries(Impl& engine, const Json&) {
    engine.requireControl();
    engine.state["availableCountries"] = engine.routeModel->countryLists(engine.command(), true);
    engine.lastCountryRefresh = Impl::Clock::now();
    engine.log("info", "Reloaded the Tor consensus and the available country lists.");
    return {{"countries", engine.state["availableCountries"]}};
}

Json applyBridges(Impl& engine, const Json& args) {
    Json bridges = engine.state["bridges"];
    for (auto item = args.begin(); item != args.end(); ++item) bridges[item.key()] = item.value();
    validateBridges(bridges);
    engine.applyConfiguration(engine.state["settings"], engine.state["route"], bridges);
    engine.log("info", "Bridge configuration saved.");
    return {{"bridges", bridges}};
}

Json saveSettingsAction(Impl& engine, const Json& args) {
    Json settings = engine.state["settings"];
    const auto incoming = args.find("settings");
    if (incoming == args.end() || !incoming->is_object()) throw std::runtime_error("Settings must be an object");
    for (auto item = incoming->begin(); item != incoming->end(); ++item)
        if (settings.contains(item.key())) settings[item.key()] = item.value();
    validateSettings(settings);

    const Json& current = engine.state["settings"];
    bool changed = false;
    for (const char* key : {"torPath", "socksPort", "controlPort"}) {
        if (settings[key] != current[key]) {
            changed = true;
            break;
        }
    }
    if (changed) {
        engine.applyConfiguration(settings, engine.state["route"], engine.state["bridges"]);
    } else {
        Json old = engine.state["settings"];
        engine.state["settings"] = settings;
        engine.saveOrRestore("settings", std::move(old));
    }
    engine.applyPorts();
    return {{"settings", settings}, {"restarted", changed && engine.torRunning()}};
}

Json resetGuardsAction(Impl& engine, const Json&) {
    // Tor stops and starts again for the reset, and it does not start without the saved settings.
    if (engine.settingsUnread()) throw ActionRefused(guardResetRefusedNotice(engine.settingsFile.failure()));
    return engine.resetGuards();
}

Json clearLog(Impl& engine, const Json&) {
    engine.state["logs"] = Json::array();
    return {{"cleared", true}};
}

struct ActionRow {
    const char* name;
    Json (*run)(Impl& engine, const Json& args);
};

// One row per action, in the order the names are tested.
constexpr ActionRow kActions[] = {
    {"app.ready", appReady},
    {"tor.start", torStart},
    {"tor.stop", torStop},
    {"tor.restart", torRestart},
    {"tor.newIdentity", newIdentityAction},
    {"tor.checkExit", checkExitAction},
    {"route.measure", measureRoute},
    {"tor.closeCircuit", closeCircuit},
    {"route.preview", previewRoute},
    {"countries.refresh", refreshCountries},
    {"route.apply", applyRoute},
    {"route.reset", resetRoute},
    {"bookmark.save", saveBookmark},
    {"bookmark.delete", deleteBookmark},
    {"history.delete", deleteHistoryEntry},
    {"route.build", buildCustomRoute},
    {"bridges.apply", applyBridges},
    {"settings.save", saveSettingsAction},
    {"tor.resetGuards", resetGuardsAction},
    {"log.clear", clearLog},
};

}  // namespace

Json TorEngine::Impl::perform(const std::string& action, const Json& args) {
    if (!args.is_object()) throw std::runtime_error("Action arguments must be an object");
    for (const ActionRow& row : kActions) {
        if (action != row.name) continue;
        refuseUnstorableArguments(args);
        // The other program may have let go of settings.json since, or changed it: read it
        // whatever Tor does, before anything is saved over it.
        const std::int64_t generationBefore = settingsGeneration;
        loadUnreadSettings();
        takeUpOutsideChange();
        if (!storesEdits(action)) return row.run(*this, args);
        // The answer to the update question was not made on settings shown: it goes onto those in
        // force, whatever was loaded while the question was open, and is never refused.
        if (isUpdateAnswer(action, args)) return answerUpdateQuestion(args);
        // A change waits for settings.json to be read and is not made on other settings than it
        // was made on.
        refuseChangeOnOtherSettings(args);
        // The generation says what the change was made on; it is not part of the change.
        if (!args.contains(kSettingsGenerationKey)) {
            // Sent without one, it was made before the settings this very call loaded were shown.
            if (settingsGeneration != generationBefore) throw ActionRefused(staleNotice);
            return row.run(*this, args);
        }
        Json change = args;
        change.erase(kSettingsGenerationKey);
        return row.run(*this, change);
    }
    throw std::runtime_error("Unknown action: " + action);
}

Json TorEngine::Impl::answerUpdateQuestion(const Json& args) {
    if (settingsFile.judged()) {
        try {
            return saveSettingsAction(*this, args);
        } catch (const SettingsChangedOutside&) {
            // Changed in the very moment: stored once that change is judged, as below.
        }
    }
    // settings.json is not judged yet (unread, or a change to it settles): the answer is in force
    // now, so the question is answered, and stored once the file is judged.
    applyUpdateAnswer(args);
    pendingUpdateAnswer = args;
    return {{"settings", state["settings"]}, {"restarted", false}};
}

void TorEngine::Impl::applyConfiguration(Json settings, Json route, Json bridges) {
    StoredParts parts = storedParts();
    parts.settings = std::move(settings);
    parts.route = std::move(route);
    parts.bridges = std::move(bridges);
    putInForce(std::move(parts), Change::Saved);
}

void TorEngine::Impl::putInForce(StoredParts parts, Change change) {
    const bool wasRunning = torRunning();
    // What settings.json brought and cannot be put in force stays as written, and the engine's own
    // saves wait for the user's.
    const auto refuseLoaded = [&](const std::exception& failure) {
        if (change == Change::Loaded) settingsFile.notPutInForce(failureText(failure, "an unexpected error"));
    };
    std::string torrc;
    try {
        // First, so that a refusal leaves the running Tor and its status as they were: what could
        // not be saved (and so not loaded again) is refused.
        parts.storedText();
        torrc = wasRunning ? prepareRestart(parts.settings, parts.route, parts.bridges)
                           : prepareTorrc(parts.settings, parts.route, parts.bridges);
    } catch (const std::exception& failure) {
        refuseLoaded(failure);
        throw;
    }
    StoredParts before = storedParts();
    if (wasRunning) stop(kRestartingStatus);
    try {
        installStoredParts(std::move(parts));
        applyPorts();
        writeFileAtomic(torrcPath, torrc);
        if (change == Change::Saved) saveSettings();
        // What settings.json brought is what it holds: the start writes nothing over it.
        if (wasRunning) start(kRestartingStatus, change == Change::Saved);
    } catch (const std::exception& failure) {
        stop();
        installStoredParts(std::move(before));
        applyPorts();
        // Before the start below, whose save would otherwise write over it.
        refuseLoaded(failure);
        // The files as they were; what fails here is told beside the action's own failure.
        storeAfterFailure(change == Change::Saved);
        if (wasRunning) {
            try {
                start();
            } catch (const std::exception& failure) {
                // The user had a running Tor: it comes back by itself on the previous settings.
                restartAfterFailure(std::string("Could not restart the previous configuration: ") + failure.what());
            }
        }
        throw;
    }
}

Json TorEngine::Impl::resetGuards() {
    const bool wasRunning = torRunning();
    if (wasRunning) {
        prepareRestart(state["settings"], state["route"], state["bridges"]);
        stop(kRestartingStatus);
    } else {
        prepareTorrc(state["settings"], state["route"], state["bridges"]);
    }

    long long count = 0;
    try {
        count = removeSavedGuards(*this);
    } catch (const std::exception&) {
        // Tor was stopped for the reset, not by the user: it comes back with the state file it
        // had, which a failed reset leaves as it was.
        if (wasRunning) restartAfterFailure("The guard reset failed; Tor keeps its saved guards.");
        throw;
    }
    log("warn", "Explicit guard recovery removed " + std::to_string(count) +
                    " saved guard records; the previous state is backed up.");
    if (wasRunning) startAgain("Tor could not be started again after the guard reset.", kRestartingStatus);
    return {{"recordsRemoved", count}};
}

}  // namespace ombrix
