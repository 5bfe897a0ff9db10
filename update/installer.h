#pragma once
// Download of a release's installer into the program's "update" folder, its SHA-256 and
// signature checks, and the silent installer start.
#include "common/elevation.h"  // isElevated, isInstalledCopy
#include "update/release.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace ombrix::update {

struct Result {
    bool ok = false;  // the installer was started
    std::wstring message;
};

using PercentCallback = std::function<void(int percent)>;
using StatusCallback = std::function<void(const std::wstring& text)>;

// What an install depends on beyond the release; defaultInstallEnvironment() is the running
// program's. Tests give their own folders, server and waits.
struct InstallEnvironment {
    bool installedCopy = false;
    bool elevated = false;
    std::wstring downloadBase;      // https, ends with '/'
    std::wstring updateFolder;      // ends with a separator
    std::wstring referenceProgram;  // the installer must carry the same signer as this program
    std::function<void(int seconds)> wait;  // waitSeconds unless set
};
InstallEnvironment defaultInstallEnvironment();

// Blocking, for the update thread. Either callback may be empty.
Result install(const Release& release, const PercentCallback& progress, const StatusCallback& status);
Result install(const Release& release, const PercentCallback& progress, const StatusCallback& status,
               const InstallEnvironment& environment);

// Deletes "*.exe" and "*.part" of the update folder, only in the elevated installed copy.
void cleanOldDownloads();
void cleanOldDownloads(const std::wstring& updateFolder);  // the deletion alone

// Sleeps up to seconds in 100 ms steps; returns early once the quit flag is set.
void waitSeconds(int seconds);

// Folder of the running program with its trailing separator; empty when it cannot be read whole.
std::wstring exeDirectory();
std::wstring updateDirectory();  // exeDirectory() + "update\"

// Lower-case hexadecimal SHA-256 of the whole file behind handle; empty on any failure.
std::string sha256File(HANDLE file);

// Starts the installer silently with its log at logPath; on failure error holds the Windows code.
bool startInstaller(const std::wstring& installerPath, const std::wstring& logPath, std::uint32_t& error);
// The command line startInstaller uses.
std::wstring installerCommandLine(const std::wstring& installerPath, const std::wstring& logPath);

// Turns byte progress into whole percents and passes each new value on once.
class PercentProgress {
public:
    explicit PercentProgress(PercentCallback callback) : callback_(std::move(callback)) {}
    void reset() { last_ = -1; }
    void operator()(std::uint64_t received, std::uint64_t total);

private:
    PercentCallback callback_;
    int last_ = -1;
};

}  // namespace ombrix::update
