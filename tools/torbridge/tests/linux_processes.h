#pragma once
// Looks at the Linux side from a Windows test: Wine shows the host's /proc as Z:\proc.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

// Linux process ids whose command line contains the text.
std::vector<int> linuxProcessesWith(const std::string& text);

// How long it took until no Linux process had the text in its command line; nullopt when some
// were still there after the limit.
std::optional<std::chrono::milliseconds> waitUntilNoLinuxProcessWith(const std::string& text,
                                                                     std::chrono::milliseconds limit);

}  // namespace ombrix::test
