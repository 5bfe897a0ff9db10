#include "engine/curl_command.h"

#include "common/text.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ombrix {

namespace {

// A regular file (links followed); absence is a plain no, any other failure of the query throws.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error("status", path, error);
    return status.type() == std::filesystem::file_type::regular;
}

}  // namespace

std::wstring findCurl(const std::wstring& appFolder) {
    const std::filesystem::path beside = std::filesystem::path(appFolder) / L"curl.exe";
    if (isRegularFile(beside)) return beside.native();

    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("Cannot locate Windows curl");
    const std::filesystem::path windows = std::filesystem::path(std::wstring(system, length)) / L"curl.exe";
    if (!isRegularFile(windows)) throw std::runtime_error("curl.exe is required for Tor-only exit checks");
    return windows.native();
}

std::vector<std::wstring> curlThroughTorArguments(int connectTimeoutSeconds, int maxTimeSeconds, int socksPort) {
    // The empty --noproxy overrides a NO_PROXY of the environment, so every host goes through Tor.
    return {L"--disable",         L"--silent",
            L"--show-error",      L"--fail",
            L"--proto",           L"=https",
            L"--proto-redir",     L"=https",
            L"--connect-timeout", std::to_wstring(connectTimeoutSeconds),
            L"--max-time",        std::to_wstring(maxTimeSeconds),
            L"--proxy",           L"socks5h://127.0.0.1:" + std::to_wstring(socksPort),
            L"--noproxy",         L""};
}

std::string firstBytes(std::string text, std::size_t limit) {
    // The texts carry curl's and Tor's words into the snapshot, which must stay UTF-8.
    return utf8Prefix(validUtf8(std::move(text)), limit);
}

std::string curlMessage(const std::string& output) {
    // With --write-out the report comes first on the shared pipe and curl's message after it (or
    // before, as the pipe happens to interleave); the report alone would tell the user nothing.
    const std::size_t at = output.rfind("curl: (");
    if (at == std::string::npos) return trim(output);
    const std::size_t end = output.find('\n', at);
    return trim(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

}  // namespace ombrix
