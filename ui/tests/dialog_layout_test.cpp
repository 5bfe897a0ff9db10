// The themed dialog's geometry.
#include "ui/dialog_layout.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// The tests feed measured text sizes in pixels to the layout and check the resulting rectangles.
// The message height is converted to 96 DPI units, gets 4 added and is held between 20 and 320;
// the dialog is that plus a fixed 142, and 60 more with a switch. The result is then scaled back
// to the DPI.
TEST(DialogLayout, HeightFollowsTheMessageWithinItsLimits) {
    struct Case {
        int dpi, messagePx;
        bool hasSwitch;
        int width, height, messageHeight;
    };
    // For 66 pixels at 144 DPI: 66 / 1.5 = 44, plus 4 is 48, scaled to 72; the height is 213 + 72
    // = 285.
    const Case cases[] = {
        {96, 0, false, 468, 162, 20},       // empty message: the minimum of 20
        {96, 40, false, 468, 186, 44},
        {96, 5000, false, 468, 462, 320},   // a very long message stops at 320
        {96, 40, true, 468, 246, 44},       // the switch block adds 60
        {144, 0, false, 702, 243, 30},      // every length scaled by 1.5
        {144, 66, false, 702, 285, 72},  // 66 px are 44 DIP, + 4
    };
    for (const Case& c : cases) {
        DialogMeasures m;
        m.dpi = c.dpi;
        m.messageHeightPx = c.messagePx;
        m.hasSwitch = c.hasSwitch;
        DialogLayout d = computeDialogLayout(m);
        EXPECT_EQ(d.width, c.width) << c.dpi << " " << c.messagePx;
        EXPECT_EQ(d.height, c.height) << c.dpi << " " << c.messagePx;
        EXPECT_EQ(d.message.bottom - d.message.top, c.messageHeight);
        EXPECT_EQ(d.switchRow.bottom - d.switchRow.top, c.hasSwitch ? 48 : 0);
    }
}

TEST(DialogLayout, ButtonsSitBottomRight) {
    DialogMeasures m;
    m.primaryLabelWidthPx = 100;  // wider than the minimum: 40 + 100
    m.hasSecondary = true;
    m.secondaryLabelWidthPx = 30;  // the minimum of 104 holds
    DialogLayout d = computeDialogLayout(m);
    EXPECT_EQ(d.primary.right, 444);
    EXPECT_EQ(d.primary.left, 444 - 140);
    EXPECT_EQ(d.primary.bottom, d.height - 22);
    EXPECT_EQ(d.primary.bottom - d.primary.top, 38);
    EXPECT_EQ(d.secondary.right, d.primary.left - 10);
    EXPECT_EQ(d.secondary.right - d.secondary.left, 104);
    EXPECT_EQ(d.secondary.top, d.primary.top);

    // Without a secondary button its rectangle stays zero. The primary's 40 + 10 is below its
    // minimum, so 118 holds.
    m.hasSecondary = false;
    m.primaryLabelWidthPx = 10;
    d = computeDialogLayout(m);
    EXPECT_EQ(d.primary.right - d.primary.left, 118);
    EXPECT_EQ(d.secondary.right, 0);

    // The dialog is centred across, with a third of the spare height above it: x is 416 and y is
    // 50 + 192 = 242.
    POINT at = dialogPosition(RECT{100, 50, 1200, 790}, 468, 162);
    EXPECT_EQ(at.x, 100 + (1100 - 468) / 2);
    EXPECT_EQ(at.y, 50 + (740 - 162) / 3);
}

}  // namespace
}  // namespace ombrix
