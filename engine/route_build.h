#pragma once
// The "route.build" action of the action table (route_build.cpp).
#include "common/json.h"
#include "engine/engine_impl.h"

namespace ombrix {

// An exact custom path of 2 to 7 hops ("path", "hops") built on the running Tor and saved as the
// route; the planner's result ({"circuit", "hops", "path", "relays"}).
Json buildCustomRoute(TorEngine::Impl& engine, const Json& args);

}  // namespace ombrix
