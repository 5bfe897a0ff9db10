#pragma once
// The window's responsive layout as arithmetic: from the client size, the DPI and a few measured
// texts to every control position and every painted rectangle. No window code here; the UI object
// applies the result (layout_apply.cpp). Lengths in the input and in placements are 96-DPI units
// (DIP); rectangles and card frames are device pixels with each corner scaled on its own.
#include <windows.h>

#include <vector>

namespace ombrix {

// A DIP length in device pixels at the DPI (a missing DPI counts as 96).
int scaleDip(int value, int dpi);
// The DIP rectangle (x, y)-(x + w, y + h) with each corner scaled.
RECT scaledRect(int x, int y, int w, int h, int dpi);

struct LayoutInput {
    int clientWidthPx = 0, clientHeightPx = 0;
    int dpi = 96;
    int intervalItems = 5;          // items of the exit-check interval combo
    int linkTextWidth[2] = {0, 0};  // the two About links in font role 1, DIP
    int updateStatusHeight = 0;     // About update paragraph wrapped at R - L - 64, role 1, DIP
    bool updateDownloading = false;
    int updateButtonLabelWidth = 0;  // role 4, DIP
    int badgeTextWidth = 0;          // role 2, DIP
    bool badgeHasIcon = false;       // the update state is neither idle nor checking
};

// Where one control goes. A label is named by its layout key (id 0); an edit with an inset of 0
// or more is placed inside its drawn frame (editInnerRect).
struct ControlPlacement {
    int id = 0;
    const char* label = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    int editInset = -1;
};

struct ListColumns {
    int listId;
    std::vector<int> widths;  // DIP
};

// A rounded track painted behind a row of chips.
struct CardFrame {
    RECT rect{};
    int page = 0;
    int subPage = -1;  // Route sub-page, -1 every sub-page
    bool onCard = false;
};

// The UI object's named rectangles, device pixels; an empty one is all zeros and is not drawn.
struct LayoutRects {
    RECT statusBarRect{}, headerRuleRect{}, headerChipRect{}, logoRect{};
    // Overview
    RECT heroRect{}, ringRect{}, chartRect{}, socksChipRect{}, torChipRect{}, tileRects[4]{};
    RECT exitCardRect{}, routeCardRect{}, exitFlagRect{}, exitStatusRect{}, exitTextRect{};
    RECT routeDiagramRect{}, routeTextRect{};
    // Route
    RECT criteriaCardRect{}, previewCardRect{}, pathCardRect{}, pathDiagramRect{}, savedRoutesCardRect{};
    // Circuits and log
    RECT circuitsCardRect{}, circuitSearchIconRect{}, logCardRect{};
    // Bridges
    RECT bridgesCardRect{}, transportCardRect{}, bridgeLinesCardRect{};
    // Settings
    RECT connectionCardRect{}, recoveryCardRect{}, desktopCardRect{}, appearanceCardRect{};
    // About
    RECT aboutCardRect{}, aboutLogoRect{}, rightsLineRect{}, updatesCardRect{}, updateLineRect{};
    RECT updateProgressRect{}, licenceCardRect{};
    // Status bar
    RECT updateBadgeRect{};
};

struct Layout {
    int dpi = 96;
    int clientWidth = 0, clientHeight = 0;  // DIP
    bool sidebarWide = false;
    int sidebarWidth = 76;  // DIP
    LayoutRects rects;
    std::vector<CardFrame> cards;
    std::vector<ControlPlacement> placements;  // in the order they are made
    std::vector<ListColumns> columns;
};

Layout computeLayout(const LayoutInput& input);

// The status bar's update badge (504) sized to its text (role 2, DIP) at the client area's
// bottom right; the text changes with the update state, so it is placed again on its own.
ControlPlacement updateBadgePlacement(int clientWidth, int clientHeight, int textWidth, bool hasIcon);

// The edit window inside its drawn frame (x, y, w, h in DIP), in device pixels: a multi-line edit
// keeps 10 DIP above and below, a single-line one is centred at the font's line height + 2 DIP.
RECT editInnerRect(const ControlPlacement& edit, bool multiLine, int lineHeightPx, int dpi);

}  // namespace ombrix
