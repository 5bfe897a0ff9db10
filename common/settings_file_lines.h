#pragma once
// Sentences about settings.json that the engine logs and the window shows alike.
#include <string>

namespace ombrix {

// A settings.json that another program changed was loaded; path as the user reads it.
std::string settingsChangedOutsideLine(const std::string& path);

}  // namespace ombrix
