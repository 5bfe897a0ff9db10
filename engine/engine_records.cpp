/*
 * Builds the starting value of each state record as a new Json object on every call. Nothing is
 * cached or shared, so a caller may change or move what it receives without affecting later calls.
 */
#include "engine/engine_records.h"

#include "common/text.h"

namespace ombrix {

Json defaultSettings(const std::filesystem::path& appFolder) {
    // The path is converted to UTF-8 because a Json string must be UTF-8 to be serialised.
    return Json{{"torPath", toUtf8((appFolder / L"Tor" / L"tor.exe").native())},
                {"socksPort", 9050},
                {"controlPort", 9051},
                {"autoStart", false},
                {"minimizeToTray", true},
                {"notifications", true},
                {"launchAtLogin", false},
                {"autoCheckSeconds", 30},
                {"theme", "dark"},
                {"updateCheck", true},
                {"updateAsked", false}};
}

Json defaultRoute() {
    return Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()},
                {"preset", "tor_default"}, {"performance", 55},          {"safety", 45},
                {"hops", 3},              {"path", ""}};
}

Json defaultExitStatus() {
    return Json{{"ip", ""}, {"country", ""}, {"isTor", false}, {"state", "unchecked"}, {"checkedAt", ""}, {"error", ""}};
}

// Starting from the default record leaves no address, country or error of an earlier check behind;
// only "state" differs from it.
Json staleExitStatus() {
    Json exit = defaultExitStatus();
    exit["state"] = "stale";
    return exit;
}

Json defaultBridges() { return Json{{"enabled", false}, {"type", "obfs4"}, {"lines", ""}}; }

// The two figures start as null, not 0, so "not measured" stays distinct from a measured zero.
Json defaultMeasurementStatus() {
    return Json{{"state", "idle"}, {"kbps", nullptr}, {"latencyMs", nullptr},
                {"country", ""},   {"error", ""},     {"checkedAt", ""}};
}

Json defaultTransferCounters() { return Json{{"read", 0}, {"written", 0}, {"downloadRate", 0}, {"uploadRate", 0}}; }

Json emptyCountryLists() { return Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()}}; }

}  // namespace ombrix
