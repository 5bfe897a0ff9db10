// States drawn in a real window: the ten banner rows in their colours on the header chip and the
// status orb, the spinner running only on the Overview while something is in progress, and the
// plain buttons' colours in every state.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/test_env.h"
#include "ui/page_tables.h"
#include "ui/paint_buffer.h"
#include "ui/status_banner.h"
#include "ui/tests/ui_snapshots.h"
#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::Picture;
using test::UiWindow;

// Each test opens an 1100 by 740 UiWindow, puts the user interface into a state and compares what
// it finds with a table of expected values. States go in through setState with a JSON snapshot or,
// where only the drawing or one timer call is of interest, straight into ui.state. Results come
// back as captured pixels, control texts, the spinner's flag and angle, or the window's invalid
// region. Snapshots start from this running and fully bootstrapped base, and most expected colours
// come from the window's own palette, so they follow the theme.
const Json kRunningReady = {{"running", true}, {"ready", true}, {"bootstrap", 100}};

// The base is taken by value, so the shared constants stay as they are. The update works on
// top-level members: a key in more replaces the whole member of that name, and new keys are added.
Json with(Json base, const Json& more) {
    base.update(more);
    return base;
}

// The second and third rows differ only in the wording of lastError, so the message itself decides
// between a blocked route and any other failure. The row with status has bootstrap 100 but no
// ready member: it still counts as in progress, and its status text becomes the title.
TEST(ChromeStates, TenBannerRowsInTheirColours) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Palette& pal = ui.palette;
    const struct {
        Json snapshot;
        bool received;
        const wchar_t* title;
        COLORREF colour;
    } rows[] = {
        {Json::object(), false, L"Loading", pal.mutedText},
        {with(kRunningReady, {{"lastError", "The applied route cannot be built with the relays online."}}), true,
         L"Route blocked", pal.danger},
        {with(kRunningReady, {{"lastError", "Tor exited unexpectedly."}}), true, L"Attention needed", pal.danger},
        {{{"lastError", "Port 9050 is already in use."}}, true, L"Tor stopped", pal.danger},
        {{{"running", false}}, true, L"Disconnected", pal.mutedText},
        {with(kRunningReady, {{"exit", {{"state", "verified"}}}}), true, L"Protected", pal.success},
        {with(kRunningReady, {{"exit", {{"state", "unverified"}}}}), true, L"Exit not verified", pal.warning},
        {with(kRunningReady, {{"exit", {{"state", "checking"}}}}), true, L"Verifying exit", pal.accent},
        {{{"running", true}, {"bootstrap", 100}, {"status", "Ready soon"}}, true, L"Ready soon", pal.accent},
        {{{"running", true}, {"bootstrap", 45}}, true, L"Connecting", pal.accent},
    };
    // Page 0 is the page with the orb, so both the chip and the ring are on the captured picture.
    ui.setPage(0);
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(index++);
        // Set directly: the route-blocked row would otherwise ask its question in a dialog.
        ui.state = row.snapshot;
        // Writing ui.state skips setState, so this flag has to be set by hand. It is false in the
        // first row only, which must read as Loading.
        ui.firstStateReceived = row.received;
        const StatusBanner banner = ui.statusBanner();
        EXPECT_EQ(banner.title, row.title);
        EXPECT_EQ(banner.colour, row.colour);
        const Picture picture = w.capture();
        const RECT& chip = ui.rects.headerChipRect;
        const int mid = (chip.top + chip.bottom) / 2;
        // The two samples lie on the chip's middle line: 18 units in meets the solid dot, 5 units
        // in meets the tinted fill before it. Scaling the offsets keeps them on target at other
        // DPI values.
        EXPECT_EQ(picture.at(chip.left + ui.scale(18), mid), row.colour) << "header chip dot";
        EXPECT_EQ(picture.at(chip.left + ui.scale(5), mid), ui.tint(pal.windowBg, row.colour)) << "header chip";
        const RECT& ring = ui.rects.ringRect;
        // The sample point is left of the centre by six tenths of the inset radius, inside the
        // disc but clear of its middle. For a ring 200 pixels wide at 96 DPI the radius is 100 -
        // 14 = 86 and the offset 86 * 6 / 10 = 51.
        const int radius = (ring.right - ring.left) / 2 - ui.scale(14);
        EXPECT_EQ(picture.at((ring.left + ring.right) / 2 - radius * 6 / 10, (ring.top + ring.bottom) / 2),
                  ui.tint(pal.cardBg, row.colour))
            << "status orb";
    }
}

TEST(ChromeStates, SpinnerRunsOnlyOnTheOverviewWhileInProgress) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    BOOL animate = TRUE;
    // The spinner obeys the system's client-area animation setting, so the expectations below are
    // combined with it. If the setting cannot be read, animation is taken to be on.
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) animate = TRUE;
    const Json connecting = {{"running", true}, {"bootstrap", 45}};
    const Json verifying = with(kRunningReady, {{"exit", {{"state", "checking"}}}});
    // An error stops the spinner even while bootstrap is at 45, and a ready connection still spins
    // while its exit is being checked. The last row repeats the first to show that the spinner
    // starts again after a stop, and it leaves the spinner running for the steps after the loop.
    const struct {
        Json snapshot;
        int page;
        bool spins;
    } cases[] = {
        {connecting, 0, true},
        {connecting, 1, false},
        {connecting, 6, false},
        {verifying, 0, true},
        {verifying, 3, false},
        {test::connectedSnapshot(), 0, false},
        {{{"running", false}}, 0, false},
        {with(connecting, {{"lastError", "Tor exited unexpectedly."}}), 0, false},
        {with(kRunningReady, {{"exit", {{"state", "unverified"}}}}), 0, false},
        {connecting, 0, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        w.ui().setState(c.snapshot);
        // Page buttons have the command ids 120 plus the page number, so page 6 is 126.
        // SendMessageW returns after the command is handled, so the page can be checked at once.
        SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(120 + c.page, BN_CLICKED), 0);
        ASSERT_EQ(ui.page, c.page);
        EXPECT_EQ(ui.spinnerRunning, c.spins && animate);
    }
    // A tick turns the arc by 6 degrees and repaints the orb; while minimised the spinner stops.
    if (!ui.spinnerRunning) GTEST_SKIP() << "client-area animation is off on this system";
    const float angle = ui.spinnerAngle;
    // The timer message is sent directly, so the test does not wait for a real tick. The expected
    // angle wraps at a full turn: 357 + 6 gives 3.
    SendMessageW(w.window(), WM_TIMER, kSpinnerTimerId, 0);
    EXPECT_FLOAT_EQ(ui.spinnerAngle, std::fmod(angle + 6.0f, 360.0f));
    // When it stops, the orb is painted once more, without the spinner's last frame.
    ValidateRect(w.window(), nullptr);
    // The update region has just been emptied, and the state is assigned without setState, which
    // could repaint for its own reasons. What is invalid afterwards therefore comes from stopping
    // the spinner.
    ui.state = test::connectedSnapshot();
    ui.updateSpinnerTimer();
    EXPECT_FALSE(ui.spinnerRunning);
    RECT dirty{};
    ASSERT_TRUE(GetUpdateRect(w.window(), &dirty, FALSE));
    RECT covered{};
    // The union equals the dirty rectangle exactly when the ring lies wholly inside it, so a
    // larger repaint passes and a partial one fails.
    UnionRect(&covered, &dirty, &ui.rects.ringRect);
    EXPECT_TRUE(EqualRect(&covered, &dirty)) << "the orb is repainted";
    w.ui().setState(connecting);
    ASSERT_TRUE(ui.spinnerRunning);
    ShowWindow(w.window(), SW_HIDE);
    // The window is hidden, not minimised, and a tick is delivered by hand so that the timer
    // handler meets a window that is not visible.
    SendMessageW(w.window(), WM_TIMER, kSpinnerTimerId, 0);
    EXPECT_FALSE(ui.spinnerRunning);
}

// The badge is sized again for each update state, so its text is never cut; the About page's
// button follows the same state, on any theme.
TEST(ChromeStates, UpdateBadgeAndButtonFollowTheUpdateState) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    // A null button text means that the button is not compared in that row. An update member
    // without a state must read the same as the state idle.
    const struct {
        Json update;
        const wchar_t* badge;
        const wchar_t* button;
    } cases[] = {
        {Json::object(), L"v2.1.11", L"Check for updates"},
        {{{"state", "downloading"}, {"latest", "2.2.0"}, {"percent", 40}}, L"Downloading v2.2.0  40%", L"Downloading\u2026"},
        {{{"state", "available"}, {"latest", "12.20.300"}}, L"Update to v12.20.300", nullptr},
        {{{"state", "checking"}}, L"Checking for updates\u2026", L"Checking\u2026"},
        {{{"state", "idle"}}, L"v2.1.11", L"Check for updates"},
    };
    for (const char* theme : {"dark", "light"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(theme) + " " + c.update.dump());
            // The theme travels in the same snapshot as the update state, so one setState call
            // changes both.
            w.ui().setState(Json{{"running", true}, {"update", c.update}, {"settings", {{"theme", theme}}}});
            SendMessageW(w.window(), WM_COMMAND, MAKEWPARAM(125, BN_CLICKED), 0);
            EXPECT_EQ(ui.controlText(504), c.badge);
            if (c.button) {
                EXPECT_EQ(ui.controlText(500), c.button);
            }
            const RECT& badge = ui.rects.updateBadgeRect;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. The bare version and the checking text are drawn without the pill's icon, and
            // need room for the text alone.
            const bool pill = std::wstring(c.badge).rfind(L"v2.1.11", 0) != 0 && std::wstring(c.badge).rfind(L"Checking", 0) != 0;
            // Room for the icon (28 DIP) and the right inset (8 DIP) of a pill beside the whole text.
            EXPECT_GE(badge.right - badge.left, painter().textWidth(c.badge, 2) + (pill ? ui.scale(36) : 0));
            RECT window{};
            GetWindowRect(ui.controlHwnd(504), &window);
            // GetWindowRect answers in screen coordinates. Mapping both corners into the main
            // window makes them comparable with the layout rectangle, and shows that the control
            // was really moved to its new size.
            MapWindowPoints(nullptr, w.window(), reinterpret_cast<POINT*>(&window), 2);
            EXPECT_TRUE(EqualRect(&window, &badge));
        }
        const Picture picture = w.capture();
        picture.saveBmp(test::picturesDir() / (std::string("update-badge-settings-") + theme + ".bmp"));
    }
}

// Plain buttons by variant and state, drawn into a canvas through the button painter: the colour
// in the button's middle row, left of its content, is the look's fill (GDI draws a gradient as the
// average of its two colours).
TEST(ChromeStates, PlainButtonColoursByVariantAndState) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    // The channels are averaged one by one, since halving the sum of two packed colours would
    // carry bits from one channel into the next.
    auto average = [](COLORREF a, COLORREF b) {
        return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
    };
    for (bool dark : {true, false}) {
        w.useTheme(dark);
        const Palette& pal = ui.palette;
        Control c;
        c.id = 403;  // a button of the Bridges page; its text is read from the window
        c.type = static_cast<int>(ControlType::Button);
        const COLORREF bg = pal.windowBg;  // the background of a button that does not stand on a card
        // These are COLORREF values with blue in the high byte: 0xF65C7C is red 0x7C, green 0x5C,
        // blue 0xF6.
        const COLORREF primary = dark ? 0xF65C7C : 0xF65D6D, primary2 = dark ? 0xF56D4F : 0xE5464F;
        const COLORREF success = dark ? 0x99D334 : 0x699605, success2 = dark ? 0xEED322 : 0x88940D;
        enum State { Normal, Hover, Pressed, Disabled };
        // The filled flag turns a resting secondary button from the card colour to the soft fill.
        // Disabled primary and success buttons lose their gradient and use these same two plain
        // colours.
        const struct {
            ButtonVariant variant;
            bool filled;
            State state;
            COLORREF fill;
        } cases[] = {
            {ButtonVariant::Secondary, false, Normal, pal.cardBg},
            {ButtonVariant::Secondary, true, Normal, pal.softFill},
            {ButtonVariant::Secondary, false, Hover, blend(pal.softFill, pal.text, dark ? 7 : 5)},
            {ButtonVariant::Secondary, true, Pressed, blend(pal.softFill, 0, 12)},
            {ButtonVariant::Secondary, true, Disabled, pal.softFill},
            {ButtonVariant::Primary, false, Normal, average(primary, primary2)},
            {ButtonVariant::Primary, false, Hover, average(blend(primary, 0xFFFFFF, 10), blend(primary2, 0xFFFFFF, 10))},
            {ButtonVariant::Primary, false, Pressed, average(blend(primary, 0, 12), blend(primary2, 0, 12))},
            {ButtonVariant::Primary, false, Disabled, pal.cardBg},
            {ButtonVariant::Success, false, Normal, average(success, success2)},
            {ButtonVariant::Success, true, Disabled, pal.softFill},
            {ButtonVariant::Danger, false, Normal, bg},
            {ButtonVariant::Danger, false, Hover, ui.tint(bg, pal.danger)},
            {ButtonVariant::Danger, false, Pressed, bg},
            {ButtonVariant::Ghost, false, Normal, bg},
            {ButtonVariant::Ghost, false, Hover, blend(bg, pal.text, dark ? 8 : 6)},
            {ButtonVariant::Ghost, false, Pressed, blend(bg, 0, 12)},
            {ButtonVariant::IconOnly, false, Hover, blend(bg, pal.text, dark ? 8 : 6)},
        };
        int index = 0;
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + std::to_string(index++));
            c.variant = static_cast<int>(k.variant);
            c.filled = k.filled;
            // The colour under the button is both the painter's background and the canvas fill, so
            // variants that draw no fill of their own must show exactly this colour.
            const COLORREF under = ui.controlBackground(c);
            c.hover = k.state == Hover;
            // Pressed and disabled reach the painter as owner-draw flags, while hover is a field
            // of the control.
            const UINT itemState = k.state == Pressed ? ODS_SELECTED : k.state == Disabled ? ODS_DISABLED : 0;
            const RECT r{0, 0, 200, 36};
            PaintBuffer buffer(nullptr, 220, 40);
            Painter& p = painter();
            p.beginPaint(buffer.dc(), RECT{0, 0, 220, 40}, POINT{0, 0});
            p.background = under;
            p.fillRect(RECT{0, 0, 220, 40}, under, 1.0f);
            ui.paintButton(p, c, r, itemState);
            p.endPaint();
            // GDI may batch its drawing, so it is flushed before the bitmap's memory is read
            // directly.
            GdiFlush();
            // Row 18 is the middle of the 36-pixel button and column 8 lies left of its content,
            // which makes index 18 * 220 + 8 = 3968. The buffer keeps red in bits 16 to 23, so the
            // channels are reordered for the comparison.
            const DWORD v = buffer.bits()[18 * 220 + 8];
            const COLORREF got = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            EXPECT_EQ(got, k.fill) << std::hex << got << " expected " << k.fill;
        }
    }
}

}  // namespace
}  // namespace ombrix
