/*
 * Answers two independent questions about the running process: whether its token is elevated, and
 * whether its executable lies under Program Files. A failed system query makes either answer
 * false.
 */
#include "common/elevation.h"

#include "common/win_handle.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

namespace ombrix::update {

bool isElevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}

bool isBelowProgramFiles(const std::wstring& programFolder, std::wstring programFiles) {
    if (programFiles.empty()) return false;
    // The separator ends the prefix at a whole folder name: without it "C:\Program Files
    // (x86)\App\" would pass as lying below "C:\Program Files".
    if (programFiles.back() != L'\\') programFiles += L'\\';
    // Refuses Program Files itself, and ensures the comparison below never reads past the end of
    // programFolder.
    if (programFolder.size() <= programFiles.size()) return false;
    return CompareStringOrdinal(programFolder.data(), static_cast<int>(programFiles.size()), programFiles.data(),
                                static_cast<int>(programFiles.size()), TRUE) == CSTR_EQUAL;
}

bool isInstalledCopy() {
    PWSTR known = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &known)) || !known) {
        CoTaskMemFree(known);
        return false;
    }
    std::wstring programFiles(known);
    CoTaskMemFree(known);

    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated path is reported as n equal to the buffer size, so it is refused here.
    if (n == 0 || n >= buffer.size()) return false;
    std::wstring module(buffer.data(), n);
    size_t slash = module.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    // Keeps the slash, as isBelowProgramFiles expects.
    return isBelowProgramFiles(module.substr(0, slash + 1), programFiles);
}

}  // namespace ombrix::update
