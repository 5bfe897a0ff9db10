/*
 * Turns the raw command line into flags by substring search, without splitting it into arguments.
 */
#include "update/start_switches.h"

namespace ombrix::update {

StartSwitches startSwitches(const std::wstring& commandLine) {
    auto has = [&](const wchar_t* name) { return commandLine.find(name) != std::wstring::npos; };
    StartSwitches switches;
    switches.tray = has(L"--tray");
    switches.show = has(L"--show");
    switches.elevatedTask = has(L"--elevated-task");
    // Leaving here keeps the four remaining flags false, wherever in the line the task switch
    // stands.
    if (switches.elevatedTask) return switches;
    switches.connect = has(L"--connect");
    switches.adminEnable = has(L"--admin-enable");
    switches.adminDisable = has(L"--admin-disable");
    switches.adminUninstall = has(L"--admin-uninstall");
    return switches;
}

}  // namespace ombrix::update
