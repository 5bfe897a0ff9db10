// Stand-in for tor.exe and curl.exe in a test install under Wine: runs Debian's tor or curl
// through a Linux-side helper, so that the caller gets a real process with a pid, live output and
// an exit code, which ends its Linux program when it ends. Copied as Tor\tor.exe and curl.exe.
#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "common/folders.h"
#include "common/json.h"
#include "common/text.h"
#include "tools/torbridge/helper_link.h"
#include "tools/torbridge/wine_paths.h"

namespace {

using namespace ombrix;

// Lower case, because Windows file names ignore case: a copy started as TOR.EXE must still match
// "tor.exe".
std::wstring ownFileName() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), n);
    auto slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
    return name;
}

std::string environmentText(const wchar_t* name) {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // An unset variable and one too long for the buffer both become an empty string, so the
    // request still carries the key.
    return n == 0 || n >= buffer.size() ? std::string() : toUtf8(std::wstring(buffer.data(), n));
}

std::string currentFolder() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    return n == 0 || n >= buffer.size() ? std::string() : toUtf8(std::wstring(buffer.data(), n));
}

// Writes straight to the handle and does nothing when the process has no standard error.
void writeError(const std::string& text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD n = 0;
    if (err && err != INVALID_HANDLE_VALUE) WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace

// Gathers what the Linux side needs to know into one JSON request and ends with the exit code that
// comes back. Failures of the bridge itself are caught here, so they end as a message and code 1
// rather than as a crash.
int wmain(int argc, wchar_t** argv) {
    try {
        std::wstring name = ownFileName();
        // One binary serves both programs, and the name of its copy decides which one runs. Under
        // another name it refuses before anything is started.
        std::string program = name == L"tor.exe" ? "tor" : name == L"curl.exe" ? "curl" : "";
        if (program.empty()) throw std::runtime_error("copy this program as tor.exe or curl.exe to use it");
        std::wstring helper = exeFolder() + L"\\torbridge-helper.py";
        // Checked up front so that a missing script is reported by its path, not as a helper that
        // never connects back.
        if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw std::runtime_error("the Linux helper is missing: " + toUtf8(helper));

        // Starting from an array keeps the value a list even when there are no arguments. The loop
        // begins at 1 because argv[0] is this program itself.
        Json args = Json::array();
        for (int i = 1; i < argc; ++i) args.push_back(toUtf8(argv[i]));
        // The texts are UTF-8. The folder and the arguments are still as the caller gave them, in
        // Windows form, and the drive table goes along with them.
        Json request = {
            {"program", program},
            {"args", args},
            {"cwd", currentFolder()},
            {"pid", GetCurrentProcessId()},
            {"drives", torbridge::driveFolders()},
            {"testnetTorrc", environmentText(L"OMBRIX_TESTNET_TORRC")},
            {"caBundle", environmentText(L"OMBRIX_TEST_CA_BUNDLE")},
        };
        return torbridge::runThroughHelper(helper, request);
    } catch (const std::exception& e) {
        // The prefix tells the bridge's own errors from what the Linux program writes to the same
        // stream.
        writeError(std::string("torbridge: ") + e.what() + "\n");
        return 1;
    }
}
