/*
 * Turns a state snapshot into what the tray shows: the tooltip, which menu entries are enabled and
 * the balloon wording. The functions keep no state and leave showing the result to the caller.
 */
#include "app/tray_model.h"

#include "common/build_config.h"
#include "common/connection_status.h"
#include "common/text.h"
#include "ui/json_getters.h"

#include <shellapi.h>

namespace ombrix {

std::wstring trayTooltip(const Json& state, bool closing, int verdict) {
    std::wstring text = L"Ombrix " + fromUtf8(kVersion) + L" - ";
    if (closing) {
        text += L"Stopping Tor";
    } else if (verdict == 2) {
        text += L"Connected";
    } else if (verdict == 1) {
        text += L"Switching, verifying the new exit";
    } else {
        text += fromUtf8(jsonString(state, "status", "Stopped"));
    }
    // The shell's tooltip field holds 128 characters with the terminator, and the status text can
    // have any length.
    if (text.size() > 127) text.resize(127);
    return text;
}

TrayMenuState trayMenuState(const Json& state) {
    const bool engaged = torEngaged(state);
    const bool ready = jsonBool(state, "ready", false);
    return TrayMenuState{!engaged, engaged, ready && jsonInt(state, "cooldown", 0) <= 0};
}

TrayBalloon connectionBalloon(bool ready) {
    if (ready) return TrayBalloon{NIIF_INFO, L"Tor connected", L"Tor is ready through the local SOCKS proxy."};
    return TrayBalloon{NIIF_WARNING, L"Tor connection changed", L"Open Ombrix to see connection progress."};
}

}  // namespace ombrix
