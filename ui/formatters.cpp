#include "ui/formatters.h"

#include <cmath>
#include <cstdio>

#include "common/build_config.h"

namespace ombrix {

std::wstring formatBytes(double bytes) {
    constexpr double kLargest = 9007199254740992.0;  // 2^53
    double v = std::isfinite(bytes) && bytes > 0 && bytes <= kLargest ? bytes : 0.0;
    static const wchar_t* const kUnits[] = {L"B", L"KB", L"MB", L"GB", L"TB", L"PB"};
    int unit = 0;
    // Stops at index 5, the last entry of kUnits; 2^53 bytes end as 8.0 PB.
    while (v >= 1024 && unit < 5) {
        v *= 1.0 / 1024;
        ++unit;
    }
    wchar_t buffer[64];
    // Scaled values below 10 get one decimal: 1536 gives "1.5 KB", 10240 gives "10 KB", and 5
    // stays "5 B".
    int n = std::swprintf(buffer, 64, unit != 0 && v < 10 ? L"%.1f %ls" : L"%.0f %ls", v, kUnits[unit]);
    return n > 0 ? std::wstring(buffer, static_cast<size_t>(n)) : std::wstring();
}

// Shows the two largest units and cuts off the rest: 273659 s is 4560 min, so "3d 4h".
std::wstring formatDuration(int s) {
    if (s < 60) return std::to_wstring(s) + L"s";
    int m = s / 60;
    if (m < 60) return std::to_wstring(m) + L"m " + std::to_wstring(s % 60) + L"s";
    int h = m / 60;
    if (m < 1440) return std::to_wstring(h) + L"h " + std::to_wstring(m - 60 * h) + L"m";
    return std::to_wstring(m / 1440) + L"d " + std::to_wstring(h % 24) + L"h";
}

namespace {

// Two characters read as a signed decimal number, 0 when they hold no digits.
int twoDigitField(const std::wstring& text, size_t at) {
    // Reads two characters from `at`, so the caller must make sure they exist; formatDate does so
    // with its length check.
    size_t i = at, end = at + 2;
    while (i < end && text[i] == L' ') ++i;
    bool negative = false;
    if (i < end && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    int value = 0;
    while (i < end && text[i] >= L'0' && text[i] <= L'9') value = value * 10 + (text[i++] - L'0');
    return negative ? -value : value;
}

}  // namespace

std::wstring formatDate(const std::wstring& date) {
    if (date.size() != 10) return date;
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    int month = twoDigitField(date, 5), day = twoDigitField(date, 8);
    // Also keeps kMonths[month - 1] within the table, since an unreadable field arrives here as 0.
    if (month < 1 || month > 12 || day < 1 || day > 31) return date;
    return std::to_wstring(day) + L" " + kMonths[month - 1] + L" " + date.substr(0, 4);
}

std::wstring copyrightYear() {
    std::wstring date = widenAscii(kBuildDate);
    return date.size() < 4 ? std::wstring() : date.substr(0, 4);
}

std::wstring widenAscii(const char* bytes) {
    std::wstring out;
    if (!bytes) return out;
    // Going through unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, not 0xFFE9.
    for (; *bytes; ++bytes) out += static_cast<wchar_t>(static_cast<unsigned char>(*bytes));
    return out;
}

}  // namespace ombrix

namespace ombrix {

std::wstring urlHost(const char* url) {
    std::wstring text = widenAscii(url);
    size_t start = text.find(L"://");
    start = start == std::wstring::npos ? 0 : start + 3;
    size_t end = text.find_first_of(L":/?#", start);
    return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

}  // namespace ombrix
