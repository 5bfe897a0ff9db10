// Applying a country route to a running Tor and putting its default selection back.
#include "route/country_route.h"
#include "route/route_model_impl.h"

namespace ombrix {

// The route member changes only after the commands have gone through, so if one throws it keeps
// its earlier value.
void RouteModel::Impl::applyCountryRoute(const CommandFn& command, const Json& requested) {
    Json normalized = normalizeCountryRoute(requested);
    const std::string exitNodes = torNodeList(normalized["exit"]);
    const std::string middleNodes = torNodeList(normalized["middle"]);
    const std::string entryNodes = torNodeList(normalized["entry"]);
    // One SETCONF carries all the options, so Tor takes all of them or none. Exit codes DE and NL
    // arrive as ExitNodes="{DE},{NL}".
    command("SETCONF EntryNodes=" + entryNodes + " MiddleNodes=" + middleNodes + " ExitNodes=" + exitNodes +
            " StrictNodes=1 __LeaveStreamsUnattached=0");
    clearExactPath(&command);
    route = std::move(normalized);
}

void RouteModel::Impl::restoreDefaultRouting(const CommandFn& command) {
    // Tor attaches streams itself again before the custom path is dropped.
    command("SETCONF __LeaveStreamsUnattached=0");
    clearExactPath(&command);
    command("RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes");
    route = emptyRoute();
}

}  // namespace ombrix
