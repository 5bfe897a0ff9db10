#pragma once
// The stand-in's link to its Linux-side helper (torbridge-helper.py).
#include <string>

#include "common/json.h"

namespace ombrix::torbridge {

// Starts Debian's python3 with the helper script, waits for it to connect back over loopback,
// hands it the request and relays the Linux program's standard output and standard error to
// this process's own as they arrive. Returns the program's exit code. Throws when the helper
// cannot be started or goes away without an exit code.
int runThroughHelper(const std::wstring& helperScript, const Json& request);

}  // namespace ombrix::torbridge
