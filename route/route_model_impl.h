#pragma once
// The route planner's state. Internal to route/ (and its tests).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "route/geoip_table.h"
#include "route/microdescriptor.h"
#include "route/relay.h"
#include "route/route_model.h"
#include "torctl/command_fn.h"

namespace ombrix {

// A circuit the planner asked Tor to build for the exact path.
struct CustomCircuit {
    std::string streamId;  // empty for the spare circuit
    std::vector<Relay> relays;
    bool built = false;
};

// A user stream the planner holds until its own circuit is built.
struct HeldStream {
    std::string target;
    std::string circuitId;
    int attempts = 0;
    bool attached = false;
};

struct RouteModel::Impl {
    explicit Impl(const std::filesystem::path& geoipPath);

    std::vector<GeoRange> geoRanges;
    std::vector<Relay> relays;
    std::chrono::steady_clock::time_point relaysLoadedAt{};
    std::map<std::string, MicroDescriptor> microdescriptors;
    Json route;
    std::vector<std::string> path;  // per-hop fingerprint or country code, or empty
    int hops = 3;
    bool exactActive = false;
    std::map<std::string, CustomCircuit> circuits;
    std::map<std::string, HeldStream> heldStreams;
    std::string spareCircuit;
    std::string pinnedGuard;
    // 32-bit random numbers for the relay draws; empty: the system's random device. Tests seed it.
    std::function<std::uint32_t()> drawSource;

    std::string countryOf(std::string_view ipv4) const;
    void reset();

    // Relay list and pools.
    Json countryLists(const CommandFn& command, bool force);
    Json countryListsFromText(std::string_view text);
    void refreshRelays(const CommandFn& command);
    void parseConsensus(std::string_view text);
    Json countryListsJson() const;

    // Country route.
    void applyCountryRoute(const CommandFn& command, const Json& route);
    void restoreDefaultRouting(const CommandFn& command);

    // Ends the exact-path mode; with a command, first hands held streams back to Tor and closes
    // the custom circuits (failures ignored). `command` may be null.
    void clearExactPath(const CommandFn* command);

    // Relay selection.
    std::vector<Relay> chooseRelays(const CommandFn& command, const std::string& target);
    const MicroDescriptor& microdescriptor(const CommandFn& command, const Relay& relay);
    bool familyConflict(const CommandFn& command, const Relay& candidate, const std::vector<Relay>& chosen);
    std::set<std::string> currentGuards(const CommandFn& command);

    // Relay-selection presets (route_presets.cpp).
    Json evaluatePreset(const CommandFn& command, const Json& request, const Json& measurements);
    Json checkManualRoute(const CommandFn& command, const Json& request, Json plan);
    Json scorePreset(const CommandFn& command, const std::string& preset, const Json& measurements, Json plan);
};

}  // namespace ombrix
