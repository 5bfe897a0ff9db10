#pragma once
// One control command line in, the reply text out. Throws std::runtime_error whose text is the
// whole reply for a Tor error reply, and on a failed connection (closed before it propagates).
#include <functional>
#include <string>

namespace ombrix {

using CommandFn = std::function<std::string(const std::string& line)>;

}  // namespace ombrix
