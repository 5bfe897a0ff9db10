#pragma once
// Start at sign-in: the value "Ombrix" under the current user's Run key.
#include <string>

namespace ombrix {

// "\"<programFolder>\\Ombrix.exe\" --tray": always the fixed file name, not the running file's.
std::wstring launchAtLoginCommand(const std::wstring& programFolder);

// Writes the value (enable) or deletes it; every registry error is ignored.
void setLaunchAtLogin(bool enable, const std::wstring& programFolder);

}  // namespace ombrix
