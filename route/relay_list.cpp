// The relay list of RouteModel::Impl: loading it from Tor or a file, and its country pools.
#include <chrono>
#include <optional>

#include "route/consensus_parser.h"
#include "route/route_model_impl.h"

namespace ombrix {
namespace {

// Tor publishes a new consensus about once an hour; five minutes keeps the pools current
// without fetching several megabytes on every tick.
constexpr auto kRelayListLifetime = std::chrono::seconds(300);

}  // namespace

Json RouteModel::Impl::countryLists(const CommandFn& command, bool force) {
    if (force) {
        relays.clear();
        relaysLoadedAt = {};
        microdescriptors.clear();
    }
    refreshRelays(command);
    return countryListsJson();
}

Json RouteModel::Impl::countryListsFromText(std::string_view text) {
    parseConsensus(text);
    return countryListsJson();
}

void RouteModel::Impl::refreshRelays(const CommandFn& command) {
    if (!relays.empty() && std::chrono::steady_clock::now() - relaysLoadedAt < kRelayListLifetime) return;
    const std::string reply = command("GETINFO ns/all");
    if (const std::optional<std::string_view> body = soleDataBlock(reply, "ns/all")) {
        parseConsensus(*body);
    } else {
        parseConsensus(okReplyValue(reply, "ns/all"));
    }
}

void RouteModel::Impl::parseConsensus(std::string_view text) {
    std::vector<Relay> parsed = parseRelays(text, geoRanges);  // throws before anything changes
    relays = std::move(parsed);
    relaysLoadedAt = std::chrono::steady_clock::now();
    microdescriptors.clear();
}

Json RouteModel::Impl::countryListsJson() const { return countryPools(relays); }

}  // namespace ombrix
