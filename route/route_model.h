#pragma once
// The route planner: GeoIP table, relay list and country pools, country routes and relay
// selection. It owns no connection; operations that talk to Tor take the engine's CommandFn
// for the length of the call. Worker thread only.
#include <memory>
#include <string>

#include "common/json.h"
#include "torctl/command_fn.h"

namespace ombrix {

class RouteModel {
public:
    // State behind the facade (route/route_model_impl.h); only the route planner and its tests
    // include its definition.
    struct Impl;

    explicit RouteModel(std::wstring geoipPath);
    ~RouteModel();
    RouteModel(const RouteModel&) = delete;
    RouteModel& operator=(const RouteModel&) = delete;

    // {"entry", "middle", "exit"} country pools of the live consensus; `force` reloads it.
    Json countryLists(const CommandFn& command, bool force);
    // The same from a network-status text (Tor's cached consensus file).
    Json countryListsFromText(const std::string& text);
    // GeoIP country of a dotted IPv4 address, "??" when unknown or unreadable.
    std::string countryOf(const std::string& ipv4) const;
    // Forgets everything learned from Tor; sends nothing.
    void reset();

    void applyCountryRoute(const CommandFn& command, const Json& route);
    void restoreDefaultRouting(const CommandFn& command);

    // The route plan of a relay-selection preset request ({"preset", "performance", "safety",
    // and for "manual" the country lists}) against the live consensus and the measurement
    // history. Sends no configuration; throws "Unknown route preset." for an unknown preset.
    Json evaluatePreset(const CommandFn& command, const Json& request, const Json& measurements);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix
