#pragma once
// The HTTPS services the exit check and the route measurement reach through Tor.
#include <string>

namespace ombrix {

// The exit-check service's "/api/ip" address.
std::string exitCheckUrl();
// The speed-test download of 1 MiB ("/__down?bytes=1048576").
std::string speedTestUrl();

}  // namespace ombrix
