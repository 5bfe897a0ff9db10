#pragma once
// One Ombrix per user session: the named mutex, and the hand-over to the instance that holds it.
#include "common/win_handle.h"

namespace ombrix {

inline constexpr wchar_t kInstanceMutexName[] = L"Local\\Ombrix.Desktop.1";

// The mutex exists: it opens, or an instance with other rights holds it.
bool instanceRunning();

// Lets the running instance take the foreground, shows its window unless trayOnly, and posts it
// "Ombrix.Relaunch" (wParam 1 for trayOnly). Does nothing when no main window is found.
void activateRunningInstance(bool trayOnly);

// Creates the mutex (not owned) and keeps it for the life of the object.
class SingleInstance {
public:
    SingleInstance();
    // Another instance created it first; this one must hand over and end.
    bool lostRace() const { return lost; }

private:
    UniqueHandle mutex;
    bool lost = false;
};

}  // namespace ombrix
