// The Settings and Bridges pages and the switches brought in line with each snapshot.
#include "common/text.h"
#include "ui/control_rules.h"
#include "ui/input_rules.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/status_banner.h"
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::updateSettingsPage() {
    const Json& settings = jsonObject(state, "settings");
    setControlText(451, fromUtf8(jsonString(settings, "torPath", "")));
    setControlText(453, std::to_wstring(jsonInt(settings, "socksPort", 9050)));
    setControlText(454, std::to_wstring(jsonInt(settings, "controlPort", 9051)));
    setAutoCheckInterval(jsonInt(settings, "autoCheckSeconds", 30));
    selectComboIfClosed(ids::kThemeCombo, themeIndexOfKey(jsonString(settings, "theme", "dark")));
    setControlText(463, fromUtf8(jsonString(state, "dataDirectory", "")));
}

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
    if (description == admin->description) return;
    admin->description = std::move(description);
    if (admin->hwnd) InvalidateRect(admin->hwnd, nullptr, FALSE);
}

void NativeUi::Impl::updateBridgesPage() {
    const Json& bridges = jsonObject(state, "bridges");
    setChecked(400, jsonBool(bridges, "enabled", false));
    const std::string type = jsonString(bridges, "type", "");
    int row = 0;
    for (size_t i = 0; i < kTransports.size(); ++i)
        if (type == kTransports[i].key) row = static_cast<int>(i);
    selectComboIfClosed(ids::kTransportCombo, row);
    setControlText(402, fromUtf8(jsonString(bridges, "lines", "")));
}

void NativeUi::Impl::updateSpinnerTimer() {
    BOOL animate = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) animate = TRUE;
    const bool wanted = animate && firstStateReceived && statusBanner().animated && page == 0 && mainWindow &&
                        IsWindowVisible(mainWindow) && !IsIconic(mainWindow);
    if (wanted == spinnerRunning || !mainWindow) return;
    spinnerRunning = wanted ? SetTimer(mainWindow, kSpinnerTimerId, 33, nullptr) != 0 : false;
    if (!wanted) KillTimer(mainWindow, kSpinnerTimerId);
}

void NativeUi::Impl::updateUpdatePanel() {
    const UpdateView view = readUpdateView();
    const UpdateButtonModel model = makeUpdateButtonModel(view, updateChecksOn(state));
    if (Control* button = findControl(ids::kUpdateButton)) {
        const int variant = static_cast<int>(model.primary ? ButtonVariant::Primary : ButtonVariant::Secondary);
        bool changed = button->variant != variant || button->icon != model.icon || button->text != model.label;
        button->variant = variant;
        button->icon = model.icon;
        button->text = model.label;
        setControlText(ids::kUpdateButton, model.label);
        if (button->hwnd) {
            // A button that turns off must not keep the keyboard focus.
            if (!model.enabled && GetFocus() == button->hwnd) SetFocus(controlHwnd(501));
            if (model.enabled != (IsWindowEnabled(button->hwnd) != FALSE)) {
                EnableWindow(button->hwnd, model.enabled);
                changed = true;
            }
            if (changed) InvalidateRect(button->hwnd, nullptr, FALSE);
        }
    }
    const std::wstring badgeText = makeUpdateBadgeText(view);
    if (Control* badge = findControl(ids::kUpdateBadge)) {
        const bool enabled = view.state == "idle" || view.state == "available";
        bool changed = badge->text != badgeText;
        badge->text = badgeText;
        setControlText(ids::kUpdateBadge, badgeText);
        if (badge->hwnd && enabled != (IsWindowEnabled(badge->hwnd) != FALSE)) {
            EnableWindow(badge->hwnd, enabled);
            changed = true;
        }
        if (changed && badge->hwnd) InvalidateRect(badge->hwnd, nullptr, FALSE);
    }
    // The badge's width and the About page's paragraph follow these texts: lay out again when they change.
    if (updatePanelTexts() != updatePanelLaidOut) layoutUi();
}

}  // namespace ombrix
