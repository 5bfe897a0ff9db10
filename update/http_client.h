#pragma once
// The program's only HTTP client: two blocking transfers over WinINet with the system's proxy
// settings, for the update thread. Failures come back as a sentence; the empty text is success.
#include <cstdint>
#include <functional>
#include <string>

namespace ombrix::update {

// Received and announced bytes; total is 0 when the server sent no usable Content-Length.
using TransferProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Fetches a small document. A status other than 200 (0 when it cannot be read) returns the empty
// text with an empty body: the caller judges the status. A body past maxBytes fails with
// "The response is larger than <maxBytes> bytes.".
std::wstring httpGet(const std::wstring& url, std::uint64_t maxBytes, std::string& body, std::uint32_t& status);

// Streams a body to path (created anew). Any failure, a quit included, leaves no file behind.
std::wstring downloadToFile(const std::wstring& url, const std::wstring& path, const TransferProgress& progress);

}  // namespace ombrix::update
