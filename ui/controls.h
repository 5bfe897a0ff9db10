#pragma once
// The record of one child control of the main window, its kinds and its looks.
#include <windows.h>

#include <string>

namespace ombrix {

enum class ControlType : int { Label = 0, Edit = 1, Combo = 2, Button = 3, Switch = 4, Slider = 5, ListView = 6 };

enum class ButtonVariant : int {
    Secondary = 0,
    Primary = 1,
    Danger = 2,
    Success = 3,
    NavItem = 4,
    Ghost = 5,
    IconOnly = 6,
    Segment = 7,
    Card = 8,
    Link = 10,
    UpdateBadge = 11,
};

// Text colour of a label: 1 text, 2 secondary, 3 success, 4 danger, 5 warning, 6 accent, else muted.
enum class ColourRole : int { Muted = 0, Text = 1, Secondary = 2, Success = 3, Danger = 4, Warning = 5, Accent = 6 };

// Label text alignment (the drawing layer's text flags): vertical centre with ellipsis.
inline constexpr int kLabelFormat = 0x24;

struct Control {
    HWND hwnd = nullptr;
    int id = 0;
    int page = -1;     // 0-6, -1 every page
    int subPage = -1;  // Route sub-page 0-2, -1 every sub-page
    int type = 0;      // ControlType
    int variant = 0;   // ButtonVariant
    int fontRole = 3;
    int colourRole = 0;  // ColourRole
    int icon = 0;
    int tone = 0;
    std::wstring text;
    std::wstring shownText;  // window text of a label, button or switch as last set: they never change it themselves
    std::wstring description;
    std::wstring tooltip;
    COLORREF background = 0;
    COLORREF textColour = 0;
    int format = kLabelFormat;
    int boundComboId = 0;   // hidden combo a chip or card stands for
    int indexInGroup = -1;  // item of that combo this chip or card selects
    RECT frame{};           // device pixels, last assigned by the layout
    bool filled = false;    // stands on a card
    bool hover = false;
    bool checked = false;
    bool hiddenBacking = false;  // a combo that only holds the selection of chips or cards
    bool iconAfterText = false;

    ControlType kind() const { return static_cast<ControlType>(type); }
    ButtonVariant look() const { return static_cast<ButtonVariant>(variant); }
};

}  // namespace ombrix
