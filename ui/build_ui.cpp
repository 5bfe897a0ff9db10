// Creating every control of every page once, in Tab order, and switching pages.

#include <string>

#include "common/build_config.h"
#include "ui/formatters.h"
#include "ui/intake_models.h"
#include "ui/page_tables.h"
#include "ui/about_text.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

// Given as a page, it means every page; given as a subpage, it means every subpage of that page.
constexpr int kAll = -1;
constexpr int kFormatWrap = 0x30;         // word wrap + ellipsis
constexpr int kFormatRight = 0x26;        // right-aligned, vertical centre, ellipsis
constexpr int kFormatWrapCentred = 0x34;  // word wrap, vertical centre, ellipsis

using V = ButtonVariant;

}  // namespace

// Builds the interface in a fixed order: DPI and common controls first, then the tooltip window,
// the controls, the theme and the layout, and last the long licence text. Creation order is also
// Tab order, so moving a create call changes keyboard navigation.
void NativeUi::Impl::buildUi() {
    if (controlsBuilt) return;
    // Set before any window is created, so a second call, even one made while building is under
    // way, returns at once and cannot create duplicate controls.
    controlsBuilt = true;
    // Needed before any control exists: createList already scales its column widths, and the
    // painter has to work at the same DPI.
    dpi = windowDpi();
    painter().setDpi(dpi);

    // Registers the window classes for tooltips, sliders and list views. Creating such a control
    // before its class is registered would fail.
    INITCOMMONCONTROLSEX init{sizeof init, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);

    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(mainWindow, GWLP_HINSTANCE));
    tooltipWindow = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, mainWindow, nullptr,
                                    instance, nullptr);
    // A failed tooltip window is tolerated, and building goes on. Setting a maximum width is what
    // lets a tip wrap over several lines; without it, long tips would be a single line.
    if (tooltipWindow) {
        SetWindowPos(tooltipWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SendMessageW(tooltipWindow, TTM_SETMAXTIPWIDTH, 0, 360);
    }
    // Starts with focus rectangles and accelerator underlines hidden, the usual Windows state
    // until the keyboard is used.
    SendMessageW(mainWindow, WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);

    const std::wstring makerHost = urlHost(kMakerSiteUrl);
    const std::wstring updateTip = L"Check " + makerHost + L" for a newer Ombrix";
    const std::wstring supportEmail = widenAscii(kSupportEmail);

    // Common to every page.
    createLabel("pageTitle", kPages[0].title, kAll, kAll, 7, 1, false, kLabelFormat);
    createLabel("pageSubtitle", kPages[0].subtitle, kAll, kAll, 1, 0, false, kLabelFormat);
    createButton(100, L"Connect", 1, kAll, kAll, V::Success, L"Launch the managed tor.exe and connect to the Tor network");
    createButton(101, L"Disconnect", 1, kAll, kAll, V::Danger, L"Stop Tor and close its connections");
    createButton(102, L"New identity", 31, kAll, kAll, V::Secondary,
                 L"Request fresh circuits for new connections; saved guards stay in place");
    createButton(103, L"", 5, kAll, kAll, V::IconOnly, L"Restart Tor");
    // The button's ID offset is its page index, so button kNavFirst + 2 stands for kPages[2].
    // setPage walks the same ID range when it repaints, so the IDs have to stay consecutive.
    for (int i = 0; i < kPageCount; ++i) {
        Control& nav = createButton(ids::kNavFirst + i, kPages[i].navLabel, kPages[i].icon, kAll, kAll, V::NavItem,
                                    kPages[i].navTooltip);
        nav.tone = kPages[i].tone;
    }
    createButton(504, L"v" + widenAscii(kVersion), 0, kAll, kAll, V::UpdateBadge, updateTip).fontRole = 2;

    // About.
    createButton(500, L"Check for updates", 4, 6, kAll, V::Secondary, updateTip).filled = true;
    createButton(501, makerHost, 8, 6, kAll, V::Link, widenAscii(kMakerSiteUrl)).filled = true;
    createButton(502, supportEmail, 64, 6, kAll, V::Link, L"mailto:" + supportEmail).filled = true;
    {
        // Created empty and filled at the end of buildUi. Its text is read-only but can still be
        // selected and scrolled.
        Control& about = createControl(503, L"", ControlType::Edit, 6, kAll,
                                       ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL);
        about.filled = true;
        about.fontRole = 12;
    }

    // Overview.
    {
        // Font and colour roles are set on the control after creation and before applyTheme and
        // layoutUi run at the end of buildUi. The same pattern is used for the other controls.
        Control& address = createControl(106, L"Not checked", ControlType::Label, 0, kAll, 0);
        address.fontRole = 10;
        address.colourRole = static_cast<int>(ColourRole::Text);
        address.filled = true;
        Control& country = createControl(107, L"", ControlType::Label, 0, kAll, 0);
        country.colourRole = static_cast<int>(ColourRole::Secondary);
        country.filled = true;
    }
    createButton(104, L"", 4, 0, kAll, V::IconOnly, L"Check the exit IP through the local SOCKS proxy").filled = true;
    createButton(105, L"", 16, 0, kAll, V::IconOnly, L"Copy the exit IP").filled = true;
    createButton(133, L"", 16, 0, kAll, V::IconOnly, L"Copy the SOCKS5 proxy address for your applications").filled = true;
    createButton(132, L"", 19, 0, kAll, V::IconOnly, L"Clear the all-time traffic totals").filled = true;
    {
        Control& edit = createButton(134, L"Edit route", 26, 0, kAll, V::Ghost, L"Open the Route page");
        edit.filled = true;
        edit.iconAfterText = true;
    }

    // syncIntervalChips has to come after buildOtherPages, which creates the interval combo and
    // its chips.
    buildRoutePage();
    buildOtherPages();
    syncIntervalChips();

    // Both run once all controls exist, so that none is left without a theme or a position.
    applyTheme();
    layoutUi();
    // Filled last, so the word-wrapping box wraps its 24 kB once, at its laid-out width.
    setControlText(503, buildAboutText());
}

// Page 1 has three subpages: 0 for profiles, 1 for the exact path and 2 for saved routes. Controls
// made with kAll, such as the mode buttons and the active route label, belong to all three. A
// choice appears twice, as a combo and as a row of buttons, and each button carries the combo's ID
// and the row it stands for.
void NativeUi::Impl::buildRoutePage() {
    createChoiceCombo(ids::kRouteModeCombo, {L"Profiles & countries", L"Advanced path", L"Saved & recent routes"}, 1);
    createChoiceButton(230, L"Profiles", L"", 38, 0, 1, kAll, V::Segment, 200, 0, false, L"Profiles and country selection");
    createChoiceButton(231, L"Exact path", L"", 63, 0, 1, kAll, V::Segment, 200, 1, false,
                       L"Build an exact path with countries or relay fingerprints");
    createChoiceButton(232, L"Saved", L"", 28, 0, 1, kAll, V::Segment, 200, 2, false, L"Bookmarked and recent routes");
    createLabel("activeRoute", L"", 1, kAll, 1, 0, false, kFormatRight);

    // The combo lists all presets in table order, so a combo index is also an index into kPresets.
    // The cards below rely on this: card 240 + row selects that same row.
    std::vector<std::wstring> profiles;
    for (const PresetInfo& preset : kPresets) profiles.push_back(preset.longLabel);
    // createChoiceCombo takes only a page, so the subpage is set on the returned control.
    createChoiceCombo(ids::kProfileCombo, profiles, 1).subPage = 0;
    // Reads exactly eight presets. A shorter table would be read past its end, and a ninth preset
    // would appear in the combo but get no card.
    for (int row = 0; row < 8; ++row)
        createChoiceButton(240 + row, kPresets[row].cardTitle, kPresets[row].cardSubtitle, kPresets[row].icon,
                           kPresets[row].tone, 1, 0, V::Card, ids::kProfileCombo, row, false,
                           L"Relay-selection heuristic; it is not a speed or anonymity guarantee");
    createButton(465, L"", 4, 1, 0, V::IconOnly,
                 L"Reload the Tor consensus and refresh the countries with relays available now").filled = true;
    // The percentages in these captions repeat the starting slider positions set below, 55 and 45,
    // which add up to 100. Changing one means changing the other.
    for (auto [id, text] : {std::pair{211, L"Performance \u00B7 55%"}, std::pair{212, L"Safety & diversity \u00B7 45%"}}) {
        Control& label = createControl(id, text, ControlType::Label, 1, 0, 0);
        label.fontRole = 2;
        label.colourRole = static_cast<int>(ColourRole::Secondary);
        label.filled = true;
    }
    createControl(202, L"", ControlType::Slider, 1, 0, 0).filled = true;
    createControl(203, L"", ControlType::Slider, 1, 0, 0).filled = true;
    if (HWND slider = controlHwnd(202)) SendMessageW(slider, TBM_SETPOS, TRUE, 55);
    if (HWND slider = controlHwnd(203)) SendMessageW(slider, TBM_SETPOS, TRUE, 45);
    createLabel("entry", L"Entry guard", 1, 0, 2, 2, true, kLabelFormat);
    createLabel("middle", L"Middle relay", 1, 0, 2, 2, true, kLabelFormat);
    createLabel("exitCountry", L"Exit relay", 1, 0, 2, 2, true, kLabelFormat);
    const std::pair<int, const wchar_t*> pickers[] = {
        {204, L"Countries with a usable entry guard; comma separated for several"},
        {205, L"Countries with a usable middle relay; comma separated for several"},
        {206, L"Countries with a usable exit relay; comma separated for several"}};
    // CBS_DROPDOWN keeps the text editable, because several countries may be typed with commas
    // between them; a plain drop-down list would allow only one item. The rows are owner-drawn,
    // and CBS_HASSTRINGS makes the combo keep their text itself.
    for (auto [id, tip] : pickers) {
        Control& picker = createControl(id, L"", ControlType::Combo, 1, 0,
                                        CBS_DROPDOWN | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | CBS_AUTOHSCROLL);
        picker.filled = true;
        if (picker.hwnd) {
            // The cue shows only while the field is empty and is never part of its text, so an
            // untouched picker reads as empty, not as "Any country".
            SendMessageW(picker.hwnd, CB_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"Any country"));
            SendMessageW(picker.hwnd, CB_SETMINVISIBLE, 10, 0);
        }
        addTooltip(id, tip);
    }
    createButton(207, L"Preview", 21, 1, 0, V::Secondary, L"Evaluate the selection against the current consensus");
    createButton(209, L"Measure", 22, 1, 0, V::Secondary, L"Download 1 MiB through an isolated Tor stream");
    {
        // Starts empty, with wrapping and vertical centring, so that a result of one line or of
        // several fits the same space.
        Control& result = createControl(224, L"", ControlType::Label, 1, 0, 0);
        result.fontRole = 1;
        result.format = kFormatWrapCentred;
    }
    createButton(208, L"Apply route", 17, 1, 0, V::Primary, L"Apply this route to new connections");

    createLabel("advancedIntro",
                L"Pin an ordered path with country codes or relay fingerprints, or only change the circuit length.", 1,
                1, 3, 2, true, kFormatWrap);
    createLabel("hops", L"CIRCUIT LENGTH", 1, 1, 0, 0, true, kLabelFormat);
    // Row and length differ by two: row 0 is 2 hops and row 5 is 7 hops. Code that turns a
    // selection into a length has to add 2.
    createChoiceCombo(ids::kHopsCombo, {L"2", L"3", L"4", L"5", L"6", L"7"}, 1);
    // Row 1 is "3", so the standard length is selected from the start. CB_SETCURSEL sends no
    // selection notice to the parent, so no change handler runs here.
    if (HWND hops = controlHwnd(ids::kHopsCombo)) SendMessageW(hops, CB_SETCURSEL, 1, 0);
    createChoiceButton(250, L"2 hops", L"", 0, 0, 1, 1, V::Segment, 213, 0, true,
                       L"Two hops reduce separation between entry and exit");
    createChoiceButton(251, L"3 \u00B7 Tor", L"", 0, 0, 1, 1, V::Segment, 213, 1, true, L"Tor's standard three-hop circuit");
    // Continues after the two buttons with captions of their own: i = 2 makes button 252, "4
    // hops", and i = 5 makes button 255, "7 hops".
    for (int i = 2; i < 6; ++i)
        createChoiceButton(250 + i, std::to_wstring(i + 2) + L" hops", L"", 0, 0, 1, 1, V::Segment, 213, i, true,
                           L"Extra hops add latency and are not automatically safer");
    createLabel("path", L"EXACT PATH (OPTIONAL)", 1, 1, 0, 0, true, kLabelFormat);
    {
        // The TRUE in the cue message below keeps the example visible even when the field has the
        // focus, until something is typed.
        Control& path = createControl(214, L"", ControlType::Edit, 1, 1, 0);
        path.filled = true;
        if (path.hwnd)
            SendMessageW(path.hwnd, EM_SETCUEBANNER, TRUE,
                         reinterpret_cast<LPARAM>(L"NL, DE, SE  \u2014  one country code or 40-digit fingerprint per hop"));
        addTooltip(214, L"Ordered relay fingerprints or country codes, one per hop");
    }
    createLabel("pathHint",
                L"Blank uses the length above with Tor's own relays. Every new connection gets its own circuit through "
                L"one fixed entry guard. Two hops reduce separation; extra hops add latency and are not automatically "
                L"safer.",
                1, 1, 1, 0, true, kFormatWrap);
    createButton(216, L"Restore Tor default", 5, 1, 1, V::Secondary,
                 L"Remove country preferences and the custom path controller");
    createButton(215, L"Build path", 63, 1, 1, V::Primary, L"Build this circuit and attach new streams to it");

    // Bookmarks and recent routes share the one list and its Load and Delete buttons; row 0 or 1
    // of this combo tells which set is meant.
    createChoiceCombo(ids::kSavedListCombo, {L"Bookmarks", L"Recent routes"}, 1);
    createChoiceButton(258, L"Bookmarks", L"", 28, 0, 1, 2, V::Segment, 217, 0, false);
    createChoiceButton(259, L"Recent", L"", 29, 0, 1, 2, V::Segment, 217, 1, false);
    // With no header to show, the single column gets a null title, which createList turns into a
    // column without text.
    createList(218, 1, 2, LVS_SINGLESEL | LVS_NOCOLUMNHEADER, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT, {{nullptr, 400}});
    createButton(219, L"Load", 25, 1, 2, V::Secondary, L"Load this route into the profile editor");
    createButton(220, L"Delete", 19, 1, 2, V::Danger, L"Delete this saved route");
    createLabel("bookmarkName", L"SAVE THE CURRENT CHOICES AS A BOOKMARK", 1, 2, 0, 0, false, kLabelFormat);
    if (HWND name = createControl(221, L"", ControlType::Edit, 1, 2, 0).hwnd)
        SendMessageW(name, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Bookmark name"));
    createButton(222, L"Save route", 28, 1, 2, V::Primary, L"Store the current country choices");
}

// Builds pages 2 to 5: circuits, log, bridges and settings. Pages 0 and 6 are built in buildUi and
// page 1 in buildRoutePage. Filters and other choices again pair a combo with buttons that name
// its rows, so items and buttons have to keep the same order.
void NativeUi::Impl::buildOtherPages() {
    // Circuits.
    {
        Control& search = createControl(300, L"", ControlType::Edit, 2, kAll, 0);
        if (search.hwnd)
            SendMessageW(search.hwnd, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Find circuit, relay or country"));
        addTooltip(300, L"Filter by circuit ID, relay name or country");
    }
    // The buttons use shorter captions than the items, so the row number, not the text, ties them
    // together: "Building" is row 2, "Building / waiting".
    createChoiceCombo(ids::kCircuitFilterCombo, {L"All circuits", L"Built", L"Building / waiting"}, 2);
    createChoiceButton(310, L"All", L"", 0, 0, 2, kAll, V::Segment, 301, 0, false);
    createChoiceButton(311, L"Built", L"", 0, 0, 2, kAll, V::Segment, 301, 1, false);
    createChoiceButton(312, L"Building", L"", 0, 0, 2, kAll, V::Segment, 301, 2, false);
    // Virtual, as the log: a rebuild sets the row count and the cells are served from the rows.
    createList(302, 2, kAll, LVS_SINGLESEL | LVS_OWNERDATA, LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT,
               {{L"Circuit", 90}, {L"Status", 90}, {L"Path, entry to exit", 380}, {L"Purpose", 90}});
    {
        Control& detail = createControl(305, L"Select a circuit to inspect or close it.", ControlType::Label, 2, kAll, 0);
        detail.fontRole = 1;
    }
    createButton(304, L"Copy path", 16, 2, kAll, V::Secondary, L"Copy the relay path to the clipboard");
    createButton(303, L"Close circuit", 18, 2, kAll, V::Danger, L"Interrupt connections using this circuit");

    // Activity log.
    createChoiceCombo(ids::kLogLevelCombo, {L"All levels", L"Warnings & errors", L"Errors only"}, 3);
    // The three rows run from everything to errors only; row 1 covers both warnings and errors.
    createChoiceButton(360, L"All", L"", 0, 0, 3, kAll, V::Segment, 350, 0, false, L"Show every log entry");
    createChoiceButton(361, L"Warnings", L"", 43, 8, 3, kAll, V::Segment, 350, 1, false, L"Warnings and errors");
    createChoiceButton(362, L"Errors", L"", 45, 9, 3, kAll, V::Segment, 350, 2, false, L"Errors only");
    {
        Control& follow = createControl(351, L"Follow", ControlType::Switch, 3, kAll, 0);
        follow.fontRole = 4;
        addTooltip(351, L"Scroll to new entries automatically");
        // Following is on from the start, before any entry arrives.
        setChecked(351, true);
    }
    createButton(353, L"Copy", 16, 3, kAll, V::Secondary, L"Copy the visible log to the clipboard");
    createButton(354, L"Clear", 19, 3, kAll, V::Secondary, L"Clear the log buffer");
    // Many rows can be selected, so Ctrl+A and Ctrl+C copy the whole log.
    createList(352, 3, kAll, LVS_OWNERDATA | LVS_NOCOLUMNHEADER, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT,
               {{nullptr, 600}});

    // Bridges.
    {
        Control& use = createControl(400, L"Use bridges", ControlType::Switch, 4, kAll, 0);
        use.fontRole = 4;
        use.icon = 12;
        use.tone = 5;
        use.filled = true;
        use.description = L"Connect through a pluggable transport when this network blocks or watches Tor. Bridges do "
                          L"not choose the exit country.";
        addTooltip(400, L"Route Tor through pluggable transports");
    }
    // Item order has to match kTransports, because the cards below take their captions from that
    // table but select by row in this combo. Reordering only one of them would make a card choose
    // another transport.
    createChoiceCombo(ids::kTransportCombo, {L"obfs4", L"WebTunnel", L"Snowflake", L"meek-azure"}, 4);
    for (int row = 0; row < 4; ++row)
        createChoiceButton(410 + row, kTransports[row].label, kTransports[row].tagline, kTransports[row].icon, 5, 4,
                           kAll, V::Card, ids::kTransportCombo, row, true);
    {
        // ES_WANTRETURN makes Enter start a new line, as a list with one bridge per line needs; in
        // a dialog, Enter would otherwise press the default button. The horizontal scroll bar lets
        // long bridge lines be read sideways.
        Control& lines = createControl(402, L"", ControlType::Edit, 4, kAll,
                                       ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_HSCROLL);
        lines.filled = true;
        lines.fontRole = 11;
    }
    createLabel("bridgeHint", bridgeHint(), 4, kAll, 1, 0, true, kFormatWrap);
    createButton(403, L"Apply bridges", 17, 4, kAll, V::Primary, L"Validate and apply the bridge configuration");

    // Settings.
    createLabel("settingsState", L"", 5, kAll, 2, 0, false, kLabelFormat);
    createButton(460, L"Save settings", 20, 5, kAll, V::Primary, L"Validate and save these settings");
    createLabel("torPath", L"TOR EXECUTABLE", 5, kAll, 0, 0, true, kLabelFormat);
    createControl(451, L"", ControlType::Edit, 5, kAll, 0).filled = true;
    addTooltip(451, L"Absolute path to the tor.exe used by this controller");
    createButton(452, L"Browse", 15, 5, kAll, V::Secondary, L"Choose a different tor.exe").filled = true;
    createLabel("socks", L"SOCKS5 PORT", 5, kAll, 0, 0, true, kLabelFormat);
    // ES_NUMBER only limits typing to digits. It sets no range, and text can still be pasted, so
    // the value has to be validated when it is read. The same holds for the control port.
    createControl(453, L"9050", ControlType::Edit, 5, kAll, ES_NUMBER).filled = true;
    addTooltip(453, L"Loopback SOCKS listener used by applications");
    createLabel("control", L"CONTROL PORT", 5, kAll, 0, 0, true, kLabelFormat);
    createControl(454, L"9051", ControlType::Edit, 5, kAll, ES_NUMBER).filled = true;
    addTooltip(454, L"Loopback control listener used by Ombrix");
    createLabel("checkInterval", L"AUTOMATIC EXIT CHECK", 5, kAll, 0, 0, true, kLabelFormat);
    createChoiceCombo(ids::kIntervalCombo, {L"Off", L"30 s", L"1 min", L"5 min", L"10 min"}, 5);
    if (HWND intervals = controlHwnd(ids::kIntervalCombo)) {
        // Stores the seconds with each item, so the interval can be read without parsing its
        // caption: row 3, "5 min", carries 300, and row 0 carries 0 for off.
        const int seconds[] = {0, 30, 60, 300, 600};
        for (int i = 0; i < 5; ++i) SendMessageW(intervals, CB_SETITEMDATA, i, seconds[i]);
    }
    // Six chips are made although the combo starts with five items, so the last chip names row 5,
    // which has no item yet. Their captions are empty here.
    for (int i = 0; i < 6; ++i)
        createChoiceButton(ids::kIntervalChipFirst + i, L"", L"", 0, 0, 5, kAll, V::Segment, ids::kIntervalCombo, i,
                           true,
                           L"Verify the exit IP again at this interval; the first check always runs when Tor is ready");
    createLabel("data", L"LOCAL DATA", 5, kAll, 0, 0, true, kLabelFormat);
    {
        // Read-only but still an edit control, so the folder's path can be selected and copied.
        Control& data = createControl(463, L"", ControlType::Edit, 5, kAll, ES_READONLY);
        data.filled = true;
        data.fontRole = 1;
        addTooltip(463, L"Configuration, Tor state and interface preferences are stored here");
    }
    createButton(461, L"Open folder", 15, 5, kAll, V::Secondary, L"Open the local Ombrix data folder").filled = true;
    createButton(462, L"Reset guards", 43, 5, kAll, V::Danger, L"Discard saved guard state and restart Tor").filled = true;
    createLabel("guardHint",
                L"Last-resort recovery only: discards saved entry guards and restarts Tor. New identity keeps guards.",
                5, kAll, 1, 0, true, kFormatWrap);
    // One row of the table below. The description becomes part of the switch itself, while the
    // tooltip is registered separately and may be empty.
    struct SwitchRow {
        int id;
        const wchar_t* title;
        int icon, tone;
        const wchar_t* tooltip;
        const wchar_t* description;
    };
    const SwitchRow switches[] = {
        {464, L"Start with Windows", 56, 0,
         L"Adds Ombrix to your Windows sign-in startup; the window stays in the notification area",
         L"Open Ombrix in the tray when you sign in"},
        {506, L"Run as administrator", 7, 8,
         L"Adds a Windows scheduled task that starts Ombrix with administrator rights, so updates install without a "
         L"prompt. While it is on, Ombrix only starts the Tor it was installed with",
         L"Start with administrator rights; Windows asks once"},
        {456, L"Connect on launch", 2, 7, L"", L"Start Tor as soon as Ombrix opens"},
        {457, L"Close to tray", 57, 2, L"", L"Keep Tor running when the window closes"},
        {458, L"Notifications", 47, 4, L"", L"Tell me when the connection changes"},
        {505, L"Check for updates", 58, 10, L"When this is off, Ombrix never contacts the update server",
         L"Look for new Ombrix versions automatically"},
    };
    // Table order is creation order, so moving a row also moves its switch in the Tab sequence.
    // The IDs are not consecutive, and the loop takes each one from its row.
    for (const SwitchRow& row : switches) {
        Control& s = createControl(row.id, row.title, ControlType::Switch, 5, kAll, 0);
        s.fontRole = 4;
        s.icon = row.icon;
        s.tone = row.tone;
        s.description = row.description;
        s.filled = true;
        addTooltip(row.id, row.tooltip);
    }
    createChoiceCombo(ids::kThemeCombo, {L"System", L"Light", L"Dark"}, 5);
    createChoiceButton(480, L"System", L"", 50, 0, 5, kAll, V::Segment, ids::kThemeCombo, 0, true,
                       L"Follow the Windows app mode");
    createChoiceButton(481, L"Light", L"", 48, 0, 5, kAll, V::Segment, ids::kThemeCombo, 1, true);
    createChoiceButton(482, L"Dark", L"", 49, 0, 5, kAll, V::Segment, ids::kThemeCombo, 2, true);
}

// A positive forcedDpi wins over the window's own value, and the result is never below 96. Forced
// 144 gives 144 and forced 72 gives 96; an invalid window, for which GetDpiForWindow returns 0,
// also gives 96.
int NativeUi::Impl::windowDpi() const {
    return std::max<int>(96, forcedDpi > 0 ? forcedDpi : static_cast<int>(GetDpiForWindow(mainWindow)));
}

// Creates a list view and inserts its columns from left to right. The order in the vector fixes
// the column indexes that later code has to use for cells and widths.
void NativeUi::Impl::createList(int id, int listPage, int subPage, DWORD style, DWORD extendedStyle,
                                const std::vector<std::pair<const wchar_t*, int>>& columns) {
    Control& list = createControl(id, L"", ControlType::ListView, listPage, subPage, style);
    list.filled = true;
    // If the window could not be created, the control entry remains, but without styles or
    // columns.
    if (!list.hwnd) return;
    // A zero mask applies the whole set of extended styles, replacing any set earlier.
    SendMessageW(list.hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, extendedStyle);
    int index = 0;
    for (auto [title, width] : columns) {
        LVCOLUMNW column{};
        // Without LVCF_TEXT the list view ignores pszText, so a null title is allowed.
        column.mask = LVCF_WIDTH | (title ? LVCF_TEXT : 0);
        column.cx = scale(width);  // DIP at creation; the layout sets the real widths
        // The structure has a non-const pointer because it also serves for reading columns back;
        // inserting only reads the title.
        column.pszText = const_cast<wchar_t*>(title);
        SendMessageW(list.hwnd, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&column));
    }
}

// Out-of-range requests go to the nearest page: -1 gives page 0, and kPageCount gives the last
// page. The page is stored before refreshControls, so that the refresh works with the new page.
void NativeUi::Impl::setPage(int newPage) {
    page = std::clamp(newPage, 0, kPageCount - 1);
    refreshControls();
    // Repaints the whole navigation, since the old and the new button both change their look.
    // Buttons without a window are skipped, so the call also works before the controls are built.
    for (int id = ids::kNavFirst; id <= ids::kNavLast; ++id)
        if (HWND nav = controlHwnd(id)) InvalidateRect(nav, nullptr, FALSE);
    // The cards are painted on the main window itself, so it has to be repainted as well. FALSE
    // leaves out the background erase, which would flicker.
    if (mainWindow) InvalidateRect(mainWindow, nullptr, FALSE);
}

}  // namespace ombrix
