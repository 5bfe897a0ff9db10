#pragma once
// A console program started by the engine's own launcher (suspended, inside a kill-on-close job,
// inheriting only NUL as input and one pipe for both output streams), with waits for tests.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/managed_process.h"

namespace ombrix::test {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                 const std::filesystem::path& workingFolder);
    ~ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    DWORD pid() const { return process_.processId; }
    bool running() const;
    DWORD exitCode() const;
    std::string readAvailable();  // never blocks

    // Reads until the child ends (and its pipe is drained); false on time-out.
    bool waitForExit(std::chrono::milliseconds limit, std::string& output);
    // Reads until the output holds the text or the child ends; false otherwise.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit, std::string& output);

    // Closing the job ends the child as the engine's own shutdown would.
    void closeJob() {
        CloseHandle(process_.job);
        process_.job = nullptr;
    }
    void terminate() { TerminateProcess(process_.process, 1); }

private:
    ManagedProcess process_;
};

// Runs a program to its end; returns its exit code and everything it wrote.
struct RunResult {
    DWORD code = 0;
    std::string output;
};
RunResult runToEnd(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace ombrix::test
