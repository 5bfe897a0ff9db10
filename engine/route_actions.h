#pragma once
// The route and saved-route actions of the action table (route_actions.cpp).
#include "common/json.h"
#include "engine/engine_impl.h"

#include <cstddef>

namespace ombrix {

inline constexpr std::size_t kMaxBookmarks = 100;
inline constexpr std::size_t kMaxHistory = 50;

Json previewRoute(TorEngine::Impl& engine, const Json& args);
Json applyRoute(TorEngine::Impl& engine, const Json& args);
Json resetRoute(TorEngine::Impl& engine, const Json& args);
Json saveBookmark(TorEngine::Impl& engine, const Json& args);
Json deleteBookmark(TorEngine::Impl& engine, const Json& args);
Json deleteHistoryEntry(TorEngine::Impl& engine, const Json& args);

}  // namespace ombrix
