// The window paint in a real window: every page in pictures at 96 and 144 DPI, the chrome in the
// palette's colours at known points, and snapshots of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/text.h"
#include "tests/support/test_env.h"
#include "ui/status_banner.h"
#include "ui/tests/ui_snapshots.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::Picture;
using test::UiWindow;

std::string backEnd() { return test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi"; }

void expectColour(const Picture& picture, int x, int y, COLORREF expected, const char* what) {
    COLORREF got = picture.at(x, y);
    EXPECT_EQ(got, expected) << what << " at " << x << "," << y << ": got 0x" << std::hex << got << " expected 0x"
                             << expected;
}

// The picture matrix: the seven pages and the three Route sub-pages, dark and light, in one
// window per DPI (and per back end, one test program each), switched by commands and snapshots
// as a user and the App would. Chrome and card backgrounds are checked at known points.
TEST(WindowPaint, PictureMatrixOfPagesThemesAndDpis) {
    struct Size {
        int width, height, dpi;
    };
    for (Size size : {Size{1100, 740, 96}, Size{1590, 960, 144}}) {
        SCOPED_TRACE(std::to_string(size.dpi) + " DPI");
        UiWindow w(size.width, size.height, size.dpi);
        NativeUi::Impl& ui = w.impl();
        ASSERT_EQ(ui.dpi, size.dpi);
        ASSERT_TRUE(ui.sidebarWide);
        auto s = [&](int v) { return MulDiv(v, size.dpi, 96); };
        Picture first = w.capture();
        first.saveBmp(test::picturesDir() / ("starting-" + std::to_string(size.dpi) + "-" + backEnd() + ".bmp"));
        for (const char* theme : {"dark", "light"}) {
            SCOPED_TRACE(theme);
            w.ui().setState(test::connectedSnapshot(theme));
            w.ui().actionResult("route.preview", test::previewPlan());
            ASSERT_EQ(ui.dark, std::string(theme) == "dark");
            const Palette& pal = ui.palette;
            for (int shot = 0; shot < 9; ++shot) {
                // Shots 1 to 3 are the Route page's sub-pages, picked by their segment chips.
                const int page = shot <= 1 ? shot : shot >= 4 ? shot - 2 : 1;
                const int routeMode = page == 1 ? shot - 1 : -1;
                SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(120 + page, BN_CLICKED), 0);
                if (routeMode >= 0) SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(230 + routeMode, BN_CLICKED), 0);
                ASSERT_EQ(ui.page, page);
                if (routeMode >= 0) {
                    ASSERT_EQ(ui.routeMode, routeMode);
                }
                const std::string name = "page" + std::to_string(page) +
                                         (routeMode >= 0 ? "-route" + std::to_string(routeMode) : std::string()) + "-" + theme +
                                         "-" + std::to_string(size.dpi) + "-" + backEnd();
                SCOPED_TRACE(name);
                Picture picture = w.capture();
                picture.saveBmp(test::picturesDir() / (name + ".bmp"));
                const int sidebar = s(224);
                expectColour(picture, s(5), s(300), pal.sidebarBg, "sidebar");
                expectColour(picture, sidebar - 1, s(300), pal.border, "sidebar divider");
                expectColour(picture, sidebar + s(10), s(300), pal.windowBg, "content background");
                expectColour(picture, sidebar + s(10), size.height - s(17), pal.windowBg, "status bar");
                expectColour(picture, sidebar + s(100), size.height - s(34), pal.border, "status bar rule");
                const RECT& chip = ui.rects.headerChipRect;
                expectColour(picture, chip.left + s(9), (chip.top + chip.bottom) / 2, ui.tint(pal.windowBg, pal.success),
                             "header chip");
                // The logo tile's gradient runs from the accent towards the second accent colour.
                COLORREF logo = picture.at(ui.rects.logoRect.left + s(4), ui.rects.logoRect.top + s(4));
                EXPECT_NE(logo, pal.sidebarBg);
                EXPECT_NE(logo, pal.windowBg);
                // The page's cards, just inside their left edge, halfway down.
                std::vector<const RECT*> cards;
                switch (shot) {
                case 0: cards = {&ui.rects.heroRect, &ui.rects.exitCardRect, &ui.rects.routeCardRect}; break;
                case 1: cards = {&ui.rects.criteriaCardRect, &ui.rects.previewCardRect}; break;
                case 2: cards = {&ui.rects.pathCardRect}; break;
                case 3: cards = {&ui.rects.savedRoutesCardRect}; break;
                case 4: cards = {&ui.rects.circuitsCardRect}; break;
                case 5: cards = {&ui.rects.logCardRect}; break;
                case 6: cards = {&ui.rects.bridgesCardRect, &ui.rects.transportCardRect, &ui.rects.bridgeLinesCardRect}; break;
                case 7: cards = {&ui.rects.connectionCardRect, &ui.rects.recoveryCardRect, &ui.rects.desktopCardRect,
                                 &ui.rects.appearanceCardRect}; break;
                default: cards = {&ui.rects.aboutCardRect, &ui.rects.updatesCardRect, &ui.rects.licenceCardRect}; break;
                }
                for (const RECT* card : cards) {
                    ASSERT_GT(card->right, card->left);
                    // The hero card's middle carries the orb's glow on Direct2D; its upper corner does not.
                    const int y = card == &ui.rects.heroRect ? card->top + s(24) : (card->top + card->bottom) / 2;
                    expectColour(picture, card->left + s(4), y, pal.cardBg, "card");
                }
                if (shot == 2) {
                    const RECT& box = ui.rects.pathDiagramRect;
                    ASSERT_GE(box.bottom - box.top, s(80));
                    expectColour(picture, box.left + s(4), (box.top + box.bottom) / 2, pal.windowBg, "path diagram box");
                }
            }
        }
    }
}

TEST(WindowPaint, StatusBarBeforeTheFirstSnapshotAndAfterAnError) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    auto iconColour = [&](const Picture& p) {
        // The message icon: a 15-DIP square 24 DIP into the bar; count pixels of a given colour.
        std::map<COLORREF, int> counts;
        for (int y = ui.rects.statusBarRect.top + 10; y < ui.rects.statusBarRect.top + 25; ++y)
            for (int x = ui.rects.statusBarRect.left + 24; x < ui.rects.statusBarRect.left + 39; ++x) ++counts[p.at(x, y)];
        return counts;
    };
    w.ui().setState(Json{{"busy", true}, {"lastError", "x"}});
    ui.firstStateReceived = false;
    auto starting = iconColour(w.capture());
    EXPECT_GT(starting[pal.mutedText], 0);
    EXPECT_EQ(starting[pal.accent], 0);
    w.ui().setState(Json{{"lastError", "Port 9050 is already in use."}});
    auto failed = iconColour(w.capture());
    EXPECT_GT(failed[pal.danger], 0);
}

TEST(WindowPaint, BadSnapshotsNeverThrowAndShowTheFallbacks) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Json snapshot;
        std::wstring port;  // the port the status pill shows
    } bad[] = {
        {Json::object(), L"9050"},
        {Json::array({1, 2}), L"9050"},
        {Json("text"), L"9050"},
        {Json(nullptr), L"9050"},
        {{{"running", "yes"}, {"bootstrap", "100"}, {"socksPort", true}, {"geoipAvailable", 1}}, L"9050"},
        {{{"running", true}, {"bootstrap", 1e300}, {"socksPort", -1e300}, {"uptime", nan}}, L"-2147483648"},
        {{{"running", true}, {"bootstrap", -5}, {"exit", {1, 2}}, {"update", {{"percent", 1e20}, {"state", 7}}}},
         L"9050"},
        {{{"lastError", std::string("\xC3\x28 broken \xFF")}, {"operation", std::string("\xE2\x82")},
          {"status", std::string(100000, 'x')}, {"socksPort", 9150}},
         L"9150"},
        {{{"settings", "none"}, {"circuits", {{"id", 1}}}, {"logs", 5}, {"busy", "true"}}, L"9050"},
    };
    for (const auto& [snapshot, port] : bad) {
        SCOPED_TRACE(snapshot.dump(-1, ' ', true, Json::error_handler_t::replace).substr(0, 80));
        EXPECT_NO_THROW(w.ui().setState(snapshot));
        EXPECT_NO_THROW(w.capture());
        EXPECT_TRUE(ui.state.is_object());
        EXPECT_EQ(makeStatusPill(ui.state, ui.firstStateReceived, ui.palette).text, L"SOCKS5  127.0.0.1:" + port);
    }
    // Mistyped members read as their fallbacks: not running shows Connect, the default port shows.
    w.ui().setState(bad[4].snapshot);
    EXPECT_TRUE(IsWindowVisible(ui.controlHwnd(100)));
    EXPECT_FALSE(IsWindowVisible(ui.controlHwnd(101)));
    EXPECT_EQ(makeStatusPill(ui.state, ui.firstStateReceived, ui.palette).text, L"SOCKS5  127.0.0.1:9050");
    // A huge port saturates instead of wrapping.
    w.ui().setState(Json{{"socksPort", 1e300}});
    EXPECT_EQ(makeStatusPill(ui.state, ui.firstStateReceived, ui.palette).text, L"SOCKS5  127.0.0.1:2147483647");
    EXPECT_EQ(makeStatusMessage(bad[7].snapshot, true, UpdateView{}, L"", ui.palette).text,
              fromUtf8(bad[7].snapshot["lastError"]));
}

TEST(WindowPaint, NarrowWindowDrawsOnlyTheLogoInTheSidebar) {
    UiWindow w(1000, 700);
    NativeUi::Impl& ui = w.impl();
    ASSERT_FALSE(ui.sidebarWide);
    Picture p = w.capture();
    p.saveBmp(test::picturesDir() / ("narrow-96-" + backEnd() + ".bmp"));
    // Where the wide sidebar writes "NAVIGATION" (24..) the narrow one has only its background.
    for (int x = 24; x < 70; ++x)
        for (int y = 66; y < 80; ++y) ASSERT_EQ(p.at(x, y), ui.palette.sidebarBg) << x << "," << y;
}

}  // namespace
}  // namespace ombrix
