#pragma once
// Runs shell scripts on the Linux side from a Windows test (mount, chattr): Wine starts a Linux
// program but gives back no handle, so its end and output come back through files.
#include <chrono>
#include <string>

namespace ombrix::test {

struct LinuxRun {
    int status = -1;  // -1: it did not end within the limit
    std::string output;
};

// Runs the script with /bin/sh and waits for its end.
LinuxRun runLinuxScript(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Starts the script with /bin/sh; it runs on after this returns.
void startLinuxScript(const std::string& script);

// The text in single quotes for the shell.
std::string shellQuoted(const std::string& text);

// A Linux file made immutable (chattr +i: it can be read, but not replaced or removed) for as long
// as this lives, as a file that another program keeps from being replaced.
class ImmutableFile {
public:
    explicit ImmutableFile(const std::string& unixPath);
    ~ImmutableFile() { release(); }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool locked() const { return locked_; }
    // chattr's output when it failed.
    const std::string& output() const { return output_; }
    // Replaceable again; true when that worked.
    bool release();

private:
    std::string path_;
    bool locked_ = false;
    std::string output_;
};

}  // namespace ombrix::test
