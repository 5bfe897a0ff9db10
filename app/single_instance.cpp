/*
 * Finds another instance by a named mutex and passes the start on to its window. The mutex object
 * settles the race between starts that saw no instance, and its existence is what later starts
 * test for.
 */
#include "app/single_instance.h"

#include "app/app.h"

#include <windows.h>

namespace ombrix {

bool instanceRunning() {
    UniqueHandle existing(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName));
    return existing.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

void activateRunningInstance(bool trayOnly) {
    HWND running = FindWindowW(kMainWindowClass, nullptr);
    if (!running) return;
    DWORD processId = 0;
    GetWindowThreadProcessId(running, &processId);
    AllowSetForegroundWindow(processId);
    if (!trayOnly) {
        ShowWindow(running, IsIconic(running) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(running);
    }
    if (UINT relaunch = RegisterWindowMessageW(L"Ombrix.Relaunch"))
        PostMessageW(running, relaunch, trayOnly ? 1 : 0, 0);
}

SingleInstance::SingleInstance() {
    mutex.reset(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
    const DWORD error = GetLastError();
    // CreateMutexW returns a valid handle for an existing mutex too, so only the error code tells
    // a later creator from the first.
    lost = mutex.valid() ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
}

}  // namespace ombrix
