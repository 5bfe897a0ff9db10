#pragma once
// Snapshots and a route plan in the shape the engine and the App send them, shared by the window
// tests and the benchmarks.
#include <string>

#include "common/json.h"

namespace ombrix::test {

// Connected through a verified Tor exit in Germany, with traffic, circuits, logs, saved routes, a
// 7-hop exact path in the route record and an update being downloaded.
inline Json connectedSnapshot(const std::string& theme = "dark") {
    return Json{
        {"running", true}, {"ready", true}, {"connected", true}, {"bootstrap", 100}, {"status", "Connected"},
        {"version", "0.4.8.13"}, {"uptime", 3725}, {"socksPort", 9050}, {"geoipAvailable", true},
        {"exit",
         {{"state", "verified"}, {"ip", "203.0.113.9"}, {"isTor", true}, {"country", "DE"},
          {"checkedAt", "2026-12-16T10:20:30Z"}, {"error", ""}}},
        {"transfer", {{"downloadRate", 120000}, {"uploadRate", 9000}, {"read", 5e6}, {"written", 1e6}}},
        {"circuits",
         {{{"id", "1"}, {"status", "BUILT"}, {"purpose", "GENERAL"},
           {"path", {{{"fingerprint", std::string(40, 'A')}, {"name", "relayA"}, {"country", "de"}},
                     {{"fingerprint", std::string(40, 'B')}, {"name", "relayB"}, {"country", "nl"}},
                     {{"fingerprint", std::string(40, 'C')}, {"name", "relayC"}, {"country", "us"}}}}},
          {{"id", "2"}, {"status", "EXTENDED"}, {"purpose", "GENERAL"}}}},
        {"logs",
         {{{"time", "10:20:30"}, {"level", "notice"}, {"message", "Bootstrapped 100% (done): Done"}},
          {{"time", "10:20:31"}, {"level", "warn"}, {"message", "Guard relayA is failing more circuits than usual."}}}},
        {"route",
         {{"preset", "privacy"}, {"performance", 30}, {"safety", 80}, {"entry", {"DE"}}, {"middle", {"NL", "SE"}},
          {"exit", Json::array()}, {"path", "DE,NL,CH,SE,FR,AT,US"}, {"hops", 7}}},
        {"availableCountries", {{"entry", {"DE", "NL", "SE"}}, {"middle", {"CH", "DE", "NL"}}, {"exit", {"US"}}}},
        {"bookmarks",
         {{{"id", "{0}"}, {"name", "Work"}, {"time", "2026-12-16T10:20:30Z"}, {"entry", {"DE"}}, {"middle", Json::array()},
           {"exit", {"US"}}}}},
        {"history", Json::array()},
        {"settings", {{"theme", theme}, {"socksPort", 9050}, {"controlPort", 9051}}},
        {"update", {{"state", "downloading"}, {"latest", "2.2.0"}, {"percent", 40}, {"checkedAt", "2026-12-16 10:20:30"}}},
    };
}

// The result of "route.preview" with one country per position, scores outside 0..100 and lines.
inline Json previewPlan() {
    return Json{{"route", {{"entry", {"DE"}}, {"middle", {"NL", "SE"}}, {"exit", Json::array()}}},
                {"performance_score", 104.7}, {"safety_score", -3}, {"applicable", true}, {"confidence", "High confidence"},
                {"warnings", {"Only 2 exit relays match; the exit may be slow."}},
                {"reasons", {"Entry guards in Germany are fast and stable.", "Middle relays are spread over two countries."}}};
}

}  // namespace ombrix::test
