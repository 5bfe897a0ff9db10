#pragma once
// What the exit check and the route measurement share about running curl.exe through Tor's
// SOCKS port, and how they read what it wrote.
#include <cstddef>
#include <string>
#include <vector>

namespace ombrix {

// The curl.exe beside the program, else the one of Windows. Throws "Cannot locate Windows curl"
// or "curl.exe is required for Tor-only exit checks"; a status query that fails for another
// reason than absence throws its file-system error.
std::wstring findCurl(const std::wstring& appFolder);

// The arguments both runs begin with: no curlrc, quiet but with curl's own error message, HTTPS
// only, the time-outs, and every host name resolved by Tor through the SOCKS port.
std::vector<std::wstring> curlThroughTorArguments(int connectTimeoutSeconds, int maxTimeSeconds, int socksPort);

// Failure texts in the "exit" and "measurement" records keep this many bytes; the log has them whole.
inline constexpr std::size_t kStoredFailureBytes = 1000;

// At most the first `limit` bytes of text, cut between characters; bytes that are not UTF-8 are
// replaced.
std::string firstBytes(std::string text, std::size_t limit);

// curl's "curl: (N) ..." line when its output holds one, else the whole output; trimmed.
std::string curlMessage(const std::string& output);

}  // namespace ombrix
