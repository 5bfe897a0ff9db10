#pragma once
// Hidden console children with captured output, each inside a kill-on-close job object, so no
// child (nor anything it starts) outlives its record or the program.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ombrix {

class ManagedProcess {
public:
    ManagedProcess() = default;
    ~ManagedProcess();
    ManagedProcess(const ManagedProcess&) = delete;
    ManagedProcess& operator=(const ManagedProcess&) = delete;

    // Ends any previous child first. Throws a runtime error and leaves the record idle on failure.
    void launch(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::filesystem::path& workingFolder);

    // What the output pipe holds now, without waiting (about 256 KiB per call at most).
    std::string readAvailable();

    bool isRunning() const;

    // GetExitCodeProcess of the child; STILL_ACTIVE while it runs, 0 when idle.
    std::uint32_t exitCode() const;

    // Ends the child and everything it started, and releases the record. Safe when idle.
    void close();

    HANDLE process = nullptr;  // the child
    HANDLE output = nullptr;   // read end of the pipe carrying standard output and error
    HANDLE job = nullptr;      // kill-on-close job the child runs in
    std::uint32_t processId = 0;
};

// For a child that has ended: appends to output until the pipe is empty (one readAvailable
// takes only about 256 KiB). Throws "Process output exceeded limit" once output passes limit.
void drainOutput(ManagedProcess& child, std::string& output, size_t limit);

// For a child that has ended: appends what its pipe still holds, at most about 1 MiB more (what
// the pipe can hold; only a stray writer could add more). Never throws.
void readRemainingOutput(ManagedProcess& child, std::string& output);

// One argument quoted for CommandLineToArgvW and the C runtime; every argument is quoted.
// Throws "A program argument cannot contain a NUL character".
std::wstring quoteArgument(const std::wstring& argument);

// Runs the program in its own folder to completion and returns all it wrote. Throws
// "Process output exceeded limit" past 1 MiB, "Tor configuration validation timed out" after
// timeoutSeconds, and for a non-zero exit code the trimmed output or "Tor rejected this
// configuration".
std::string runProcessCapture(const std::wstring& program, const std::vector<std::wstring>& arguments,
                              int timeoutSeconds);

}  // namespace ombrix
