#pragma once
// The UI object behind the facade: every child control, the snapshot it shows, the drafts and
// their generations, the palette copy, the layout's rectangles and the caches the UI owns.
// The methods live in one file per concern (ui_object.cpp, controls.cpp, theme.cpp,
// build_ui.cpp, layout_apply.cpp, themed_dialog.cpp, window_paint.cpp, shared_painters.cpp ...).
// UI thread only.
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/shell_open.h"
#include "render/painter.h"
#include "ui/controls.h"
#include "ui/layout.h"
#include "ui/list_models.h"
#include "ui/native_ui.h"
#include "ui/status_banner.h"
#include "ui/view_state_model.h"

#include <algorithm>

namespace ombrix {

// The request of a themed dialog.
struct DialogSpec {
    std::wstring title;
    std::wstring message;
    std::wstring primaryLabel;
    std::wstring secondaryLabel;  // empty: one button
    std::wstring switchTitle;     // empty: no switch row
    std::wstring switchDescription;
    bool danger = false;  // danger primary button; the secondary button has the focus first
    bool secondaryFirst = false;  // the secondary button has the focus first, without the danger look
    int icon = 14;
    int tone = 0;
    HWND* window = nullptr;  // given: holds the dialog's window while it is open, else null
};

// 0 closed (Escape, close, or no window), 1 primary, 2 secondary. `switchOn`, when given, gets
// the final switch state whatever the result.
// The theme setting to dark (true) or light; "system" reads Windows' app mode.
bool isDarkTheme(const std::string& setting);

int showThemedDialog(HWND owner, const Palette& palette, int dpi, DialogSpec request, bool* switchOn = nullptr);

// Timer of the Overview spinner on the main window.
inline constexpr UINT_PTR kSpinnerTimerId = 0x7A11;

class NativeUi::Impl {
public:
    Impl(HWND mainWindow, ActionFn action);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The usual way out: refused (false) while the snapshot says busy; stamps the draft
    // generations, shows "Working…" and calls the callback.
    bool sendAction(const std::string& name, Json args);

    // Controls (controls.cpp).
    Control& createControl(int id, const std::wstring& text, ControlType type, int page, int subPage, DWORD style);
    Control& createButton(int id, const std::wstring& text, int icon, int page, int subPage, ButtonVariant variant,
                          const std::wstring& tooltip = {});
    Control& createChoiceButton(int id, const std::wstring& text, const std::wstring& description, int icon, int tone,
                                int page, int subPage, ButtonVariant variant, int boundComboId, int indexInGroup,
                                bool filled, const std::wstring& tooltip = {});
    Control& createChoiceCombo(int id, const std::vector<std::wstring>& items, int page);
    int createLabel(const std::string& key, const std::wstring& text, int page, int subPage, int fontRole,
                    int colourRole, bool filled, int format);
    void addTooltip(int id, const std::wstring& text);
    Control* findControl(int id);
    const Control* findControl(int id) const;
    HWND controlHwnd(int id) const;
    std::wstring controlText(int id) const;
    void setControlText(int id, const std::wstring& text);
    void setChecked(int id, bool on);
    bool isChecked(int id) const;
    void selectComboItem(int comboId, int index);
    int comboSelection(int comboId) const;
    void selectComboIfClosed(int comboId, int index);
    void setAutoCheckInterval(int seconds);
    void syncIntervalChips();
    std::wstring listCellText(int row, int column) const;
    void placeEdit(int id, int x, int y, int width, int height, int leftInset);
    int labelId(const std::string& key) const;  // 0 when no label has the key
    static LRESULT CALLBACK controlSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                UINT_PTR subclassId, DWORD_PTR refData);

    // Theme (theme.cpp).
    COLORREF controlBackground(const Control& control) const;
    COLORREF colourOfRole(int colourRole) const;
    HBRUSH brushFor(COLORREF colour);
    void applyTheme();

    // Pages (build_ui.cpp).
    void buildUi();
    void buildRoutePage();
    void buildOtherPages();
    void createList(int id, int page, int subPage, DWORD style, DWORD extendedStyle,
                    const std::vector<std::pair<const wchar_t*, int>>& columns);
    void setPage(int page);
    void refreshControls();

    // Layout (layout_apply.cpp).
    void layoutUi();
    LayoutInput layoutInput(int clientWidthPx, int clientHeightPx);
    void moveControl(int id, int x, int y, int w, int h);
    void moveLabel(const std::string& key, int x, int y, int w, int h);
    void applyPlacement(const ControlPlacement& at);
    void moveWindowTo(HWND window, int x, int y, int w, int h);  // batched while the layout runs

    // Dialogs (dialog_users.cpp).
    void showNotice(const std::string& title, const std::string& text, bool error);
    int askUpdateConsent();
    void closeUpdateConsent();
    HWND updateConsentDialog = nullptr;  // the update question's window while it is open
    bool confirm(const std::wstring& title, const std::wstring& message, bool danger, const std::wstring& primaryLabel);
    void showValidationError(const std::wstring& message);

    // Intake and messages (intake.cpp, messages.cpp).
    void setState(const Json& snapshot);
    void actionResult(const std::string& action, const Json& result);
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void onCommand(int id, int code);
    HBRUSH controlColours(HDC dc, HWND window);

    // Commands (commands.cpp).
    bool confirmFor(int id);
    bool isManualPreset() const;
    int sliderPosition(int id) const;
    void setSliderPosition(int id, int position);
    int selectedListRow(int listId) const;
    int selectedSavedRoute() const;
    Json parseCountryList(int id) const;
    int validatePort(int id, const std::wstring& label) const;
    Json routeRequest() const;
    void invalidateControls(int first, int last);
    void markRouteDirty();
    void markSettingsDirty();
    void markBridgeDirty();
    void loadSavedRoute();
    void browseTorExe();
    void onSettingSwitch(int id);
    void onAdminSwitch();
    void onUpdateButton();
    void onUpdateBadge();
    // Opens an allowed link for the user; an elevated Ombrix that cannot open it without its
    // rights shows the address instead.
    void openLink(const std::wstring& url);
    // How openLink opens: openForUser unless a test records the links here instead.
    std::function<OpenOutcome(const std::wstring&)> openTarget;
    void copyText(const std::wstring& text);
    bool onSelectionChange(int id, int code);
    void onClick(int id);
    // State intake (intake.cpp, route_page.cpp, page_updaters.cpp, list_refresh.cpp).
    void setLabel(const std::string& key, const std::wstring& text, int colourRole);
    COLORREF labelColour(int colourRole) const;
    void askRouteBlocked();
    void updateRoutePage();
    void updateCountryPickers();
    void updateActiveRouteLabel();
    void updateSliderLabels();
    void checkCountryAvailability(const Json& request) const;
    void updateSettingsPage();
    void updateSettingSwitches();
    void updateAdminSwitch();
    void updateBridgesPage();
    void updateSpinnerTimer();
    void offerUpdateDialog(const std::string& version);
    void refreshCircuitList();
    void updateCircuitDetail();
    void refreshLogList();
    void refreshSavedRouteList();
    // Window messages and view state (messages.cpp, view_state.cpp).
    bool onNotify(const NMHDR* header, LRESULT& result);
    LRESULT listCustomDraw(const Control& list, NMLVCUSTOMDRAW* draw);
    std::wstring logText(bool selectedOnly) const;
    Json viewState() const;
    void restoreViewState(const Json& view);
    // The drafts of a view state restored onto their pages (dirty flags, fields and choices); a
    // page it holds no draft of is left as it is.
    void restoreDrafts(const ViewStateValues& drafts);
    // The stored view state whose drafts wait for the saved settings to be read (null: none);
    // once they are, restores each page's draft made on those settings, drops the others and
    // returns the notice to tell when one was dropped.
    Json heldDrafts;
    const char* judgeHeldDrafts();
    // A page's draft changed by the user: its held draft, if any, is dropped, and the user told.
    void draftEdited(DraftPage page);
    bool routeBlockedRetry = false;
    bool rebuildingList = false;  // the circuit or saved-route list is being filled  // a refused route-blocked choice is asked again when idle

    // Display models (status_banner.cpp).
    StatusBanner statusBanner() const;
    UpdateView readUpdateView() const;
    std::wstring updateBadgeText() const;
    std::wstring updateButtonLabel() const;
    std::wstring updateStatusLineText() const;
    // The update button and badge after a snapshot (update_panel.cpp).
    void updateUpdatePanel();
    void placeUpdateBadge(const std::wstring& text, bool withIcon);

    // Window painting (window_paint.cpp, shared_painters.cpp).
    LRESULT onPaint();
    void paintSidebar(Painter& p, const RECT& client);
    void paintHeaderStatus(Painter& p, const RECT& client);
    void paintStatusBar(Painter& p, const RECT& client);
    void paintEditFrames(Painter& p);
    void paintCardFrames(Painter& p);
    void paintPage(Painter& p, const RECT& client);
    void paintListCard(Painter& p, const RECT& card);
    void paintSectionCard(Painter& p, const RECT& card, int icon, const std::wstring& title, COLORREF colour,
                          const std::wstring& subtitle);
    void paintPill(Painter& p, const RECT& rect, const std::wstring& text, COLORREF colour, int icon, COLORREF base);
    int paintIconLabel(Painter& p, int icon, const std::wstring& text, int x, int cy, int limit, COLORREF colour);
    void paintFocusRing(Painter& p, const RECT& rect, UINT itemState, float radius);
    // Control painters (control_painters.cpp, list_painters.cpp).
    void onDrawItem(const DRAWITEMSTRUCT* item);
    void paintButton(Painter& p, const Control& c, const RECT& r, UINT itemState);
    void paintCardButton(Painter& p, const Control& c, const RECT& r, UINT itemState);
    void paintButtonContent(Painter& p, const RECT& r, int icon, const std::wstring& text, COLORREF iconColour,
                            COLORREF textColour, int role, bool iconAfter);
    void paintSwitch(Painter& p, const Control& c, const RECT& r, UINT itemState);
    void paintCountryItem(const DRAWITEMSTRUCT* item);
    bool paintSlider(NMCUSTOMDRAW* draw, LRESULT& result);
    LRESULT paintListHeader(const Control& list, NMCUSTOMDRAW* draw);
    void paintCircuitRow(Painter& p, HWND list, int row, const RECT& r);
    void paintLogRow(Painter& p, int row, const RECT& r);
    void paintSavedRouteRow(Painter& p, int row, const RECT& r);
    // Overview painter (overview_painter.cpp).
    void paintOverview(Painter& p);
    void paintOverviewHero(Painter& p);
    void paintOverviewTiles(Painter& p);
    void paintExitCard(Painter& p);
    void paintRouteCard(Painter& p);
    void paintRouteDiagram(Painter& p, const RECT& area, const Json& route, int hops, const std::string& path);
    std::vector<float> chartSamples;  // the chart's copy of a rate history, kept to paint without allocating
    // Route page painter (route_painter.cpp).
    void paintRoutePage(Painter& p);
    void paintRoutePanel(Painter& p);
    // Bridges, Settings and About painters (bridges_painter.cpp, settings_painter.cpp, about_painter.cpp).
    void paintBridgesPage(Painter& p);
    void paintSettingsPage(Painter& p);
    void paintAboutPage(Painter& p);
    // While the window paints, its update rectangle: pieces wholly outside it are left out, so a
    // spinner tick or a status-bar message repaints only what it touches. Empty outside a paint.
    RECT paintClip{};
    bool inPaintClip(const RECT& r, int margin = 0) const {
        if (paintClip.right <= paintClip.left) return true;
        return r.left - margin < paintClip.right && r.right + margin > paintClip.left && r.top - margin < paintClip.bottom &&
               r.bottom + margin > paintClip.top;
    }
    int shadowMargin() const { return scale(10); }  // drop shadows reach a few pixels beyond their card
    int scale(int value) const { return MulDiv(value, dpi, 96); }
    // The main window's DPI, at least 96; tests may force one (forcedDpi) to lay out at 144.
    int windowDpi() const;
    int forcedDpi = 0;
    float scalef(float value) const { return value * static_cast<float>(dpi) / 96.0f; }
    COLORREF tint(COLORREF base, COLORREF colour) const { return blend(base, colour, dark ? 18 : 12); }

    // Fields, in the order of the UI object's record.
    HWND mainWindow;
    ActionFn action;
    std::map<int, Control> controls;
    std::map<std::string, int> labelIds;
    Json state = Json::object();
    Json routePlan = Json::object();
    Json savedRouteRows = Json::array();
    Json circuitRows = Json::array();
    std::vector<std::array<std::wstring, 4>> circuitCells;  // id, status, path, purpose of each row of list 302
    std::vector<LogRow> logRows;
    int dpi = 96;
    int clientWidth = 1100, clientHeight = 740;  // DIP
    int page = 0;
    int routeMode = 0;
    int nextLabelId = 1000;
    int sidebarWidth = 76;  // DIP
    int lineHeight = 16;    // pixels
    bool controlsBuilt = false;
    bool updatingControls = false;
    bool firstStateReceived = false;
    bool dark = true;
    bool routeDirty = false, bridgeDirty = false, settingsDirty = false;
    bool sidebarWide = false;
    bool lifetimeRestored = false;
    bool routeBlockedShown = false;
    bool spinnerRunning = false;
    int routeEdits = 0, routeAppliedGen = 0, routePreviewGen = 0;
    int bridgeEdits = 0, bridgeAppliedGen = 0;
    int settingsEdits = 0, settingsSavedGen = 0;
    // The settings generation of the snapshot shown, and the one shown when the user began the
    // command being handled: a change sent carries the latter, what it was made on. -1 while no
    // snapshot said.
    int shownGeneration = -1, commandGeneration = -1;
    // setState for a snapshot of another settings generation: drafts made on the old settings go;
    // returns the notice to tell once when one went, else nullptr.
    const char* dropDraftsOfOtherSettings(const Json& snapshot);
    Json settingsOverlay = Json::object();
    bool settingsSavePending = false;
    Palette palette;
    std::map<COLORREF, HBRUSH> brushes;
    std::map<int, HIMAGELIST> listImageLists;
    HWND tooltipWindow = nullptr;
    LayoutRects rects;  // the layout's named rectangles, device pixels
    LayoutInput laidOut;  // the measured texts of the last layout
    std::wstring updatePanelMeasured;  // the update texts and room that updateUpdatePanel last measured
    std::vector<CardFrame> cards;
    std::deque<float> downRates, upRates;
    std::uint64_t lastSampleTick = 0;
    int lastUptime = -1;
    float spinnerAngle = 0;
    double lifetimeRead = 0, lifetimeWritten = 0;
    double lastRead = 0, lastWritten = 0;
    std::wstring feedback;
    bool feedbackFailed = false;  // feedback tells the failure of the last action
    void setFeedback(std::wstring text, bool failed = false);
    // Repaints the status bar (its message or pill changed), once it has been laid out.
    void invalidateStatusBar();
    // The line under the Settings page's title, for the draft and the snapshot shown.
    void updateSettingsStateLabel();
    void updateBridgeHint();
    std::string logSignature, circuitSignature, savedRouteSignature;
    std::string countriesDump;
    std::string lastDisplaySignature;
    HDWP moveBatch = nullptr;  // the window moves of the running layout
    bool moveBatchFailed = false;
};

}  // namespace ombrix
