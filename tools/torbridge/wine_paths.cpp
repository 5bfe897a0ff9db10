/*
 * Asks Wine where a Windows path lives on the Linux side. Both public functions go through
 * tryUnixPath, which reports failure as false; unixPathOf turns that into an exception, while
 * driveFolders leaves the drive out.
 */
#include "tools/torbridge/wine_paths.h"

#include <windows.h>

#include <stdexcept>

#include "common/text.h"

namespace ombrix::torbridge {
namespace {

// Exported by Wine's kernel32 only; returns a HeapAlloc'd UTF-8 path or null.
using UnixNameFn = char*(__cdecl*)(const wchar_t*);

UnixNameFn unixNameFunction() {
    // Looked up on the first call only; a null result is kept too, so later calls then fail at
    // once.
    static UnixNameFn fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return fn;
}

bool tryUnixPath(const std::wstring& windowsPath, std::string& out) {
    UnixNameFn fn = unixNameFunction();
    if (!fn) return false;
    char* name = fn(windowsPath.c_str());
    if (!name) return false;
    // Copied before the buffer that Wine allocated is freed.
    out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return true;
}

}  // namespace

std::string unixPathOf(const std::wstring& windowsPath) {
    std::string out;
    if (!tryUnixPath(windowsPath, out))
        throw std::runtime_error("Wine cannot map " + toUtf8(windowsPath) + " to a Linux path");
    return out;
}

std::map<std::string, std::string> driveFolders() {
    std::map<std::string, std::string> drives;
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A, so a mask of 0b1100 yields C and D.
        if (!(mask & (1u << i))) continue;
        std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
        std::string folder;
        if (tryUnixPath(root, folder)) drives[std::string(1, static_cast<char>('A' + i))] = folder;
    }
    return drives;
}

}  // namespace ombrix::torbridge
