/*
 * Finds Linux processes from a Windows program by reading /proc through Wine's drive Z:. One
 * function takes a snapshot of the process ids whose command line holds a text; the other repeats
 * that snapshot until it is empty or the time is up.
 */
#include "tools/torbridge/tests/linux_processes.h"

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace ombrix::test {

std::vector<int> linuxProcessesWith(const std::string& text) {
    std::vector<int> found;
    std::error_code ec;
    // With the error code a failed listing ends the loop instead of throwing, and the ids found so
    // far are returned.
    for (std::filesystem::directory_iterator it(L"Z:\\proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::wstring name = it->path().filename().wstring();
        // Process folders are named by their id; entries such as "self" or "meminfo" are skipped.
        if (name.empty() || !std::iswdigit(name[0])) continue;
        std::string cmdline;
        try {
            std::ifstream in(it->path() / L"cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            // The process ended between the listing and the read (the stream throws on the
            // failed read): it no longer runs.
            continue;
        }
        // /proc separates arguments with zero bytes. With spaces instead, "tor", "-f", "rc" reads
        // "tor -f rc ", so the search text can span several arguments.
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

std::optional<std::chrono::milliseconds> waitUntilNoLinuxProcessWith(const std::string& text,
                                                                     std::chrono::milliseconds limit) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Checked before the limit, so there is at least one look even with a limit of 0. The time
        // returned was taken before this look began.
        if (linuxProcessesWith(text).empty()) return spent;
        if (spent > limit) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ombrix::test
