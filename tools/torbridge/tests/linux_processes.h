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

// Runs a command line of /bin/sh on the Linux side (as a user there would, for what a Windows
// program cannot do: signals, file attributes) and waits for it: its exit status, or nullopt
// when it did not end within the limit. Wine hands back no handle of a Linux program, so the
// shell leaves its status in a file of its own.
std::optional<int> runLinuxShell(const std::string& command, std::chrono::milliseconds limit);

}  // namespace ombrix::test
