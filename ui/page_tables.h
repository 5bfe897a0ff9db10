#pragma once
// The tables behind the pages: the seven pages, the route profiles, the bridge transports, the
// settings switches and the keyed labels. Window-free constants.
#include <array>

namespace ombrix {

struct PageInfo {
    const wchar_t* title;
    const wchar_t* subtitle;
    const wchar_t* navLabel;
    int icon;
    int tone;
    const wchar_t* navTooltip;
};
inline constexpr int kPageCount = 7;
extern const std::array<PageInfo, kPageCount> kPages;

struct PresetInfo {
    const char* key;  // the route record's "preset"
    const wchar_t* cardTitle;
    const wchar_t* cardSubtitle;
    const wchar_t* longLabel;  // item of the hidden profile combo
    int icon;
    int tone;
};
extern const std::array<PresetInfo, 8> kPresets;

struct TransportInfo {
    const char* key;  // the bridge settings' "type"
    const wchar_t* label;
    const wchar_t* tagline;
    int icon;
};
extern const std::array<TransportInfo, 4> kTransports;

struct SettingSwitch {
    int id;
    const char* key;  // member of the snapshot's "settings"
    bool fallback;
};
extern const std::array<SettingSwitch, 5> kSettingSwitches;

// Control ids that several parts of the UI name.
namespace ids {
inline constexpr int kConnect = 100, kDisconnect = 101, kNewIdentity = 102, kRestart = 103;
inline constexpr int kNavFirst = 120, kNavLast = 126;
inline constexpr int kRouteModeCombo = 200, kProfileCombo = 201, kHopsCombo = 213, kSavedListCombo = 217;
inline constexpr int kCircuitFilterCombo = 301, kLogLevelCombo = 350, kTransportCombo = 401;
inline constexpr int kIntervalCombo = 455, kThemeCombo = 459;
inline constexpr int kIntervalChipFirst = 485;
inline constexpr int kUpdateButton = 500, kUpdateBadge = 504;
inline constexpr int kFirstLabel = 1000;
}  // namespace ids

}  // namespace ombrix
