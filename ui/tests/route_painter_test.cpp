// The Route page painter in a real window: the Preview card of a plan (chips, scores clamped to
// 0..100, the confidence pill) and the exact-path diagram following the path field as it is typed.
#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/test_env.h"
#include "ui/countries.h"
#include "ui/route_diagram.h"
#include "ui/route_panel.h"
#include "ui/tests/ui_snapshots.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::Picture;
using test::UiWindow;

std::string backEnd() { return test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi"; }

void showRouteSubPage(UiWindow& w, int mode) {
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(121, BN_CLICKED), 0);
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(230 + mode, BN_CLICKED), 0);
    ASSERT_EQ(w.impl().routeMode, mode);
}

TEST(RoutePainter, PreviewCardOfAPlan) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    w.ui().setState(test::connectedSnapshot());
    showRouteSubPage(w, 0);
    for (bool applicable : {true, false}) {
        SCOPED_TRACE(applicable);
        Json plan = test::previewPlan();
        plan["applicable"] = applicable;
        w.ui().actionResult("route.preview", plan);
        ASSERT_EQ(ui.routePlan, plan);
        const Picture picture = w.capture();
        picture.saveBmp(test::picturesDir() /
                        ("route-preview-" + std::string(applicable ? "applicable-" : "refused-") + backEnd() + ".bmp"));
        const RECT& card = ui.rects.previewCardRect;
        const int left = card.left + ui.scale(20), right = card.right - ui.scale(20), top = card.top + ui.scale(56);
        // The entry chip in the tint of its colour, before its flag.
        EXPECT_EQ(picture.at(left + ui.scale(5), top + ui.scale(15)), ui.tint(pal.cardBg, pal.tone2));
        // Scores: 104.7 fills the whole track, -3 leaves it empty.
        const int half = (right - left - ui.scale(16)) / 2;
        const int trackY = top + ui.scale(42) + ui.scale(25);
        EXPECT_NE(picture.at(left + half - ui.scale(8), trackY), pal.softFill) << "performance bar full";
        EXPECT_NE(picture.at(left + half / 2, trackY), pal.softFill) << "performance bar full";
        const int diversityLeft = left + ui.scale(16) + half;
        EXPECT_EQ(picture.at(diversityLeft + ui.scale(8), trackY), pal.softFill) << "diversity bar empty";
        EXPECT_EQ(picture.at(diversityLeft + half / 2, trackY), pal.softFill) << "diversity bar empty";
        // The confidence pill: accent when the plan applies, danger when it does not.
        const int pillY = top + ui.scale(42) + ui.scale(40) + ui.scale(12);
        EXPECT_EQ(picture.at(left + ui.scale(6), pillY), ui.tint(pal.cardBg, applicable ? pal.accent : pal.danger));
    }
    // Long names without break opportunities, right-to-left text and many lines stay inside the card.
    const std::string unbroken(3000, 'W');
    const Json bad = {{"route", {{"entry", {unbroken}}, {"middle", std::vector<std::string>(300, "NL")}, {"exit", {"\xD7\xA9\xD7\x9C"}}}},
                      {"performance_score", "high"}, {"safety_score", nullptr}, {"confidence", unbroken},
                      {"warnings", std::vector<std::string>(50, unbroken)}, {"reasons", {"\xD8\xB9\xD8\xB1\xD8\xA8 " + unbroken}}};
    w.ui().actionResult("route.preview", bad);
    ASSERT_EQ(ui.routePlan, bad);
    const Picture picture = w.capture();
    picture.saveBmp(test::picturesDir() / ("route-preview-bad-input-" + backEnd() + ".bmp"));
    if (backEnd() == "gdi") {  // Direct2D draws the cards' shadows there
        const RECT& card = ui.rects.previewCardRect;
        for (int y = card.top; y < card.bottom; ++y)
            for (int x = card.right + 1; x < card.right + ui.scale(12); ++x)
                ASSERT_EQ(picture.at(x, y), pal.windowBg) << x << "," << y;
    }

    // A draft change drops the plan: the card shows the draft again.
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(250, BN_CLICKED), 0);
    EXPECT_TRUE(ui.routePlan.empty());
}

TEST(RoutePainter, ExactPathDiagramFollowsThePathField) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    w.ui().setState(test::connectedSnapshot());
    showRouteSubPage(w, 1);
    struct Step {
        int hopsChip;  // 250 + hops - 2, or 0 to leave the hops alone
        const wchar_t* typed;  // null leaves the field alone
        int nodes;
        bool entryFlag;
    } steps[] = {
        {0, nullptr, 8, true},                      // the applied 7-hop path
        {0, L"DE, NL", 8, false},                  // two items for seven hops: Tor chooses
        {252, nullptr, 5, false},                  // four hops
        {0, L"DE, NL, CH, US", 5, true},           // typed to the end: the countries fill the positions
        {250, L"DEU ,, US", 3, false},             // two hops; a three-letter item is no country
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        if (step.hopsChip) SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(step.hopsChip, BN_CLICKED), 0);
        if (step.typed) SetWindowTextW(ui.controlHwnd(214), step.typed);  // the edit reports EN_CHANGE
        const Picture picture = w.capture();
        if (index == 1) picture.saveBmp(test::picturesDir() / ("route-exact-path-typed-" + backEnd() + ".bmp"));
        const RECT& box = ui.rects.pathDiagramRect;
        const RECT area{box.left + ui.scale(12), box.top + ui.scale(14), box.right - ui.scale(12), box.bottom - ui.scale(14)};
        const RouteNodes nodes = makeRouteNodes(ui.routeDirty ? Json::object() : ui.state.value("route", Json::object()),
                                                ui.comboSelection(213) + 2, toUtf8(ui.controlText(214)), pal);
        ASSERT_EQ(nodes.count, step.nodes);
        const int W = (area.right - area.left) / nodes.count, H = W / 2;
        const int r = std::min({H - ui.scale(6), ui.scale(22), (static_cast<int>(area.bottom - area.top) - ui.scale(44)) / 2});
        const int cy = area.top + ui.scale(2) + r;
        for (int j = 0; j < nodes.count; ++j) {
            const int cx = area.left + H + j * W;
            EXPECT_EQ(picture.at(cx, cy + r * 3 / 4), ui.tint(pal.cardBg, nodes.nodes[static_cast<size_t>(j)].colour)) << j;
        }
        const int entryCx = area.left + H + W;
        EXPECT_EQ(nodes.nodes[1].countryRow >= 0, step.entryFlag);
        // A flag fills the middle of the circle; the shield icon leaves it in the tint.
        EXPECT_EQ(picture.at(entryCx, cy) != ui.tint(pal.cardBg, pal.tone2), step.entryFlag);
    }
}

// Without a plan the Preview card shows the draft: the manual profile's pickers fill the diagram
// as they are typed ("de, Fr ,x" gives DE +1 with the German flag).
TEST(RoutePainter, DraftDiagramFollowsTheCountryPickers) {
    UiWindow w(1100, 900);  // tall enough for the draft box under the hint
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    w.ui().setState(test::connectedSnapshot());
    showRouteSubPage(w, 0);
    SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(247, BN_CLICKED), 0);  // the Manual card
    ASSERT_TRUE(ui.isManualPreset());
    ASSERT_TRUE(ui.routeDirty);
    for (const wchar_t* typed : {L"", L"de, Fr ,x"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(typed)));
        SetWindowTextW(ui.controlHwnd(204), typed);
        const Picture picture = w.capture();
        picture.saveBmp(test::picturesDir() / (std::string("route-draft-") + (*typed ? "typed-" : "empty-") + backEnd() + ".bmp"));
        const RECT& card = ui.rects.previewCardRect;
        const RECT area{card.left + ui.scale(20), card.top + ui.scale(56), card.right - ui.scale(20), card.bottom - ui.scale(14)};
        const std::wstring hint = routeDraftHint(true, true);
        const int hintHeight = std::min<int>(area.bottom - area.top, ui.scale(4) + painter().textHeight(hint, 3, area.right - area.left));
        const RECT box{area.left, area.top + hintHeight + ui.scale(14), area.right, area.bottom};
        ASSERT_GE(box.bottom - box.top, ui.scale(96));
        EXPECT_EQ(picture.at(box.left + ui.scale(4), (box.top + box.bottom) / 2), pal.windowBg) << "draft box";
        const RECT diagram{box.left + ui.scale(12), box.top + ui.scale(12), box.right - ui.scale(12), box.bottom - ui.scale(12)};
        const int W = (diagram.right - diagram.left) / 4, H = W / 2;
        const int r = std::min({H - ui.scale(6), ui.scale(22), (static_cast<int>(diagram.bottom - diagram.top) - ui.scale(44)) / 2});
        const int entryX = diagram.left + H + W, cy = diagram.top + ui.scale(2) + r;
        EXPECT_EQ(picture.at(entryX, cy + r * 3 / 4), ui.tint(pal.cardBg, pal.tone2)) << "entry circle";
        EXPECT_EQ(picture.at(entryX, cy) != ui.tint(pal.cardBg, pal.tone2), *typed != 0) << "the German flag";
    }
}

}  // namespace
}  // namespace ombrix
