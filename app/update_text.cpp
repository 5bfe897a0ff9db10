/*
 * Makes short texts for the update state: wide strings reduced to ASCII, and the local clock to
 * the minute.
 */
#include "app/update_text.h"

#include <windows.h>

#include <cstdio>

namespace ombrix {

std::string toAscii(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // A surrogate pair gives two question marks.
    for (wchar_t unit : text) out.push_back(unit < 128 ? static_cast<char>(unit) : '?');
    return out;
}

std::string checkedAtText() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buffer;
}

}  // namespace ombrix
