/*
 * Takes a parsed release to a started setup program. install() checks its preconditions before
 * touching disk or network, then makes up to three attempts: download to a .part file, rename,
 * open, hash, signer check, start. Only a failed download or a hash mismatch leads to another
 * attempt; a failed rename, open, signer check or start ends the install at once. The quit flag is
 * looked at before and after each transfer and during the default waits.
 */
#include "update/installer.h"

#include "common/build_config.h"
#include "common/error_text.h"
#include "common/win_handle.h"
#include "update/elevated_task.h"
#include "update/http_client.h"
#include "update/quit_flag.h"
#include "update/signature.h"

#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <thread>
#include <vector>

namespace ombrix::update {

namespace {

constexpr int kAttempts = 3;
constexpr DWORD kHashChunk = 65536;

// Releases the CNG objects of one hash.
struct HashObjects {
    // Both start as null so that sha256File can return after any step and release just what was
    // opened. The hash goes first because it was created from the provider.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashObjects() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Result failed(std::wstring message) { return Result{false, std::move(message)}; }

}  // namespace

// Division rounds down: 1999 of 2000 bytes give 99, so 100 appears only when everything has
// arrived. An unknown total counts as 0 percent, which is passed on once after a reset because
// last_ is then -1.
void PercentProgress::operator()(std::uint64_t received, std::uint64_t total) {
    int percent = total != 0 ? static_cast<int>(received * 100 / total) : 0;
    if (!callback_ || percent == last_) return;
    last_ = percent;
    callback_(percent);
}

std::wstring exeDirectory() {
    std::wstring path = ownExePath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// An empty folder stays empty instead of becoming the relative path "update\"; install() refuses
// it and cleanOldDownloads() does nothing.
std::wstring updateDirectory() {
    std::wstring folder = exeDirectory();
    return folder.empty() ? folder : folder + L"update\\";
}

// Five seconds are 50 steps with a look at the flag before each, so a quit is noticed after about
// 100 ms.
void waitSeconds(int seconds) {
    for (int step = 0; step < seconds * 10; ++step) {
        if (quitRequested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// An empty result can never equal a validated 64-digit hash, so install() treats a read failure
// like a mismatch. The handle stays the caller's and is left positioned at the end of the file.
std::string sha256File(HANDLE file) {
    HashObjects objects;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&objects.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    if (!BCRYPT_SUCCESS(BCryptCreateHash(objects.algorithm, &objects.hash, nullptr, 0, nullptr, 0, 0))) return {};
    // Reading starts at the handle's current position, so rewind first; otherwise an earlier read
    // would leave part of the file out of the hash.
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
    std::vector<unsigned char> buffer(kHashChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), kHashChunk, &got, nullptr)) return {};
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        if (!BCRYPT_SUCCESS(BCryptHashData(objects.hash, buffer.data(), got, 0))) return {};
    }
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(objects.hash, digest, sizeof digest, 0))) return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The quotes keep a path with spaces, such as one under Program Files, together as one argument.
std::wstring installerCommandLine(const std::wstring& installerPath, const std::wstring& logPath) {
    return L"\"" + installerPath + L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /relaunch=1 /LOG=\"" + logPath + L"\"";
}

// Tries to start outside the program's job first, then without that flag if access was denied.
// After a successful second try error still holds the first code, so only the return value tells
// success.
bool startInstaller(const std::wstring& installerPath, const std::wstring& logPath, std::uint32_t& error) {
    for (DWORD flags : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), static_cast<DWORD>(0)}) {
        // Built anew for each try because CreateProcessW may write into the command line buffer.
        std::wstring commandLine = installerCommandLine(installerPath, logPath);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(installerPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                           &startup, &info)) {
            // Closing these handles does not end the installer; it runs on independently.
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return true;
        }
        error = GetLastError();
        // Access denied: the program runs in a job that forbids breaking away; try without.
        if (error != ERROR_ACCESS_DENIED) return false;
    }
    return false;
}

// wait stays unset, which makes install() use waitSeconds().
InstallEnvironment defaultInstallEnvironment() {
    InstallEnvironment environment;
    environment.installedCopy = isInstalledCopy();
    environment.elevated = isElevated();
    environment.downloadBase = widen(kDownloadBase);
    environment.updateFolder = updateDirectory();
    environment.referenceProgram = ownExePath();
    return environment;
}

Result install(const Release& release, const PercentCallback& progress, const StatusCallback& status) {
    return install(release, progress, status, defaultInstallEnvironment());
}

Result install(const Release& release, const PercentCallback& progress, const StatusCallback& statusCallback,
               const InstallEnvironment& environment) {
    auto status = [&](const std::wstring& text) {
        if (statusCallback) statusCallback(text);
    };
    if (!environment.installedCopy)
        return failed(L"Only the installed copy in Program Files updates itself. Install Ombrix with its setup to get "
                      L"updates.");
    if (!environment.elevated) return failed(L"Turn on Run as administrator in Settings to install the update.");
    // Checked here as well as in parseReleaseInfo() because a caller may fill in a Release itself,
    // and these fields go into a file path and a URL.
    if (!isValidVersion(release.version) || !isValidSha256(release.sha256) || !isValidArtifactName(release.artifact))
        return failed(L"The update information is not valid.");
    if (environment.downloadBase.rfind(L"https://", 0) != 0)
        return failed(L"The update server address is not secure (https).");
    if (environment.updateFolder.empty()) return failed(L"The program folder cannot be read.");

    const std::wstring& folder = environment.updateFolder;
    // An existing folder is the normal case after the first update. The error code is saved at
    // once, before building the message can overwrite it.
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return failed(L"Cannot create " + folder + L": " + windowsErrorText(code));
    }
    std::string expectedHash = release.sha256;  // the release line stores it lower-case; a caller may not
    for (char& c : expectedHash)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const std::wstring artifact = widen(release.artifact);
    const std::wstring installerPath = folder + artifact;
    // The download gets its own name, so the .exe name appears only after a complete transfer.
    const std::wstring partialPath = installerPath + L".part";
    auto wait = [&](int seconds) {
        if (environment.wait)
            environment.wait(seconds);
        else
            waitSeconds(seconds);
    };
    PercentProgress percent(progress);

    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (quitRequested()) return failed(L"Cancelled.");
        DeleteFileW(installerPath.c_str());
        std::wstring url = environment.downloadBase + artifact + L"?version=" + widen(release.version) + L"&attempt=" +
                           std::to_wstring(attempt) + L"&nocache=" + fileTimeNowText();
        status(attempt == 1 ? L"Downloading " + artifact + L"..."
                            : L"Downloading " + artifact + L" again (attempt " + std::to_wstring(attempt) + L")...");
        // Lets a retry report its first percent even if the previous attempt stopped at the same
        // value.
        percent.reset();
        std::wstring error = downloadToFile(url, partialPath, [&](std::uint64_t received, std::uint64_t total) {
            percent(received, total);
        });
        // Must come before the error check: a quit makes the transfer fail, which would otherwise
        // be reported as a download error. The deletion covers a quit that arrives just after the
        // download succeeded.
        if (quitRequested()) {
            DeleteFileW(partialPath.c_str());
            return failed(L"Cancelled.");
        }
        if (!error.empty()) {
            status(L"Download failed: " + error);
            // Waits 5 seconds after the first attempt and 7 after the second; there is none after
            // the last.
            if (attempt < kAttempts) wait(2 * attempt + 3);
            continue;
        }
        if (!MoveFileExW(partialPath.c_str(), installerPath.c_str(), MOVEFILE_REPLACE_EXISTING))
            return failed(L"Cannot save " + installerPath + L": " + windowsErrorText(GetLastError()));
        // Shares reading only: nothing can change the file between the checks and the start.
        UniqueHandle file(CreateFileW(installerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) return failed(L"Cannot open " + installerPath + L": " + windowsErrorText(GetLastError()));
        std::string hash = sha256File(file.get());
        // sha256File() writes lower-case digits and this comparison is case-sensitive, hence the
        // conversion of expectedHash above.
        if (hash != expectedHash) {
            // Close before deleting: the handle does not share deletion, so DeleteFileW would fail
            // while it is open.
            file.reset();
            DeleteFileW(installerPath.c_str());
            status(L"The downloaded file does not match the published SHA-256 (got " +
                   (hash.empty() ? std::wstring(L"nothing") : widen(hash)) + L"); it was deleted.");
            if (attempt < kAttempts) wait(2 * attempt + 5);
            continue;
        }
        // The hash comes from the same server as the file: a signed program also wants its own signer.
        std::wstring refusal = installerSignatureVerdict(readSignature(environment.referenceProgram, nullptr),
                                                         readSignature(installerPath, file.get()));
        // Not retried: the hash already matched, so another download that passes it would bring
        // the same file.
        if (!refusal.empty()) {
            file.reset();
            DeleteFileW(installerPath.c_str());
            refusal += L" It was not started and has been deleted.";
            status(refusal);
            return failed(refusal);
        }
        status(L"Download verified (SHA-256 " + widen(hash.substr(0, 16)) + L"...). Starting the installer.");
        std::uint32_t code = 0;
        // The checked file's handle stays open until the start has returned; closing it earlier
        // would let the file be replaced after its checks.
        bool started = startInstaller(installerPath, folder + L"setup.log", code);
        file.reset();
        if (!started) return failed(L"Cannot start the installer: " + windowsErrorText(code));
        // Success means started, not finished. Nothing here closes the program, so the caller has
        // to do what the message announces.
        return Result{true, L"Installing version " + widen(release.version) +
                                L". Ombrix closes now and starts again when the update is done."};
    }
    // Reached only when the last attempt ended in a download error or a hash mismatch.
    return failed(L"The update could not be downloaded and verified after " + std::to_wstring(kAttempts) +
                  L" attempts. Try again later.");
}

// The folder must end with a separator, since names are appended directly. A file that cannot be
// deleted is skipped silently, and setup.log matches neither pattern and stays.
void cleanOldDownloads(const std::wstring& updateFolder) {
    for (const wchar_t* pattern : {L"*.exe", L"*.part"}) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((updateFolder + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        // FindFirstFileW has already delivered the first match, so the body runs before
        // FindNextFileW.
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((updateFolder + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

void cleanOldDownloads() {
    if (!isInstalledCopy() || !isElevated()) return;
    std::wstring folder = updateDirectory();
    if (!folder.empty()) cleanOldDownloads(folder);
}

}  // namespace ombrix::update
