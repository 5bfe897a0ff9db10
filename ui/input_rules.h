#pragma once
// The rules the commands apply to what the user typed or chose, before anything is sent: country
// lists, ports, the exact path, the profile sliders, the theme and profile keys, and the check of a
// manual route against the countries that have relays now. A refusal is a std::runtime_error whose
// text (UTF-8) is the sentence shown to the user. Window-free; any thread.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace ombrix {

// Slider positions (performance, safety) that each route profile puts on the sliders, by profile row.
extern const std::array<std::pair<int, int>, 8> kPresetSliders;

// "NL, de" gives {"NL", "DE"}; a picker item "NL — Netherlands" gives "NL". Empty pieces are
// skipped; anything that is not two letters is refused.
std::vector<std::string> parseCountryCodes(const std::wstring& text);

// A port of 1024-65535 typed as 1-5 ASCII digits; `label` starts the refusal ("The SOCKS5 port").
int parsePort(const std::wstring& text, const std::wstring& label);

// The hop count of an exact path: its comma- or blank-separated items, or, for an empty path, the
// hop chip's count (chip index + 2). Refused outside 2-7.
int exactPathHops(const std::string& path, int hopChipIndex);

// Theme combo item <-> settings value: 0 "system", 1 "light", anything else "dark".
const char* themeKeyOfIndex(int index);
int themeIndexOfKey(const std::string& key);

// Row of a profile key in the profile table (exact match); any other key, "advanced" too, is 0.
int presetIndexOfKey(const std::string& key);
// "advanced" reads "Exact path", a profile key its long label, anything else "Tor default".
std::wstring presetLabel(const std::string& key);

// The active route line: "Active: <profile>", the hops of an exact path, and the draft mark.
// settingsUnread: the route shown is the default in place of saved settings that cannot be read yet.
std::wstring activeRouteText(const Json& route, bool draftDirty, bool settingsUnread = false);

// A country picker's item: "DE — Germany", or the upper-cased code alone when it is not listed.
std::wstring countryPickerItem(const std::string& code);

// Throws, one line per country of `request` ("entry", "middle", "exit") missing from the matching
// list of `available` (the snapshot's "availableCountries"); a missing or empty list accepts all.
void checkCountryAvailability(const Json& available, const Json& request);

}  // namespace ombrix
