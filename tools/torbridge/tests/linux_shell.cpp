/*
 * Runs shell scripts on the Linux host by writing them into the test's temporary folder and having
 * Wine start /bin/sh on them. That folder has two names: testTmpDir() is the path this process
 * reads and writes, OMBRIX_TEST_TMP_UNIX the one the shell is given, and both must mean the same
 * place. runLinuxScript polls there for the files its script leaves, while startLinuxScript
 * returns right after the start. ImmutableFile uses the waiting form for chattr.
 */
#include "tools/torbridge/tests/linux_shell.h"

#include "common/text.h"
#include "common/win_handle.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace ombrix::test {

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A name for the next script beside this test's other files.
std::string newScriptName() {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, the counter the calls within
    // one, as in linux-1234-1 and linux-1234-2.
    return "linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

void writeScript(const std::string& name, const std::string& body) {
    std::ofstream(testTmpDir() / (name + ".sh"), std::ios::binary) << body;
}

void launch(const std::string& name) {
    const std::string folder = readEnv("OMBRIX_TEST_TMP_UNIX");
    if (folder.empty()) throw std::runtime_error("OMBRIX_TEST_TMP_UNIX is not set: run this test through ctest");
    // A modifiable string, because CreateProcessW may write into its command line buffer.
    std::wstring command = L"/bin/sh \"" + fromUtf8(folder + "/" + name + ".sh") + L"\"";
    // No standard handles: Wine then gives the Linux program /dev/null.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start /bin/sh (Windows error " + std::to_string(GetLastError()) + ")");
    // Closing these handles does not end the shell; they are only released here.
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
}

}  // namespace

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: a'b becomes 'a'\''b'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

LinuxRun runLinuxScript(const std::string& script, std::chrono::milliseconds limit) {
    const std::string folder = readEnv("OMBRIX_TEST_TMP_UNIX");
    const std::string name = newScriptName();
    // The parentheses make a subshell, so an exit in the script ends only that and its status is
    // still recorded.
    const std::string base = folder + "/" + name;
    // The status file appears whole, after the output is complete.
    writeScript(name, "(\n" + script + "\n) >" + shellQuoted(base + ".out") + " 2>&1\necho $? >" +
                          shellQuoted(base + ".tmp") + "\nmv " + shellQuoted(base + ".tmp") + " " +
                          shellQuoted(base + ".status") + "\n");
    launch(name);
    const fs::path status = testTmpDir() / (name + ".status");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    LinuxRun run;
    while (!fs::exists(status)) {
        // After the limit the caller gets status -1 and no output; the script itself is not
        // stopped.
        if (std::chrono::steady_clock::now() > deadline) return run;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = std::stoi(readAll(status));
    run.output = readAll(testTmpDir() / (name + ".out"));
    return run;
}

void startLinuxScript(const std::string& script) {
    const std::string name = newScriptName();
    writeScript(name, script + "\n");
    launch(name);
}

ImmutableFile::ImmutableFile(const std::string& unixPath) : path_(shellQuoted(unixPath)) {
    const LinuxRun run = runLinuxScript("chattr +i " + path_);
    // A failed chattr does not throw, so a test has to look at locked() before it relies on the
    // file.
    locked_ = run.status == 0;
    output_ = run.output;
}

bool ImmutableFile::release() {
    if (!locked_) return true;
    // When chattr -i fails, locked_ stays true and the destructor tries once more.
    locked_ = runLinuxScript("chattr -i " + path_).status != 0;
    return !locked_;
}

}  // namespace ombrix::test
