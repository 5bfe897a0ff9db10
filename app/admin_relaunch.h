#pragma once
// The arguments of the elevated relaunch that turns administrator mode on.
#include "common/json.h"

#include <string>

namespace ombrix {

// "--admin-enable", with "--connect" when Tor runs or a start waits for settings.json in the
// snapshot: the elevated copy carries on what the user had asked for.
std::wstring adminEnableArguments(const Json& snapshot);

}  // namespace ombrix
