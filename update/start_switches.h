#pragma once
// The command-line switches of the program entry (substring tests on the whole command line).
#include <string>

namespace ombrix::update {

struct StartSwitches {
    bool tray = false;            // "--tray"
    bool connect = false;         // "--connect"
    bool elevatedTask = false;    // "--elevated-task"
    bool adminEnable = false;     // "--admin-enable"
    bool adminDisable = false;    // "--admin-disable"
    bool adminUninstall = false;  // "--admin-uninstall"
    bool show = false;            // "--show"
};

// Any program of the user can start the elevated task with an argument of its choice, so a
// start through it honours only "--tray" and "--show" besides "--elevated-task" itself.
StartSwitches startSwitches(const std::wstring& commandLine);

}  // namespace ombrix::update
