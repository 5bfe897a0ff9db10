/*
 * Turns a state snapshot into the command line with which the elevated copy is started.
 */
#include "app/admin_relaunch.h"

#include "common/connection_status.h"

namespace ombrix {

std::wstring adminEnableArguments(const Json& snapshot) {
    std::wstring arguments = L"--admin-enable";
    if (torEngaged(snapshot)) arguments += L" --connect";
    return arguments;
}

}  // namespace ombrix
