// The Settings and Bridges pages and the switches brought in line with each snapshot.
#include "common/text.h"
#include "ui/control_rules.h"
#include "ui/input_rules.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

// Copies the snapshot's settings into the page's controls, with defaults for missing members, such
// as 9050 and 9051 for the ports.
void NativeUi::Impl::updateSettingsPage() {
    const Json& settings = jsonObject(state, "settings");
    setControlText(451, fromUtf8(jsonString(settings, "torPath", "")));
    setControlText(453, std::to_wstring(jsonInt(settings, "socksPort", 9050)));
    setControlText(454, std::to_wstring(jsonInt(settings, "controlPort", 9051)));
    setAutoCheckInterval(jsonInt(settings, "autoCheckSeconds", 30));
    selectComboIfClosed(ids::kThemeCombo, themeIndexOfKey(jsonString(settings, "theme", "dark")));
    setControlText(463, fromUtf8(jsonString(state, "dataDirectory", "")));
}

// The shown value is not simply the snapshot's: settingSwitchValue also weighs settingsOverlay and
// the busy flag.
void NativeUi::Impl::updateSettingSwitches() {
    const Json& settings = jsonObject(state, "settings");
    const bool busy = jsonBool(state, "busy", false);
    for (const SettingSwitch& row : kSettingSwitches)
        setChecked(row.id, settingSwitchValue(settingsOverlay, row.key, jsonBool(settings, row.key, row.fallback), busy));
}

void NativeUi::Impl::updateAdminSwitch() {
    setChecked(506, jsonBool(jsonObject(state, "admin"), "registered", false));
    Control* admin = findControl(506);
    if (!admin) return;
    std::wstring description = adminSwitchDescription(state);
    // An unchanged description ends here, so a snapshot that brings nothing new causes no repaint.
    if (description == admin->description) return;
    admin->description = std::move(description);
    if (admin->hwnd) InvalidateRect(admin->hwnd, nullptr, FALSE);
}

void NativeUi::Impl::updateBridgesPage() {
    const Json& bridges = jsonObject(state, "bridges");
    setChecked(400, jsonBool(bridges, "enabled", false));
    const std::string type = jsonString(bridges, "type", "");
    // An unknown or missing type leaves row 0, the first transport, selected.
    int row = 0;
    for (size_t i = 0; i < kTransports.size(); ++i)
        if (type == kTransports[i].key) row = static_cast<int>(i);
    selectComboIfClosed(ids::kTransportCombo, row);
    setControlText(402, fromUtf8(jsonString(bridges, "lines", "")));
}

// Starts or stops the spinner to fit the current state: it runs only on page 0, in a visible
// window that is not minimised, with an animated banner.
void NativeUi::Impl::updateSpinnerTimer() {
    BOOL animate = TRUE;
    // If the query fails, animation counts as enabled.
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) animate = TRUE;
    const bool wanted = animate && firstStateReceived && statusBanner().animated && page == 0 && mainWindow &&
                        IsWindowVisible(mainWindow) && !IsIconic(mainWindow);
    // Leaves a running timer alone, so frequent calls do not keep resetting its 33 ms period.
    if (wanted == spinnerRunning || !mainWindow) return;
    // If SetTimer fails, the flag stays false and the next call tries again.
    spinnerRunning = wanted ? SetTimer(mainWindow, kSpinnerTimerId, 33, nullptr) != 0 : false;
    if (!wanted) {
        KillTimer(mainWindow, kSpinnerTimerId);
        // Once more without the spinner, so that its last frame does not stay on the orb.
        InvalidateRect(mainWindow, &rects.ringRect, FALSE);
    }
}

}  // namespace ombrix
