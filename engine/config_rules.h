#pragma once
// The engine's own checks of settings, bridges and routes, run before anything is saved or
// handed to Tor. Each throws a runtime error with the sentence the user sees.
#include "common/json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ombrix {

void validateSettings(const Json& settings);
void validateBridges(const Json& bridges);
// Tor refuses UseBridges together with EntryNodes; the user gets a sentence that says what to change.
void refuseBridgesWithEntryCountries(const Json& route, const Json& bridges);

// Upper-cases and de-duplicates the three country arrays in place.
void normalizeRoute(Json& route);

// The "torPath" setting as a Windows path; throws "Invalid UTF-8 text" on ill-formed text.
std::filesystem::path settingsTorPath(const Json& settings);

// Ordinal comparison ignoring letter case, as Windows compares file names.
bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b);

// A drive letter, a colon and a separator, or a UNC or device root.
bool isAbsoluteWindowsPath(const std::wstring& path);

// "obfs4", "webtunnel", "snowflake" or "meek-azure".
bool isBridgeTransport(const std::string& type);

// "meek_lite" for "meek-azure", otherwise the type itself.
std::string transportWord(const std::string& type);

// The bridge lines of a pasted text: split at LF, trimmed, blanks skipped, a leading "Bridge "
// removed.
std::vector<std::string> bridgeLinesOf(const std::string& lines);

// The rule for an elevated installed copy: torPath must be appFolder\Tor\tor.exe, compared after
// lexical normalisation and ignoring letter case.
void requirePackagedTorPath(const std::filesystem::path& appFolder, const std::filesystem::path& torPath);

// Throws "Control characters are not allowed" when text holds a byte 0x00 to 0x1F.
void refuseControlCharacters(const std::string& text);

}  // namespace ombrix
