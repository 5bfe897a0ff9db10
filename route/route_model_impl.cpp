/*
 * Sets up and clears the planner's state. The GeoIP table is loaded once at construction and
 * survives reset(), which drops the relays, microdescriptors and route. Country lookups read that
 * table alone.
 */
#include "route/route_model_impl.h"

#include "route/country_route.h"
#include "route/text_helpers.h"

namespace ombrix {

RouteModel::Impl::Impl(const std::filesystem::path& geoipPath) : route(emptyRoute()) {
    geoRanges = loadGeoIpTable(geoipPath);
}

std::string RouteModel::Impl::countryOf(std::string_view ipv4) const {
    std::uint32_t address = 0;
    if (!parseIpv4(ipv4, address)) return "??";
    return lookupCountry(geoRanges, address);
}

void RouteModel::Impl::reset() {
    // A null command makes this a local cleanup, with nothing sent to Tor.
    clearExactPath(nullptr);
    relays.clear();
    microdescriptors.clear();
    route = emptyRoute();
}

void RouteModel::Impl::clearExactPath(const CommandFn* command) {
    if (command) {
        // Best effort: Tor may already have dropped any of these.
        for (const auto& [id, stream] : heldStreams) {
            // An attached stream already runs on a circuit, so there is nothing to hand back.
            if (stream.attached) continue;
            try {
                (*command)("ATTACHSTREAM " + id + " 0");
            } catch (const std::exception&) {
            }
        }
        for (const auto& entry : circuits) {
            try {
                (*command)("CLOSECIRCUIT " + entry.first + " IFUNUSED");
            } catch (const std::exception&) {
            }
        }
    }
    // Runs even when commands above failed, so no stale ids remain.
    heldStreams.clear();
    circuits.clear();
    spareCircuit.clear();
    path.clear();
    pinnedGuard.clear();
    exactActive = false;
    hops = 3;
}

}  // namespace ombrix
