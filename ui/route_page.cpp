// The Route page kept in step with the applied route and the countries that have relays now.
#include "common/text.h"
#include "ui/input_rules.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

bool droppedDown(HWND combo) { return combo && SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }

}  // namespace

void NativeUi::Impl::updateRoutePage() {
    const Json& route = jsonObject(state, "route");
    selectComboIfClosed(ids::kProfileCombo, presetIndexOfKey(jsonString(route, "preset", "tor_default")));
    HWND captured = GetCapture();
    if (controlHwnd(202) && controlHwnd(202) != captured) setSliderPosition(202, jsonInt(route, "performance", 55));
    if (controlHwnd(203) && controlHwnd(203) != captured) setSliderPosition(203, jsonInt(route, "safety", 45));
    const std::pair<int, const char*> pickers[] = {{204, "entry"}, {205, "middle"}, {206, "exit"}};
    for (auto [id, key] : pickers)
        if (!droppedDown(controlHwnd(id))) setControlText(id, joinStrings(jsonArray(route, key), L", "));
    setControlText(214, fromUtf8(jsonString(route, "path", "")));
    selectComboIfClosed(ids::kHopsCombo, std::clamp(jsonInt(route, "hops", 3) - 2, 0, 5));
    updateSliderLabels();
}

void NativeUi::Impl::updateSliderLabels() {
    setControlText(211, L"Performance  \u00b7  " + std::to_wstring(sliderPosition(202)) + L"%");
    setControlText(212, L"Safety & diversity  \u00b7  " + std::to_wstring(sliderPosition(203)) + L"%");
}

void NativeUi::Impl::updateCountryPickers() {
    Json available = Json::object();
    for (const char* key : {"entry", "middle", "exit"})
        available[key] = leadingElements(jsonArray(jsonObject(state, "availableCountries"), key), kShownCountries);
    std::string dump = compactJson(available);
    if (dump == countriesDump) return;
    countriesDump = std::move(dump);
    const std::pair<int, const char*> pickers[] = {{204, "entry"}, {205, "middle"}, {206, "exit"}};
    for (auto [id, key] : pickers) {
        HWND combo = controlHwnd(id);
        if (!combo) continue;
        const std::wstring typed = controlText(id);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (const Json& code : jsonArray(available, key))
            if (code.is_string())
                SendMessageW(combo, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(countryPickerItem(code.get<std::string>()).c_str()));
        if (!typed.empty()) setControlText(id, typed);
    }
    const std::tuple<const char*, const char*, const wchar_t*> captions[] = {
        {"entry", "entry", L"Entry guard"}, {"middle", "middle", L"Middle relay"}, {"exitCountry", "exit", L"Exit relay"}};
    for (auto [labelKey, listKey, base] : captions) {
        const size_t count = jsonArray(available, listKey).size();
        setControlText(labelId(labelKey), count > 0 ? base + std::wstring(L"  \u00b7  ") + std::to_wstring(count) + L" countries"
                                                    : std::wstring(base));
    }
}

void NativeUi::Impl::updateActiveRouteLabel() {
    setLabel("activeRoute", activeRouteText(jsonObject(state, "route"), routeDirty),
             routeDirty ? static_cast<int>(ColourRole::Warning) : static_cast<int>(ColourRole::Muted));
}

void NativeUi::Impl::checkCountryAvailability(const Json& request) const {
    ombrix::checkCountryAvailability(jsonObject(state, "availableCountries"), request);
}

}  // namespace ombrix
