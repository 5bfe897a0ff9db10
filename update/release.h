#pragma once
// The release line of the update server, the version rules and the version the user skipped.
#include <cstdint>
#include <string>

namespace ombrix::update {

struct Release {
    std::string version;   // three decimal parts joined by dots
    std::string sha256;    // 64 lower-case hexadecimal digits of the installer
    std::string artifact;  // installer file name under the download base
    bool force = false;    // install without asking
};

struct CheckResult {
    int state = 0;  // 0 the check failed, 1 up to date, 2 a newer release is available
    Release release;
    std::wstring message;
};

// Fetches "Ombrix.txt" under the build's download base and judges it. Never throws for network
// or server trouble.
CheckResult check();
// The same against another https download base (ends with '/'); a base that is not https fails.
CheckResult check(const std::wstring& downloadBase);

CheckResult evaluateResponse(const std::wstring& error, std::uint32_t status, const std::string& body);

// One release line "version:force:sha256:artifact"; out is written only on success.
bool parseReleaseInfo(const std::string& body, Release& out);

// -1, 0 or +1 as a is older than, equal to or newer than b; an invalid text counts as 0.0.0.
int compareVersions(const std::string& a, const std::string& b);

bool isValidVersion(const std::string& text);
bool isValidSha256(const std::string& text);
bool isValidArtifactName(const std::string& text);

// Each byte becomes one UTF-16 unit; for texts the rules above have limited to ASCII.
std::wstring widen(const std::string& text);

// The system time as a 64-bit FILETIME in decimal: the "nocache" value of update requests.
std::wstring fileTimeNowText();

// "SkippedVersion" under HKEY_CURRENT_USER\Software\Ombrix. Saving fails silently; loading gives
// the empty text for a missing, foreign or invalid value.
void saveSkippedVersion(const std::string& version);
std::string loadSkippedVersion();

}  // namespace ombrix::update
