#pragma once
// Conversions between UTF-8 (JSON and logic) and UTF-16 (Windows calls and the UI).
#include <cstddef>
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

// Text from outside (Tor's output and control port) made fit for JSON: every ill-formed UTF-8
// sequence becomes U+FFFD, so serialising it later cannot fail. Well-formed text comes back as is.
std::string validUtf8(std::string text);
// For well-formed text: its longest start of at most maxBytes that ends between characters.
std::string utf8Prefix(std::string text, std::size_t maxBytes);
// Whether text is well-formed UTF-8 by the same rule, as settings.json can store it.
bool isValidUtf8(std::string_view text);

// Without leading and trailing space, tab, CR and LF.
std::string trim(std::string text);

std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace ombrix
