// The Route, Bridges, Settings and About pages' commands in a real window: profile cards and
// sliders, saved routes, bridges, the administrator switch, the update button, badge and offer,
// the Windows colour mode and a check interval that is not in the list.
#include <gtest/gtest.h>

#include "common/build_config.h"
#include "common/text.h"
#include "tests/support/test_env.h"
#include "ui/page_tables.h"
#include "ui/tests/ui_window_harness.h"
#include "ui/view_state_model.h"

namespace ombrix {
namespace {

using test::DialogScript;
using test::Picture;
using test::UiWindow;

using test::dialogClickSwitch;
using test::dialogKey;
using test::dialogUnexpected;
using test::dialogWait;

// A click that must not ask anything: a dialog that opens anyway is closed and fails the test.
void clickWithoutQuestion(UiWindow& w, int id) {
    bool opened = false;
    {
        DialogScript guard({dialogUnexpected(opened)});
        w.click(id);
    }
    EXPECT_FALSE(opened) << "control " << id << " asked a question";
}

// A click answered in the dialog it opens by the keys given.
void clickAnswering(UiWindow& w, int id, std::vector<std::function<void(HWND)>> steps) {
    steps.insert(steps.begin(), dialogWait());
    DialogScript script(std::move(steps));
    w.click(id);
    EXPECT_TRUE(script.finished()) << "control " << id << " asked nothing";
}

void selectRow(HWND list, int row) {
    LVITEMW item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void showRouteMode(UiWindow& w, int mode) {
    w.impl().selectComboItem(ids::kRouteModeCombo, mode);
    w.impl().onCommand(ids::kRouteModeCombo, CBN_SELCHANGE);
}

std::string backEnd() { return test::readEnv("OMBRIX_NO_D2D").empty() ? "d2d" : "gdi"; }

// The window as it is now, in the light and the dark theme: build/pictures/<name>-<theme>-<back end>.bmp.
void savePicturesInBothThemes(UiWindow& w, const std::string& name) {
    for (bool dark : {false, true}) {
        w.useTheme(dark);
        w.capture().saveBmp(test::picturesDir() / (name + (dark ? "-dark-" : "-light-") + backEnd() + ".bmp"));
    }
}

TEST(UiPageCommands, ProfilesSlidersAndSavedRoutes) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    Json snapshot = {{"running", true}, {"ready", true}, {"connected", true},
                     {"route", {{"preset", "balanced"}, {"performance", 55}, {"safety", 45}, {"entry", {"SE"}}}},
                     {"bookmarks", {{{"id", "b1"}, {"name", "Through Germany"}, {"entry", {"DE"}}, {"exit", {"NL"}}},
                                    {{"id", "b2"}, {"name", "Nordic"}, {"exit", {"SE", "NO"}}}}},
                     {"history", {{{"id", "h1"}, {"entry", {"CH"}}, {"time", "2026-12-16T10:20:30Z"}}}}};
    w.ui().setState(snapshot);
    ui.setPage(1);

    // Profile cards put their slider positions; Tor default turns the sliders off.
    struct CardCase {
        int card, performance, safety;
        bool slidersEnabled;
    };
    for (CardCase c : {CardCase{242, 100, 0, true}, CardCase{240, 0, 0, false}, CardCase{243, 0, 100, true},
                       CardCase{241, 55, 45, true}}) {
        SCOPED_TRACE(c.card);
        const int edits = ui.routeEdits;
        w.click(c.card);
        EXPECT_EQ(ui.comboSelection(ids::kProfileCombo), c.card - 240);
        EXPECT_EQ(ui.sliderPosition(202), c.performance);
        EXPECT_EQ(ui.sliderPosition(203), c.safety);
        EXPECT_EQ(IsWindowEnabled(ui.controlHwnd(202)) != FALSE, c.slidersEnabled);
        EXPECT_TRUE(ui.routeDirty);
        EXPECT_EQ(ui.routeEdits, edits + 1);
    }
    // The chosen card again puts its positions back.
    ui.setSliderPosition(202, 10);
    w.click(241);
    EXPECT_EQ(ui.sliderPosition(202), 55);

    // Any scroll of a slider makes the profile Custom, even without a move; the route sent has its positions.
    ui.setSliderPosition(202, 80);
    SendMessageW(w.window(), WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(ui.controlHwnd(202)));
    EXPECT_EQ(ui.comboSelection(ids::kProfileCombo), 6);
    w.click(241);
    SendMessageW(w.window(), WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(ui.controlHwnd(203)));
    EXPECT_EQ(ui.comboSelection(ids::kProfileCombo), 6);
    ui.setSliderPosition(202, 80);
    SendMessageW(w.window(), WM_HSCROLL, TB_THUMBPOSITION, reinterpret_cast<LPARAM>(ui.controlHwnd(202)));
    clickWithoutQuestion(w, 208);
    ASSERT_EQ(w.actions().size(), 1u);
    EXPECT_EQ(w.actions()[0].name, "route.apply");
    EXPECT_EQ(w.actions()[0].args, Json({{"preset", "custom"}, {"performance", 80}, {"safety", 45},
                                         {"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()}}));
    // A snapshot while the draft is dirty leaves the sliders alone.
    w.ui().setState(snapshot);
    EXPECT_EQ(ui.sliderPosition(202), 80);

    // The sliders are drawn by the UI: the card background and the white thumb.
    Picture picture = w.capture();
    picture.saveBmp(test::picturesDir() / ("route-profiles-" + backEnd() + ".bmp"));
    HWND slider = ui.controlHwnd(202);
    RECT thumb{};
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    RECT client{};
    GetClientRect(slider, &client);
    POINT centre{(thumb.left + thumb.right) / 2, (client.top + client.bottom) / 2}, corner{1, 1};
    MapWindowPoints(slider, w.window(), &centre, 1);
    MapWindowPoints(slider, w.window(), &corner, 1);
    EXPECT_EQ(picture.at(centre.x, centre.y), RGB(255, 255, 255));
    EXPECT_EQ(picture.at(corner.x, corner.y), ui.palette.cardBg);

    // Saved routes: Load puts a bookmark into the Manual pickers and sends nothing.
    w.actions().clear();
    showRouteMode(w, 2);
    HWND saved = ui.controlHwnd(218);
    ASSERT_EQ(SendMessageW(saved, LVM_GETITEMCOUNT, 0, 0), 2);
    w.click(219);  // no row selected
    EXPECT_EQ(ui.routeMode, 2);
    selectRow(saved, 0);
    w.click(219);
    EXPECT_EQ(ui.comboSelection(ids::kProfileCombo), 7);
    EXPECT_EQ(ui.controlText(204), L"DE");
    EXPECT_EQ(ui.controlText(205), L"");
    EXPECT_EQ(ui.controlText(206), L"NL");
    EXPECT_EQ(ui.routeMode, 0);
    EXPECT_EQ(ui.feedback, L"Route loaded. Apply route to use these choices.");
    EXPECT_TRUE(w.actions().empty());

    // Delete follows the chip: bookmarks, then recent routes.
    showRouteMode(w, 2);
    selectRow(saved, 1);
    w.click(220);
    w.click(259);
    EXPECT_EQ(SendMessageW(saved, LVM_GETITEMCOUNT, 0, 0), 1);
    selectRow(saved, 0);
    w.click(220);
    ASSERT_EQ(w.actions().size(), 2u);
    EXPECT_EQ(w.actions()[0].name, "bookmark.delete");
    EXPECT_EQ(w.actions()[0].args, Json({{"id", "b2"}}));
    EXPECT_EQ(w.actions()[1].name, "history.delete");
    EXPECT_EQ(w.actions()[1].args, Json({{"id", "h1"}}));

    // Save route: a name first; Manual sends the pickers, another profile the applied route or the preview's.
    w.actions().clear();
    clickAnswering(w, 222, {dialogKey(VK_RETURN)});
    EXPECT_TRUE(w.actions().empty());
    w.type(221, L"Mine");
    w.click(222);
    w.click(241);
    w.click(222);
    w.click(207);
    w.ui().actionResult("route.preview", {{"plan", {{"route", {{"entry", {"CH"}}, {"exit", {"AT"}}}}}}});
    w.click(222);
    ASSERT_EQ(w.actions().size(), 4u);
    const Json expected[] = {
        {{"name", "Mine"}, {"entry", {"DE"}}, {"middle", Json::array()}, {"exit", {"NL"}}},
        {{"name", "Mine"}, {"entry", {"SE"}}, {"middle", Json::array()}, {"exit", Json::array()}},
        {{"name", "Mine"}, {"entry", {"CH"}}, {"middle", Json::array()}, {"exit", {"AT"}}},
    };
    EXPECT_EQ(w.actions()[0].args, expected[0]);
    EXPECT_EQ(w.actions()[1].args, expected[1]);
    EXPECT_EQ(w.actions()[2].name, "route.preview");
    EXPECT_EQ(w.actions()[3].args, expected[2]);
}

TEST(UiPageCommands, BridgesAdministratorAndUpdates) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    auto names = [&] {
        std::vector<std::string> out;
        for (auto& a : w.actions()) out.push_back(a.name);
        w.actions().clear();
        return out;
    };
    using Names = std::vector<std::string>;

    // Bridges: no question while Tor is stopped; while it runs Cancel sends nothing.
    w.ui().setState({{"bridges", {{"enabled", false}, {"type", "webtunnel"}}}});
    ui.setPage(4);
    EXPECT_EQ(ui.comboSelection(ids::kTransportCombo), 1);
    clickWithoutQuestion(w, 403);
    ASSERT_EQ(w.actions().size(), 1u);
    EXPECT_EQ(w.actions()[0].args, Json({{"enabled", false}, {"type", "webtunnel"}, {"lines", ""}}));
    w.actions().clear();
    w.ui().setState({{"running", true}});
    w.click(400);
    w.click(412);
    EXPECT_TRUE(ui.bridgeDirty);
    clickAnswering(w, 403, {dialogKey(VK_ESCAPE)});
    EXPECT_TRUE(w.actions().empty());
    clickAnswering(w, 403, {dialogKey(VK_RETURN)});
    ASSERT_EQ(w.actions().size(), 1u);
    EXPECT_EQ(w.actions()[0].args, Json({{"enabled", true}, {"type", "snowflake"}, {"lines", ""}}));
    w.actions().clear();

    // Run as administrator: a declined question turns the switch back; elevated, no question even while busy.
    const Json notElevated = {{"admin", {{"available", true}, {"elevated", false}, {"registered", false}}}};
    w.ui().setState(notElevated);
    ui.setPage(5);
    clickAnswering(w, 506, {dialogKey(VK_ESCAPE)});
    EXPECT_FALSE(ui.isChecked(506));
    EXPECT_TRUE(names().empty());
    clickAnswering(w, 506, {dialogKey(VK_RETURN)});
    EXPECT_EQ(names(), Names{"admin.enable"});
    w.ui().setState({{"busy", true}, {"admin", {{"available", true}, {"elevated", true}, {"registered", false}}}});
    clickWithoutQuestion(w, 506);
    EXPECT_EQ(names(), Names{"admin.enable"});
    w.ui().setState({{"admin", {{"available", true}, {"elevated", true}, {"registered", true}}}});
    EXPECT_TRUE(ui.isChecked(506));
    clickWithoutQuestion(w, 506);
    EXPECT_EQ(names(), Names{"admin.disable"});

    // The About page's update button.
    ui.setPage(6);
    struct ButtonCase {
        const char* name;
        Json snapshot;
        Names sent;
    };
    const ButtonCase buttons[] = {
        {"checks off", {{"settings", {{"updateCheck", false}}}}, {}},
        {"idle", Json::object(), {"update.check"}},
        {"checking", {{"update", {{"state", "checking"}}}}, {}},
        {"available, installed, elevated",
         {{"update", {{"state", "available"}, {"latest", "2.2.0"}, {"installedCopy", true}, {"elevated", true}}}},
         {"update.install"}},
        {"available, installed, not elevated",
         {{"update", {{"state", "available"}, {"latest", "2.2.0"}, {"installedCopy", true}}}}, {}},
    };
    for (const ButtonCase& c : buttons) {
        SCOPED_TRACE(c.name);
        w.ui().setState(c.snapshot);
        clickWithoutQuestion(w, ids::kUpdateButton);
        if (std::string(c.name) == "idle") {
            EXPECT_EQ(w.actions().at(0).args, Json({{"offer", false}}));
        }
        EXPECT_EQ(names(), c.sent);
    }
    // The panel follows the last of them: a primary "Update now" that waits for administrator rights.
    const Control* button = ui.findControl(ids::kUpdateButton);
    EXPECT_EQ(ui.controlText(ids::kUpdateButton), L"Update now");
    EXPECT_EQ(button->look(), ButtonVariant::Primary);
    EXPECT_EQ(button->icon, 58);
    EXPECT_FALSE(IsWindowEnabled(button->hwnd));

    // A copy that is not installed: "Download setup" opens the setup page under the download base.
    std::vector<std::wstring> opened;
    OpenOutcome outcome = OpenOutcome::Opened;
    ui.openTarget = [&](const std::wstring& url) {
        opened.push_back(url);
        return outcome;
    };
    const std::string setup = std::string(kDownloadBase) + "Ombrix-2.2.0-setup.exe";
    const Json notInstalled = {{"update", {{"state", "available"}, {"latest", "2.2.0"}, {"setupUrl", setup}}}};
    w.ui().setState(notInstalled);
    EXPECT_EQ(ui.controlText(ids::kUpdateButton), L"Download setup");
    EXPECT_TRUE(IsWindowEnabled(button->hwnd));
    clickWithoutQuestion(w, ids::kUpdateButton);
    EXPECT_EQ(opened, std::vector<std::wstring>{fromUtf8(setup)});
    EXPECT_TRUE(names().empty());
    // Elsewhere than under the download base nothing opens and nothing is said.
    opened.clear();
    w.ui().setState({{"update", {{"state", "available"}, {"setupUrl", std::string(kUpdateServerUrl) + ".example/x.exe"}}}});
    clickWithoutQuestion(w, ids::kUpdateButton);
    EXPECT_TRUE(opened.empty());
    // An elevated Ombrix that cannot open it without its rights gives the address instead.
    outcome = OpenOutcome::Refused;
    w.ui().setState(notInstalled);
    wchar_t noticeTitle[64]{};
    clickAnswering(w, ids::kUpdateButton, {[&](HWND dialog) {
                       ASSERT_NE(dialog, nullptr);
                       GetWindowTextW(dialog, noticeTitle, 64);
                       test::copyClientArea(dialog).saveBmp(test::picturesDir() / ("setup-refused-" + backEnd() + ".bmp"));
                   }, dialogKey(VK_RETURN)});
    EXPECT_STREQ(noticeTitle, L"Ombrix");
    EXPECT_EQ(opened.size(), 1u);
    ui.openTarget = nullptr;
    EXPECT_EQ(ui.controlText(ids::kUpdateBadge), L"Update to v2.2.0");
    w.ui().setState({{"update", {{"state", "downloading"}, {"latest", "2.2.0"}, {"percent", 250}}}});
    EXPECT_EQ(ui.controlText(ids::kUpdateButton), L"Downloading\u2026");
    EXPECT_EQ(button->look(), ButtonVariant::Secondary);
    EXPECT_EQ(ui.controlText(ids::kUpdateBadge), L"Downloading v2.2.0  100%");
    EXPECT_FALSE(IsWindowEnabled(ui.controlHwnd(ids::kUpdateBadge)));
    // The badge grew with its text: it is placed again, still ending 24 DIP from the right edge.
    RECT badge{};
    GetWindowRect(ui.controlHwnd(ids::kUpdateBadge), &badge);
    MapWindowPoints(nullptr, w.window(), reinterpret_cast<POINT*>(&badge), 2);
    EXPECT_GT(badge.right - badge.left, ui.scale(150));
    EXPECT_EQ(badge.right, 1100 - ui.scale(24));

    // The status-bar badge: a check with the offer when idle, else the offer dialog.
    w.ui().setState(Json::object());
    clickWithoutQuestion(w, ids::kUpdateBadge);
    ASSERT_EQ(w.actions().size(), 1u);
    EXPECT_EQ(w.actions()[0].args, Json({{"offer", true}}));
    w.actions().clear();
    const Json available = {{"update", {{"state", "available"}, {"latest", "2.2.0"}}}};
    w.ui().setState(available);
    wchar_t title[64]{};
    auto picture = [&](HWND dialog) {
        ASSERT_NE(dialog, nullptr);
        GetWindowTextW(dialog, title, 64);
        test::copyClientArea(dialog).saveBmp(test::picturesDir() / ("update-offer-" + backEnd() + ".bmp"));
    };
    clickAnswering(w, ids::kUpdateBadge, {picture, dialogClickSwitch(), dialogWait(), dialogKey(VK_RETURN)});
    EXPECT_STREQ(title, L"Update available");
    EXPECT_EQ(names(), Names{"update.install"});  // whatever the switch says
    clickAnswering(w, ids::kUpdateBadge, {dialogClickSwitch(), dialogWait(), dialogKey(VK_TAB), dialogKey(VK_RETURN)});
    ASSERT_EQ(w.actions().size(), 1u);
    EXPECT_EQ(w.actions()[0].args, Json({{"version", "2.2.0"}}));
    EXPECT_EQ(names(), Names{"update.skip"});
    clickAnswering(w, ids::kUpdateBadge, {dialogKey(VK_ESCAPE)});
    EXPECT_TRUE(names().empty());
    // The facade's offer, as the App's finished check calls it, while an operation runs.
    w.ui().setState({{"busy", true}});
    {
        DialogScript script({dialogWait(), dialogClickSwitch(), dialogWait(), dialogKey(VK_ESCAPE)});
        w.ui().offerUpdate("2.3.0");
    }
    ASSERT_EQ(w.actions().size(), 1u);
    EXPECT_EQ(w.actions()[0].args, Json({{"version", "2.3.0"}}));
    EXPECT_EQ(names(), Names{"update.skip"});
    // With checks off the badge does nothing.
    w.ui().setState({{"settings", {{"updateCheck", false}}}, {"update", available["update"]}});
    clickWithoutQuestion(w, ids::kUpdateBadge);
    EXPECT_TRUE(names().empty());
}

// Sets Windows' app mode for the user (the test prefix's registry) and puts the old value back.
class AppsUseLightTheme {
public:
    AppsUseLightTheme() {
        DWORD value = 0, size = sizeof value;
        had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
               ERROR_SUCCESS;
        old_ = value;
    }
    ~AppsUseLightTheme() {
        if (had_) {
            set(old_ != 0);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme");
        }
    }
    AppsUseLightTheme(const AppsUseLightTheme&) = delete;
    AppsUseLightTheme& operator=(const AppsUseLightTheme&) = delete;
    static void set(bool light) {
        const DWORD value = light ? 1 : 0;
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
    }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    bool had_ = false;
    DWORD old_ = 0;
};

// Every change sent carries the settings generation it was made on. When the user's saved settings
// replace the defaults shown for an unreadable settings.json, each draft made on the defaults goes,
// the user is told once, and the pages show the saved settings, on which a change is sent as made on them.
TEST(UiPageCommands, DraftsMadeOnShownDefaultsGoWhenTheSavedSettingsCome) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Json defaults = {{"socksPort", 9050}, {"controlPort", 9051}, {"torPath", "C:\\Tor\\tor.exe"}};
    w.ui().setState({{"settingsGeneration", 1}, {"settingsUnread", true}, {"settings", defaults}});
    ui.setPage(5);
    EXPECT_EQ(ui.controlText(ui.labelId("settingsState")),
              L"Defaults shown, not your saved settings \u2014 they cannot be read yet");
    w.type(453, L"33160");
    ui.setPage(4);
    w.type(402, L"obfs4 192.0.2.1:443 FP");
    w.click(400);
    ui.setPage(5);
    ASSERT_TRUE(ui.settingsDirty);
    ASSERT_TRUE(ui.bridgeDirty);
    // Pictures in both themes, with a refused change in the status line.
    w.ui().actionResult("bridges.apply", {{"_error", "Changes cannot be saved until your saved settings can be read."}});
    savePicturesInBothThemes(w, "settings-defaults-shown");

    // The saved settings come: told once, in a notice; the drafts go and the pages show them.
    const Json saved = {{"socksPort", 33150}, {"controlPort", 33151}, {"torPath", "C:\\Tor\\tor.exe"}};
    const Json loaded = {{"settingsGeneration", 2}, {"settingsUnread", false}, {"settings", saved},
                         {"bridges", {{"enabled", true}, {"type", "obfs4"}, {"lines", "obfs4 192.0.2.9:80 X"}}}};
    {
        DialogScript script({dialogWait(), dialogKey(VK_ESCAPE)});
        w.ui().setState(loaded);
        EXPECT_TRUE(script.finished()) << "the dropped drafts were not told";
    }
    EXPECT_FALSE(ui.settingsDirty);
    EXPECT_FALSE(ui.bridgeDirty);
    EXPECT_EQ(ui.controlText(453), L"33150");
    EXPECT_EQ(ui.controlText(454), L"33151");
    EXPECT_EQ(ui.controlText(402), L"obfs4 192.0.2.9:80 X");
    EXPECT_TRUE(ui.isChecked(400));
    EXPECT_EQ(ui.controlText(ui.labelId("settingsState")), L"Settings are saved for this Windows user");
    // The same generation again asks nothing.
    {
        bool opened = false;
        DialogScript guard({dialogUnexpected(opened)});
        w.ui().setState(loaded);
        EXPECT_FALSE(opened);
    }

    // A change on the saved settings carries their generation; actions that store nothing carry none.
    w.actions().clear();
    w.type(453, L"33170");
    clickWithoutQuestion(w, 460);
    ASSERT_FALSE(w.actions().empty());
    EXPECT_EQ(w.actions().back().name, "settings.save");
    EXPECT_EQ(w.actions().back().args["settingsGeneration"], 2);
    EXPECT_EQ(w.actions().back().args["settings"]["socksPort"], 33170);
    w.ui().actionResult("settings.save", Json::object());
    clickWithoutQuestion(w, 100);
    EXPECT_EQ(w.actions().back().name, "tor.start");
    EXPECT_FALSE(w.actions().back().args.contains("settingsGeneration"));
    clickWithoutQuestion(w, 457);
    EXPECT_EQ(w.actions().back().name, "settings.save");
    EXPECT_EQ(w.actions().back().args["settingsGeneration"], 2);

    // A change whose confirmation was open when the settings changed carries what it was made on.
    w.ui().setState({{"settingsGeneration", 2}, {"running", true}, {"settings", saved}});
    w.actions().clear();
    {
        DialogScript script({dialogWait(),
                             [&](HWND) { w.ui().setState({{"settingsGeneration", 3}, {"running", true}, {"settings", saved}}); },
                             dialogKey(VK_RETURN)});
        w.click(403);
        EXPECT_TRUE(script.finished());
    }
    ASSERT_FALSE(w.actions().empty());
    EXPECT_EQ(w.actions().back().name, "bridges.apply");
    EXPECT_EQ(w.actions().back().args["settingsGeneration"], 2);

    // The same when the new settings come with a question of their own (the route cannot be built),
    // answered before the confirmation underneath.
    w.ui().setState({{"settingsGeneration", 3}, {"running", true}, {"settings", saved}});
    w.actions().clear();
    {
        const Json blocked = {{"settingsGeneration", 4},
                              {"running", true},
                              {"settings", saved},
                              {"lastError", "The applied route cannot be built"}};
        bool asked = false;
        DialogScript script({dialogWait(),
                             [&](HWND) {
                                 DialogScript question({dialogWait(), [&](HWND) { asked = true; }, dialogKey(VK_RETURN)});
                                 w.ui().setState(blocked);
                             },
                             dialogKey(VK_RETURN)});
        w.click(403);
        EXPECT_TRUE(script.finished());
        EXPECT_TRUE(asked) << "the route-blocked question was not asked";
    }
    ASSERT_FALSE(w.actions().empty());
    EXPECT_EQ(w.actions().back().name, "bridges.apply");
    EXPECT_EQ(w.actions().back().args["settingsGeneration"], 3);
}

// The pages say what the settings shown are: defaults for saved settings that cannot be read yet
// (Settings, Bridges, Route), defaults in force once the user's file was removed or could not be
// loaded; and a change refused because they were unread gives way once they are read.
TEST(UiPageCommands, PagesSayWhetherTheSettingsShownAreTheUsers) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    const Json defaults = {{"socksPort", 9050}, {"controlPort", 9051}, {"torPath", "C:\\Tor\\tor.exe"}};
    const Json unread = {{"settingsGeneration", 1}, {"settingsUnread", true}, {"settings", defaults}};
    w.ui().setState(unread);
    const std::wstring refused = L"Changes cannot be saved until your saved settings can be read: C:\\data\\settings.json "
                                 L"is held open by another program; close the program that holds it open, then try again.";
    w.ui().actionResult("bridges.apply", {{"_error", toUtf8(refused)}});
    EXPECT_EQ(ui.controlText(ui.labelId("bridgeHint")),
              L"Defaults shown, not your saved bridges \u2014 they cannot be read yet, and Apply waits until they are.");
    EXPECT_EQ(ui.controlText(ui.labelId("activeRoute")).rfind(L"Default shown, saved route unread: ", 0), 0u)
        << ui.controlText(ui.labelId("activeRoute"));
    ui.setPage(4);
    savePicturesInBothThemes(w, "bridges-defaults-shown");
    ui.setPage(1);
    savePicturesInBothThemes(w, "route-defaults-shown");
    EXPECT_EQ(ui.feedback, refused);
    EXPECT_TRUE(ui.feedbackFailed);

    // Read: the refusal gives way to what holds now, and the pages show the saved settings as theirs.
    const Json saved = {{"socksPort", 33150}, {"controlPort", 33151}, {"torPath", "C:\\Tor\\tor.exe"}};
    w.ui().setState({{"settingsGeneration", 2}, {"settingsUnread", false}, {"settings", saved}});
    EXPECT_EQ(ui.feedback, L"Your saved settings were read and are shown now; the change refused before was not kept.");
    EXPECT_FALSE(ui.feedbackFailed);
    EXPECT_EQ(ui.controlText(ui.labelId("bridgeHint")).rfind(L"One bridge per line", 0), 0u);
    EXPECT_EQ(ui.controlText(ui.labelId("activeRoute")).rfind(L"Active: ", 0), 0u);
    ui.setPage(5);
    savePicturesInBothThemes(w, "settings-refusal-after-read");

    // The user's file removed or broken: the defaults are in force, and the Settings page says so.
    w.ui().setState({{"settingsGeneration", 2}, {"settingsDefaults", true}, {"settings", defaults}});
    EXPECT_EQ(ui.controlText(ui.labelId("settingsState")),
              L"Defaults in force \u2014 your saved settings were removed or could not be loaded");
    savePicturesInBothThemes(w, "settings-defaults-in-force");
}

TEST(UiPageCommands, ColourModeAndCheckInterval) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    AppsUseLightTheme mode;
    auto colourChange = [&] {
        SendMessageW(w.window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    };
    auto themeSends = [&] {
        std::vector<std::string> themes;
        for (auto& a : w.actions())
            if (a.name == "window.theme") themes.push_back(a.args["theme"]);
        w.actions().clear();
        return themes;
    };
    using Themes = std::vector<std::string>;

    // The theme setting itself: one "window.theme" per change.
    w.ui().setState({{"settings", {{"theme", "light"}}}});
    EXPECT_FALSE(ui.dark);
    w.ui().setState({{"settings", {{"theme", "light"}}}});
    EXPECT_EQ(themeSends(), Themes{"light"});
    // Windows' colour mode is followed only under "system".
    AppsUseLightTheme::set(false);
    w.ui().setState({{"settings", {{"theme", "dark"}}}});
    EXPECT_EQ(themeSends(), Themes{"dark"});
    AppsUseLightTheme::set(true);
    colourChange();
    EXPECT_TRUE(ui.dark);
    EXPECT_TRUE(themeSends().empty());
    w.ui().setState({{"settings", {{"theme", "system"}}}});
    EXPECT_FALSE(ui.dark);
    EXPECT_EQ(themeSends(), Themes{"light"});
    AppsUseLightTheme::set(false);
    colourChange();
    EXPECT_TRUE(ui.dark);
    EXPECT_EQ(ui.palette.windowBg, makePalette(true).windowBg);
    colourChange();
    SendMessageW(w.window(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
    EXPECT_EQ(themeSends(), Themes{"dark"});

    // A check interval of 45 s is not in the list: an item is added, selected, shown as a chip and saved.
    HWND intervals = ui.controlHwnd(ids::kIntervalCombo);
    const int items = static_cast<int>(SendMessageW(intervals, CB_GETCOUNT, 0, 0));
    // A draft made on the settings shown, as the view state of the run before says.
    w.ui().restoreViewState({{"uiVersion", 3},
                             {"tab", 5},
                             {"settingsDirty", true},
                             {"settingsDraft", {{"checkInterval", 45}}},
                             {"draftBasis", settingsBasis(ui.state)}});
    ASSERT_EQ(SendMessageW(intervals, CB_GETCOUNT, 0, 0), items + 1);
    const int selected = ui.comboSelection(ids::kIntervalCombo);
    EXPECT_EQ(SendMessageW(intervals, CB_GETITEMDATA, selected, 0), 45);
    EXPECT_TRUE(IsWindowVisible(ui.controlHwnd(ids::kIntervalChipFirst + items)));
    EXPECT_EQ(ui.controlText(ids::kIntervalChipFirst + items), L"45 s");
    Picture picture = w.capture();
    picture.saveBmp(test::picturesDir() / ("settings-interval-45-" + backEnd() + ".bmp"));
    w.click(460);
    ASSERT_FALSE(w.actions().empty());
    EXPECT_EQ(w.actions().back().args["settings"]["autoCheckSeconds"], 45);
    // The same interval from a snapshot adds nothing more; a negative stored one selects Off.
    w.ui().actionResult("settings.save", Json::object());
    EXPECT_FALSE(ui.settingsDirty);
    w.ui().setState({{"settings", {{"autoCheckSeconds", 45}}}});
    EXPECT_EQ(SendMessageW(intervals, CB_GETCOUNT, 0, 0), items + 1);
    w.ui().restoreViewState({{"uiVersion", 3},
                             {"settingsDirty", true},
                             {"settingsDraft", {{"checkInterval", -5}}},
                             {"draftBasis", settingsBasis(ui.state)}});
    EXPECT_EQ(SendMessageW(intervals, CB_GETITEMDATA, ui.comboSelection(ids::kIntervalCombo), 0), 0);
}

}  // namespace
}  // namespace ombrix
