/*
 * Turns the start at sign-in on or off for the current user by writing or deleting one registry
 * value, whose text is the quoted program path followed by the tray switch.
 */
#include "app/launch_at_login.h"

#include <windows.h>

namespace ombrix {

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Ombrix";
}  // namespace

std::wstring launchAtLoginCommand(const std::wstring& programFolder) {
    std::wstring path = programFolder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return L"\"" + path + L"Ombrix.exe\" --tray";
}

void setLaunchAtLogin(bool enable, const std::wstring& programFolder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    if (enable) {
        const std::wstring command = launchAtLoginCommand(programFolder);
        // The size is in bytes and, for REG_SZ, includes the terminating null, hence the + 1.
        RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, kValueName);
    }
    RegCloseKey(key);
}

}  // namespace ombrix
