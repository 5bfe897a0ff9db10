#pragma once
// The route and saved-route actions of the action table (route_actions.cpp).
#include "common/json.h"
#include "engine/engine_impl.h"

#include <chrono>
#include <cstddef>

namespace ombrix {

inline constexpr std::size_t kMaxBookmarks = 100;
inline constexpr std::size_t kMaxHistory = 50;
// After a change of the countries Tor chooses from, the exit check waits for circuits through
// the new exits.
inline constexpr std::chrono::seconds kExitCheckDelay{15};

// Traffic now leaves through another exit: a running check is dropped, the exit shows "stale"
// and is checked again after the delay, whatever the automatic-check setting.
void recheckExitAfterRouteChange(TorEngine::Impl& engine, std::chrono::seconds delay);

Json previewRoute(TorEngine::Impl& engine, const Json& args);
Json applyRoute(TorEngine::Impl& engine, const Json& args);
Json resetRoute(TorEngine::Impl& engine, const Json& args);
Json saveBookmark(TorEngine::Impl& engine, const Json& args);
Json deleteBookmark(TorEngine::Impl& engine, const Json& args);
Json deleteHistoryEntry(TorEngine::Impl& engine, const Json& args);

}  // namespace ombrix
