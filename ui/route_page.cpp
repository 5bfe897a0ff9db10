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

// Copies the applied route into the controls, but leaves alone what the user is operating: a
// slider that holds the mouse capture and a picker whose list is dropped down. Without these tests
// a state update would pull the thumb or the text away in mid-use.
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
    // Row 0 stands for 2 hops, so 3 hops select row 1 and 7 hops row 5. The painter adds the 2
    // back.
    selectComboIfClosed(ids::kHopsCombo, std::clamp(jsonInt(route, "hops", 3) - 2, 0, 5));
    // The labels read the slider positions, so this has to come after the sliders are set.
    updateSliderLabels();
}

void NativeUi::Impl::updateSliderLabels() {
    setControlText(211, L"Performance  \u00b7  " + std::to_wstring(sliderPosition(202)) + L"%");
    setControlText(212, L"Safety & diversity  \u00b7  " + std::to_wstring(sliderPosition(203)) + L"%");
}

// Refills the pickers and their captions when the shown part of the lists has changed. The three
// lists are serialised into one string and compared with countriesDump; an equal string returns
// early, so that routine updates do not reset the combos.
void NativeUi::Impl::updateCountryPickers() {
    // Entry, middle and exit, each cut to the country table's length.
    const Json& all = jsonObject(state, "availableCountries");
    // The pointers in lists are read until the end of the function, so the storage handed to
    // leadingElements must live as long.
    Json cut[3];
    const Json* lists[3];
    std::string dump;
    const char* keys[] = {"entry", "middle", "exit"};
    for (int i = 0; i < 3; ++i) {
        lists[i] = &leadingElements(jsonArray(all, keys[i]), kShownCountries, cut[i]);
        dump += compactJson(*lists[i]);
    }
    if (dump == countriesDump) return;
    countriesDump = std::move(dump);
    const int pickers[] = {204, 205, 206};
    for (int i = 0; i < 3; ++i) {
        HWND combo = controlHwnd(pickers[i]);
        if (!combo) continue;
        // CB_RESETCONTENT clears the edit field along with the list, so the typed text is saved
        // first and put back after the refill.
        const std::wstring typed = controlText(pickers[i]);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (const Json& code : *lists[i])
            if (code.is_string())
                SendMessageW(combo, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(countryPickerItem(code.get<std::string>()).c_str()));
        if (!typed.empty()) setControlText(pickers[i], typed);
    }
    const std::pair<const char*, const wchar_t*> captions[] = {
        {"entry", L"Entry guard"}, {"middle", L"Middle relay"}, {"exitCountry", L"Exit relay"}};
    for (int i = 0; i < 3; ++i) {
        const auto [labelKey, base] = captions[i];
        // This is the length after the cut, so the caption never counts more countries than the
        // list was built from.
        const size_t count = lists[i]->size();
        setControlText(labelId(labelKey), count > 0 ? base + std::wstring(L"  \u00b7  ") + std::to_wstring(count) + L" countries"
                                                    : std::wstring(base));
    }
}

void NativeUi::Impl::updateActiveRouteLabel() {
    const bool unread = jsonBool(state, "settingsUnread", false);
    setLabel("activeRoute", activeRouteText(jsonObject(state, "route"), routeDirty, unread),
             routeDirty || unread ? static_cast<int>(ColourRole::Warning) : static_cast<int>(ColourRole::Muted));
}

void NativeUi::Impl::checkCountryAvailability(const Json& request) const {
    // The namespace qualifier is needed: without it the name would find this member, which hides
    // the free function.
    ombrix::checkCountryAvailability(jsonObject(state, "availableCountries"), request);
}

}  // namespace ombrix
