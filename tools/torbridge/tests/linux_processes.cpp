#include "tools/torbridge/tests/linux_processes.h"

#include <windows.h>

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "common/text.h"

namespace ombrix::test {

std::vector<int> linuxProcessesWith(const std::string& text) {
    std::vector<int> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(L"Z:\\proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::wstring name = it->path().filename().wstring();
        if (name.empty() || !std::iswdigit(name[0])) continue;
        std::ifstream in(it->path() / L"cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
        if (linuxProcessesWith(text).empty()) return spent;
        if (spent > limit) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<int> runLinuxShell(const std::string& command, std::chrono::milliseconds limit) {
    static std::atomic<int> serial{0};
    const std::string status = "/tmp/ombrix-linux-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(++serial);
    const std::filesystem::path statusWindows = L"Z:" + fromUtf8(status);
    std::error_code ec;
    std::filesystem::remove(statusWindows, ec);
    // The status goes to a name of its own first, so that a half-written file is never read.
    const std::string script = "(" + command + "); echo $? > " + status + ".part; mv " + status + ".part " + status;
    if (script.find('"') != std::string::npos) throw std::invalid_argument("no double quotes in a Linux shell command");
    std::wstring line = L"\"/bin/sh\" -c \"" + fromUtf8(script) + L"\"";
    // No standard handles: Wine then gives the Linux program /dev/null and a session of its own.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start /bin/sh (Windows error " + std::to_string(GetLastError()) + ")");
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);

    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        std::ifstream in(statusWindows);
        int code = 0;
        if (in >> code) {
            in.close();
            std::filesystem::remove(statusWindows, ec);
            return code;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace ombrix::test
