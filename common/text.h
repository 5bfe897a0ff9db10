#pragma once
// Conversions between UTF-8 (JSON and logic) and UTF-16 (Windows calls and the UI).
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrix {

// Lenient: unpaired surrogates and ill-formed bytes become U+FFFD; never throws.
std::string toUtf8(const std::wstring& text);
std::string toUtf8(const wchar_t* text);  // null or empty gives ""
std::wstring fromUtf8(const std::string& text);

// Strict: throws std::runtime_error("Invalid UTF-8 text") on ill-formed input. For settings that
// become Windows paths or arguments, where a silent replacement would change their meaning.
std::wstring utf8ToWide(const std::string& text);

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points past
// U+10FFFF; exactly what the JSON writer accepts in strict mode.
bool isValidUtf8(std::string_view text);

// Without leading and trailing space, tab, CR and LF.
std::string trim(std::string text);

std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace ombrix
