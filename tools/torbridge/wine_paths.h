#pragma once
// Where Wine keeps a Windows path on the Linux side.
#include <map>
#include <string>

namespace ombrix::torbridge {

// The Linux path of an existing Windows file or folder; throws when Wine cannot tell.
std::string unixPathOf(const std::wstring& windowsPath);

// Upper-case drive letter -> Linux folder of that drive, for every drive the prefix has.
std::map<std::string, std::string> driveFolders();

}  // namespace ombrix::torbridge
