// The UI fed with snapshots recorded from a real engine on the private Tor network (fixture
// "testnet"), as the App hands them over: the lists hold Tor's circuits and the engine's log, the
// exit lines follow the check, the selected circuit survives the snapshots that follow, and a stop
// brings Connect back. The snapshots are kept as JSON beside the pictures.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/text.h"
#include "engine/tests/testnet_engine.h"
#include "tests/support/test_env.h"
#include "ui/countries.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using test::UiWindow;

// The members the App adds to the engine's state before the UI sees it.
Json asTheAppSendsIt(Json state) {
    state["busy"] = false;
    state["update"] = {{"state", "idle"}};
    state["admin"] = {{"available", true}, {"elevated", true}, {"registered", false}};
    return state;
}

void record(const Json& snapshot, const std::string& name) {
    std::ofstream(test::picturesDir() / ("testnet-" + name + ".json")) << snapshot.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string backEnd() { return test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi"; }

TEST(UiOnTestnet, SnapshotsOfARealEngineFillThePages) {
    test::TestnetEngine tor("ui");
    tor.build();
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    w.ui().setState(asTheAppSendsIt(tor.engine->state()));
    record(ui.state, "stopped");
    EXPECT_EQ(SendMessageW(ui.controlHwnd(302), LVM_GETITEMCOUNT, 0, 0), 0);

    tor.engine->perform("tor.start", Json::object());
    // Every tick's snapshot goes to the UI, as the worker's state events do.
    Json state = tor.tickUntil(
        [&](const Json& s) {
            w.ui().setState(asTheAppSendsIt(s));
            w.pump();
            return s["connected"] == true && s["exit"]["state"] == "verified" && !s["circuits"].empty();
        },
        120s);
    ASSERT_EQ(state["exit"]["state"], "verified") << state["exit"];
    w.ui().setState(asTheAppSendsIt(state));
    record(ui.state, "connected");

    // The circuits list holds the snapshot's circuits in order, the chips count them.
    const Json& circuits = state["circuits"];
    HWND list = ui.controlHwnd(302);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(circuits.size()));
    size_t built = 0;
    for (size_t i = 0; i < circuits.size(); ++i) {
        EXPECT_EQ(ui.listCellText(static_cast<int>(i), 0), fromUtf8(circuits[i]["id"].get<std::string>()));
        built += circuits[i]["status"] == "BUILT";
    }
    EXPECT_EQ(ui.controlText(310), L"All  " + std::to_wstring(circuits.size()));
    EXPECT_EQ(ui.controlText(311), L"Built  " + std::to_wstring(built));
    // The log holds the engine's entries; the exit lines name the checked exit.
    EXPECT_EQ(ui.logRows.size(), state["logs"].size());
    EXPECT_EQ(ui.controlText(106), fromUtf8(state["exit"]["ip"].get<std::string>()));
    const std::string country = state["exit"]["country"].get<std::string>();
    EXPECT_EQ(ui.controlText(107), countryIndex(country) >= 0 ? countryName(country) : L"Location unavailable");
    EXPECT_FALSE(IsWindowVisible(ui.controlHwnd(100)));
    EXPECT_EQ(ui.statusBanner().title, L"Protected");

    for (int page : {0, 2, 3}) {
        ui.setPage(page);
        w.capture().saveBmp(test::picturesDir() / ("testnet-page" + std::to_string(page) + "-" + backEnd() + ".bmp"));
    }

    // The selected circuit stays selected while the snapshots go on, as long as Tor keeps it.
    ui.setPage(2);
    const int row = static_cast<int>(circuits.size()) - 1;
    LVITEMW item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    const std::wstring chosen = ui.listCellText(row, 0);
    for (int i = 0; i < 15; ++i) {
        state = tor.tick();
        w.ui().setState(asTheAppSendsIt(state));
        std::this_thread::sleep_for(80ms);
    }
    bool kept = false;
    for (const Json& c : state["circuits"]) kept = kept || fromUtf8(c["id"].get<std::string>()) == chosen;
    const int selected = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (kept) {
        ASSERT_GE(selected, 0);
        EXPECT_EQ(ui.listCellText(selected, 0), chosen);
    } else {
        EXPECT_EQ(selected, -1);
    }

    // Stopped: Connect is back and the circuits list shows its empty state.
    tor.engine->perform("tor.stop", Json::object());
    state = tor.tickUntil([](const Json& s) { return s["running"] == false; }, 30s);
    w.ui().setState(asTheAppSendsIt(state));
    record(ui.state, "after-stop");
    ui.setPage(0);
    EXPECT_TRUE(IsWindowVisible(ui.controlHwnd(100)));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(ui.controlText(305), L"Select a circuit to inspect, copy or close it.");
}

}  // namespace
}  // namespace ombrix
