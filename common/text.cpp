#include "common/text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace ombrix {

namespace {

std::string narrow(const wchar_t* data, size_t length) {
    if (length == 0 || length > INT_MAX) return {};
    int n = static_cast<int>(length);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, data, n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, data, n, out.data(), bytes, nullptr, nullptr) != bytes) return {};
    return out;
}

}  // namespace

std::string toUtf8(const std::wstring& text) { return narrow(text.data(), text.size()); }

std::string toUtf8(const wchar_t* text) { return text ? narrow(text, wcslen(text)) : std::string(); }

std::wstring fromUtf8(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    int n = static_cast<int>(text.size());
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), n, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring out(static_cast<size_t>(chars), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), n, out.data(), chars) != chars) return {};
    return out;
}

std::wstring utf8ToWide(const std::string& text) {
    if (text.empty()) return {};
    if (text.size() > INT_MAX) throw std::runtime_error("Invalid UTF-8 text");
    int n = static_cast<int>(text.size());
    int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (chars <= 0) throw std::runtime_error("Invalid UTF-8 text");
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, out.data(), chars);
    return out;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

std::string trim(std::string text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string pathToUtf8(const std::filesystem::path& path) { return toUtf8(path.native()); }

}  // namespace ombrix
