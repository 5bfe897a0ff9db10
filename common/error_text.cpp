/*
 * Looks up a code's message text, trims it and appends the number; the WinINet variant picks
 * another message source by range and adds advice for selected codes.
 */
#include "common/error_text.h"

#include <windows.h>

namespace ombrix {

namespace {

std::wstring formatted(DWORD flags, HMODULE module, std::uint32_t code, const wchar_t* fallback) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer it allocated, hence the cast and the
    // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are
    // passed.
    DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, module, code, 0,
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = (n > 0 && buffer) ? std::wstring(buffer, n) : std::wstring(fallback);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    // Code 5 with "Access is denied.\r\n" becomes "Access is denied. (5)".
    return text + L" (" + std::to_wstring(code) + L")";
}

}  // namespace

std::wstring windowsErrorText(std::uint32_t code) {
    return formatted(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, L"Windows error");
}

std::wstring winInetErrorText(std::uint32_t code) {
    if (code < 12000 || code > 12192) return windowsErrorText(code);
    // GetModuleHandleW does not load the library; if no message is found, the text is "WinINet
    // error (<code>)" and the hints below still follow.
    std::wstring text = formatted(FORMAT_MESSAGE_FROM_HMODULE, GetModuleHandleW(L"wininet.dll"), code, L"WinINet error");
    switch (code) {
    case 12007:
        text += L". DNS cannot resolve the name: the PC is offline or DNS is blocked.";
        break;
    case 12037: case 12038: case 12045: case 12055: case 12056: case 12057: case 12157: case 12169: case 12170:
        text += L". The HTTPS certificate check failed: check this PC's date, time and time zone, its root "
                L"certificates, and any proxy or firewall that inspects HTTPS.";
        break;
    default:
        break;
    }
    return text;
}

}  // namespace ombrix
