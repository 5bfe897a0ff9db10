#pragma once
// What the tray icon shows, as functions of the snapshot: tooltip, menu states and balloon texts.
#include "common/json.h"

#include <windows.h>

#include <string>

namespace ombrix {

enum TrayCommand : UINT {
    kTrayOpen = 10,
    kTrayStartTor = 11,
    kTrayStopTor = 12,
    kTrayNewIdentity = 13,
    kTrayExit = 14,
};

// "Ombrix <version> - " and the state text; at most 127 characters.
std::wstring trayTooltip(const Json& state, bool closing, int verdict);

struct TrayMenuState {
    bool startEnabled, stopEnabled, identityEnabled;
};
TrayMenuState trayMenuState(const Json& state);

struct TrayBalloon {
    DWORD infoFlag;
    const wchar_t* title;
    const wchar_t* text;
};
TrayBalloon connectionBalloon(bool ready);

}  // namespace ombrix
