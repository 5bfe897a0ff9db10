/*
 * Finds the folder of the running program and the folder for its data. exeFolder asks Windows for
 * the program's path and lets parentFolderOf cut off the last element. dataFolder prefers the
 * environment variable to the per-user folder and creates whichever it picks before returning it.
 * No result is cached, so a new call asks the system again.
 */
#include "common/folders.h"

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ombrix {

std::wstring parentFolderOf(const std::wstring& programPath) {
    size_t slash = programPath.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    // Drops a whole run of separators: "C:\a\\b.exe" gives "C:\a".
    size_t end = slash;
    while (end > 0 && (programPath[end - 1] == L'\\' || programPath[end - 1] == L'/')) --end;
    std::wstring folder = programPath.substr(0, end);
    // "C:" alone would mean the current folder of drive C: keep the root's separator.
    if (folder.size() == 2 && folder[1] == L':') return programPath.substr(0, 3);
    return folder;
}

std::wstring exeFolder() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A count equal to the buffer size means the path was cut short, so it is treated as unknown.
    if (n == 0 || n >= buffer.size()) return {};
    return parentFolderOf(std::wstring(buffer.data(), n));
}

namespace {

// With its parents; a failure names the operation and the folder.
void createFolder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw std::filesystem::filesystem_error("create_directories", path, error);
}

}  // namespace

std::wstring dataFolder() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetEnvironmentVariableW(L"OMBRIX_DATA_DIR", buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero covers an unset or empty variable; a value too long for the buffer reports a larger
    // size and is ignored too.
    if (n >= 1 && n <= 32767) {
        std::filesystem::path path(std::wstring(buffer.data(), n));
        createFolder(path);
        return std::filesystem::absolute(path).wstring();
    }
    PWSTR known = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) || !known) {
        CoTaskMemFree(known);
        throw std::runtime_error("Local data folder unavailable.");
    }
    std::filesystem::path path = std::filesystem::path(known) / L"Ombrix";
    CoTaskMemFree(known);
    createFolder(path);
    return path.wstring();
}

}  // namespace ombrix
