/*
 * Reads the system clock in local time or UTC and prints it with zero-padded fields of fixed
 * width, so UTC texts also sort by time.
 */
#include "common/time_text.h"

#include <windows.h>

#include <cstdio>

namespace ombrix {

std::string timeText(bool local) {
    SYSTEMTIME t{};
    char buffer[48];
    if (local) {
        GetLocalTime(&t);
        std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    } else {
        GetSystemTime(&t);
        std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond);
    }
    return buffer;
}

}  // namespace ombrix
