#pragma once
// Windows and WinINet error codes as the sentences the user sees.
#include <cstdint>
#include <string>

namespace ombrix {

// The system's message for the code without its trailing line breaks and blanks, then
// " (<code>)"; "Windows error (<code>)" when the system has no message.
std::wstring windowsErrorText(std::uint32_t code);

// For codes 12000-12192 WinINet's own message with the code and a hint for name resolution and
// certificate failures; any other code as windowsErrorText.
std::wstring winInetErrorText(std::uint32_t code);

}  // namespace ombrix
