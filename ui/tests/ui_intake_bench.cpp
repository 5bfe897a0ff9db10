// Figures of the snapshot intake in a real window: a snapshot with 200 circuits and 400 log
// entries applied the first time (the lists are filled) and again unchanged (the lists are left
// alone), the Route page's lists from a snapshot far beyond the engine's caps, and the process's
// private memory over 2,000 changing snapshots and 50 theme switches.
// Each figure stands beside a reference measured in the same run.
#include <windows.h>
#include <malloc.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/bench_timing.h"
#include "tests/support/test_env.h"
#include "ui/countries.h"
#include "ui/page_tables.h"
#include "ui/tests/ui_window_harness.h"

namespace {

using ombrix::Json;

// A connected engine's snapshot with `circuits` circuits of three hops and `logs` log entries
// starting at id `firstLog`; `tick` moves the uptime and the traffic counters.
Json snapshotOf(int circuits, int logs, int firstLog, int tick) {
    const char* countries[] = {"DE", "NL", "SE", "CH", "FR", "US"};
    Json circuitList = Json::array();
    for (int i = 0; i < circuits; ++i) {
        Json path = Json::array();
        for (int hop = 0; hop < 3; ++hop) {
            const std::string n = std::to_string(i * 3 + hop);
            path.push_back({{"fingerprint", std::string(40 - n.size(), 'A') + n},
                            {"name", "relay" + n},
                            {"country", countries[(i + hop) % 6]}});
        }
        circuitList.push_back({{"id", std::to_string(1000 + i)},
                               {"status", i % 5 ? "BUILT" : "EXTENDED"},
                               {"purpose", "GENERAL"},
                               {"path", path}});
    }
    Json logList = Json::array();
    for (int i = firstLog; i < firstLog + logs; ++i)
        logList.push_back({{"id", i},
                           {"time", "12:34:56"},
                           {"level", i % 9 ? "info" : "warn"},
                           {"message", "[notice] Bootstrapped 100% (done): Done, entry " + std::to_string(i)}});
    return {{"status", "Connected"}, {"running", true}, {"connected", true}, {"ready", true}, {"bootstrap", 100},
            {"busy", false}, {"uptime", tick}, {"socksPort", 9050}, {"controlPort", 9051},
            {"transfer", {{"read", 1e6 + tick * 5000.0}, {"written", 2e5 + tick * 900.0},
                          {"downloadRate", 5000 + tick % 7}, {"uploadRate", 900}}},
            {"exit", {{"state", "verified"}, {"ip", "203.0.113.7"}, {"country", "DE"}, {"isTor", true}}},
            {"route", {{"preset", "balanced"}, {"performance", 55}, {"safety", 45}}},
            {"settings", {{"theme", "dark"}, {"socksPort", 9050}, {"controlPort", 9051}}},
            {"circuits", circuitList}, {"logs", logList}};
}

// The Route page's lists in a snapshot: `recent` recent routes and `countries` codes per picker.
Json routeListsOf(int recent, int countries) {
    Json s = {{"status", "Disconnected"}, {"history", Json::array()}, {"bookmarks", Json::array()}};
    for (int i = 0; i < recent; ++i) {
        std::string name = "Recent ";
        name.append(std::to_string(i));
        s["history"].push_back({{"id", std::to_string(i)}, {"name", name}, {"exit", {"DE"}}});
    }
    Json codes = Json::array();
    for (int i = 0; i < countries; ++i) codes.push_back(ombrix::kCountries[static_cast<size_t>(i) % ombrix::kCountries.size()].code);
    s["availableCountries"] = {{"entry", codes}, {"middle", codes}, {"exit", codes}};
    return s;
}

// Applies `snapshot` to fresh windows on the Route page's recent routes: the list and the three
// country pickers are filled.
double routeListsFirst(const Json& snapshot) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        ombrix::test::UiWindow w(1100, 740);
        ombrix::NativeUi::Impl& ui = w.impl();
        ui.setPage(1);
        ui.selectComboItem(ombrix::ids::kRouteModeCombo, 2);
        ui.onCommand(ombrix::ids::kRouteModeCombo, CBN_SELCHANGE);
        ui.selectComboItem(ombrix::ids::kSavedListCombo, 1);
        ui.onCommand(ombrix::ids::kSavedListCombo, CBN_SELCHANGE);
        w.pump();
        times.push_back(ombrix::test::measure(1, [&] { w.ui().setState(snapshot); }).median);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Memory {
    double residentMiB = 0;  // the working set (Wine has no private-bytes count)
    double heapMiB = 0;      // blocks in use on the C runtime's heap
};

Memory memoryNow() {
    Memory m;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        m.residentMiB = static_cast<double>(counters.WorkingSetSize) / 1048576.0;
    _HEAPINFO entry{};
    size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    m.heapMiB = static_cast<double>(used) / 1048576.0;
    return m;
}

}  // namespace

int main() {
    using ombrix::test::measure;
    using ombrix::test::UiWindow;
    const bool gdi = !ombrix::test::readEnv("OMBRIX_NO_D2D").empty();
    const Json big = snapshotOf(200, 400, 1, 1);

    // The reference: the copy of the snapshot that the UI keeps, alone.
    Json kept;
    const auto copyRef = measure(21, [&] { kept = big; });

    // First application: a fresh window each run, so both lists are filled.
    std::vector<double> firsts;
    for (int run = 0; run < 5; ++run) {
        UiWindow w(1100, 740);
        w.impl().setPage(2);
        w.pump();
        firsts.push_back(measure(1, [&] { w.ui().setState(big); }).median);
    }
    std::sort(firsts.begin(), firsts.end());

    UiWindow w(1100, 740);
    ombrix::NativeUi::Impl& ui = w.impl();
    ui.setPage(2);
    w.ui().setState(big);
    w.pump();
    // Marks in both lists: a rebuild would replace them.
    ui.circuitCells.front()[3] = L"mark";
    ui.logRows.front().text = L"mark";
    const auto unchanged = measure(21, [&] { w.ui().setState(big); });
    const bool rebuilt = ui.circuitCells.front()[3] != L"mark" || ui.logRows.front().text != L"mark";

    // Memory: a warm-up, then 2,000 snapshots that move the counters every time and the lists every
    // tenth time, with a theme switch every 40th.
    // The snapshot is changed in place, as cheaply as the engine would change it.
    Json s = big;
    Json otherCircuits = snapshotOf(199, 0, 0, 0)["circuits"];
    int tick = 2, nextLog = 401;
    bool light = false;
    auto run = [&](int count, int& themeSwitches) {
        for (int i = 0; i < count; ++i, ++tick) {
            s["uptime"] = tick;
            s["transfer"]["read"] = 1e6 + tick * 5000.0;
            if (tick % 10 == 0) {
                Json& logs = s["logs"];
                logs.erase(logs.begin());
                logs.push_back({{"id", nextLog}, {"time", "12:34:57"}, {"level", "info"}, {"message", "entry " + std::to_string(nextLog)}});
                ++nextLog;
                std::swap(s["circuits"], otherCircuits);
            }
            if (tick % 40 == 0) {
                ++themeSwitches;
                light = !light;
                s["settings"]["theme"] = light ? "light" : "dark";
            }
            w.ui().setState(s);
            if (i % 50 == 0) w.pump();
        }
        w.pump();
    };
    int warmSwitches = 0, switches = 0, moreSwitches = 0;
    run(200, warmSwitches);
    const Memory before = memoryNow();
    run(2000, switches);
    const Memory after = memoryNow();
    run(2000, moreSwitches);
    const Memory again = memoryNow();

    const double cappedLists = routeListsFirst(routeListsOf(50, 249));
    const double overlongLists = routeListsFirst(routeListsOf(100000, 300000));

    std::printf("UI snapshot intake, %s, 96 DPI, 1100 x 740, 200 circuits and 400 log entries\n", gdi ? "GDI" : "Direct2D");
    std::printf("  reference: copying the snapshot once               %8.3f ms (median of 21)\n", copyRef.median);
    std::printf("  first snapshot, lists filled                       %8.3f ms (median of 5, worst %.3f; target <= 50)\n",
                firsts[firsts.size() / 2], firsts.back());
    std::printf("  the same snapshot again                            %8.3f ms (median of 21, worst %.3f; target <= 5)\n",
                unchanged.median, unchanged.worst);
    std::printf("  lists rebuilt by the unchanged snapshot            %8s\n", rebuilt ? "yes" : "no");
    std::printf("  reference: heap in use after 200 snapshots         %8.2f MiB (working set %.1f MiB)\n", before.heapMiB,
                before.residentMiB);
    std::printf("  heap growth, 2,000 snapshots, %d theme switches    %8.3f MiB (target <= 1)\n", switches,
                after.heapMiB - before.heapMiB);
    std::printf("  working-set growth over the same                   %8.3f MiB, over 2,000 more %.3f MiB\n",
                after.residentMiB - before.residentMiB, again.residentMiB - after.residentMiB);
    std::printf("  heap growth over 2,000 more                        %8.3f MiB\n", again.heapMiB - after.heapMiB);
    std::printf("  reference: Route lists at the engine's caps        %8.3f ms (50 recent routes, 249 countries a picker; median of 3)\n",
                cappedLists);
    std::printf("  Route lists 2,000 and 1,200 times longer           %8.3f ms (100,000 recent routes, 300,000 codes a picker)\n",
                overlongLists);
    return rebuilt ? 1 : 0;
}
