#pragma once
#include <string>

namespace ombrix::update {

// The process token is elevated. Never throws.
bool isElevated();

// The program lies in a folder strictly below the Program Files folder. Never throws.
bool isInstalledCopy();

// The rule behind isInstalledCopy, on given paths: programFolder ends with its separator.
bool isBelowProgramFiles(const std::wstring& programFolder, std::wstring programFiles);

}  // namespace ombrix::update
