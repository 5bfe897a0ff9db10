#pragma once
// Display texts of the UI: sizes, durations, dates and the texts derived from the build date.
// Pure functions; any thread.
#include <string>

namespace ombrix {

// "0 B", "1023 B", "1.5 KB", "10 MB" ... up to PB. Values that are not finite or lie outside
// 0..2^53 (no byte counter reaches further) read as 0.
std::wstring formatBytes(double bytes);
// "45s", "3m 7s", "5h 2m", "2d 4h"; negative values stay in seconds.
std::wstring formatDuration(int seconds);
// "2026-12-13" becomes "13 Dec 2026"; any other text comes back unchanged.
std::wstring formatDate(const std::wstring& date);
// The year of the build date.
std::wstring copyrightYear();
// One wide character per byte (bytes above 127 read as Latin-1); null gives "".
std::wstring widenAscii(const char* bytes);

}  // namespace ombrix

namespace ombrix {
// The host name of an absolute URL ("https://host:port/path" gives "host"), widened.
std::wstring urlHost(const char* url);
}  // namespace ombrix
