/*
 * Holds the fixed rows from which the UI takes its page texts, route profiles, bridge transports
 * and settings switches. Code finds rows by position or by key, so both the order and the key
 * strings carry meaning. The rows are constant and hold only literals and numbers, so nothing in
 * them has to be freed.
 */
#include "ui/page_tables.h"

namespace ombrix {

// The position is the page number that paintPage switches on, so a moved row would put its texts
// on another page.
const std::array<PageInfo, kPageCount> kPages = {{
    {L"Overview", L"Your Tor connection at a glance", L"Overview", 60, 1, L"Connection status, traffic and exit identity"},
    {L"Route", L"Choose how Tor picks relays for new connections", L"Route", 63, 2,
     L"Relay-selection profiles, countries and exact paths"},
    {L"Circuits", L"Live paths through the Tor network", L"Circuits", 10, 3, L"Live circuits and relay paths"},
    {L"Activity log", L"Tor process and control-port events", L"Log", 11, 4, L"Tor process and control-port events"},
    {L"Bridges", L"Reach Tor on networks that block it", L"Bridges", 12, 5, L"Bridge transports for blocked networks"},
    {L"Settings", L"Tor runtime, desktop behavior and recovery", L"Settings", 13, 6,
     L"Tor runtime, ports, desktop behavior and recovery"},
    {L"About", L"Version, updates, licences and support", L"About", 14, 4, L"Version, updates, licences and support"},
}};

// The "advanced" preset of the route card has no row here.
const std::array<PresetInfo, 8> kPresets = {{
    {"tor_default", L"Tor default", L"Tor picks relays", L"Tor default", 51, 1},
    {"balanced", L"Balanced", L"Speed + diversity", L"Balanced", 40, 2},
    {"fastest", L"Fastest", L"Relay capacity", L"Fastest", 34, 4},
    {"privacy", L"Diverse", L"Max separation", L"Safety & diversity", 35, 7},
    {"stable", L"Stable", L"Reliable relays", L"Stable", 36, 10},
    {"single_country", L"One country", L"Experimental", L"Single-country", 37, 3},
    {"custom", L"Custom", L"Your priorities", L"Custom priorities", 38, 5},
    {"manual", L"Manual", L"Pick countries", L"Manual countries", 39, 8},
}};

// updateBridgesPage uses the position as the combo's item index.
const std::array<TransportInfo, 4> kTransports = {{
    {"obfs4", L"obfs4", L"Random-looking", 31},
    {"webtunnel", L"WebTunnel", L"Looks like HTTPS", 8},
    {"snowflake", L"Snowflake", L"WebRTC volunteers", 52},
    {"meek-azure", L"meek-azure", L"Azure fronting", 53},
}};

// The fallback applies when a snapshot lacks the key: the first two switches then read off, the
// other three on.
const std::array<SettingSwitch, 5> kSettingSwitches = {{
    {464, "launchAtLogin", false},
    {456, "autoStart", false},
    {457, "minimizeToTray", true},
    {458, "notifications", true},
    {505, "updateCheck", true},
}};

}  // namespace ombrix
