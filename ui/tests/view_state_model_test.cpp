// The saved view state: round trip, migration from older versions and clamps, as tables.
#include "ui/view_state_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ombrix {
namespace {

TEST(ViewStateModel, RoundTripKeepsEveryValue) {
    ViewStateValues v;
    v.page = 4;
    v.routeMode = 2;
    v.routeDirty = v.bridgeDirty = v.settingsDirty = true;
    v.lifetime = std::pair{3.5 * 1048576, 7.0 * 1048576 + 1};
    for (size_t i = 0; i < v.fields.size(); ++i) v.fields[i] = "field \xd0\xb6 " + std::to_string(i);
    v.preset = 7;
    v.hops = 5;
    v.performance = 10;
    v.safety = 90;
    v.savedKind = 1;
    v.logFilter = 2;
    v.followLog = false;
    v.bridgeEnabled = true;
    v.bridgeType = 3;
    v.theme = 1;
    v.checkInterval = 45;
    const Json stored = writeViewState(v);
    EXPECT_EQ(stored["uiVersion"], 3);
    EXPECT_EQ(stored["lifetime"]["read"].get<double>(), 3145728.0);
    EXPECT_EQ(stored["lifetime"]["written"].get<double>(), 7340032.0);
    EXPECT_EQ(stored["fields"]["454"], "field \xd0\xb6 9");
    // The stored text survives a trip through the file format.
    const ViewStateValues back = readViewState(Json::parse(stored.dump()));
    EXPECT_EQ(back.page, 4);
    EXPECT_EQ(back.routeMode, 2);
    EXPECT_TRUE(back.routeDirty && back.bridgeDirty && back.settingsDirty);
    ASSERT_TRUE(back.lifetime.has_value());
    EXPECT_EQ(back.lifetime->first, 3145728.0);
    for (size_t i = 0; i < v.fields.size(); ++i) EXPECT_EQ(back.fields[i], v.fields[i]);
    EXPECT_EQ(back.preset, 7);
    EXPECT_EQ(back.hops, 5);
    EXPECT_EQ(back.performance, 10);
    EXPECT_EQ(back.safety, 90);
    EXPECT_EQ(back.savedKind, 1);
    EXPECT_EQ(back.logFilter, 2);
    EXPECT_FALSE(back.followLog);
    EXPECT_TRUE(back.bridgeEnabled);
    EXPECT_EQ(back.bridgeType, 3);
    EXPECT_EQ(back.theme, 1);
    EXPECT_EQ(back.checkInterval, 45);
}

TEST(ViewStateModel, MigrationAndClamps) {
    struct Case {
        const char* name;
        Json stored;
        int page, theme, checkInterval, preset, performance, hops;
    };
    const Case cases[] = {
        {"defaults", Json::object(), 1, 2, 30, 0, 55, 1},  // no version: an old file, page moves by one
        {"version 2, tab 2", {{"uiVersion", 2}, {"tab", 2}}, 3, 2, 30, 0, 55, 1},
        {"version 2, tab 6", {{"uiVersion", 2}, {"tab", 6}}, 6, 2, 30, 0, 55, 1},
        {"version 3, tab 2", {{"uiVersion", 3}, {"tab", 2}}, 2, 0, 30, 0, 55, 1},
        {"version 2 theme 0 is dark", {{"uiVersion", 2}, {"settingsDraft", {{"theme", 0}}}}, 1, 2, 30, 0, 55, 1},
        {"version 2 theme 1 is light", {{"uiVersion", 2}, {"settingsDraft", {{"theme", 1}}}}, 1, 1, 30, 0, 55, 1},
        {"version 3 theme 0 is system", {{"uiVersion", 3}, {"settingsDraft", {{"theme", 0}}}}, 0, 0, 30, 0, 55, 1},
        {"clamped high",
         {{"uiVersion", 3}, {"tab", 99}, {"preset", 12}, {"performance", 1e9}, {"hops", 6},
          {"settingsDraft", {{"theme", 9}, {"checkInterval", 100000}}}},
         6, 2, 86400, 7, 100, 5},
        {"clamped low",
         {{"uiVersion", 3}, {"tab", -4}, {"preset", -1}, {"performance", -5}, {"hops", -3},
          {"settingsDraft", {{"theme", -2}, {"checkInterval", -5}}}},
         0, 0, 0, 0, 0, 0},
        {"huge tab without version", {{"tab", 2147483647}}, 6, 2, 30, 0, 55, 1},
        {"wrong types",
         {{"uiVersion", "3"}, {"tab", "2"}, {"preset", true}, {"performance", nullptr}, {"hops", "x"},
          {"settingsDraft", "dark"}},
         1, 2, 30, 0, 55, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewStateValues v = readViewState(c.stored);
        EXPECT_EQ(v.page, c.page);
        EXPECT_EQ(v.theme, c.theme);
        EXPECT_EQ(v.checkInterval, c.checkInterval);
        EXPECT_EQ(v.preset, c.preset);
        EXPECT_EQ(v.performance, c.performance);
        EXPECT_EQ(v.hops, c.hops);
    }
    EXPECT_EQ(readViewState(Json::array()).page, 0);
    EXPECT_EQ(readViewState(Json("text")).routeMode, 0);
}

TEST(ViewStateModel, FieldsFollowTheirDraftFlags) {
    Json fields = Json::object();
    for (int id : kViewStateFields) fields[std::to_string(id)] = std::to_string(id * 10);
    fields["402"] = 7;  // not a string: skipped
    const ViewStateValues clean = readViewState({{"uiVersion", 3}, {"fields", fields}});
    for (size_t i = 0; i < kViewStateFields.size(); ++i) {
        const int id = kViewStateFields[i];
        EXPECT_EQ(clean.fields[i].has_value(), id == 221 || id == 300) << id;
    }
    const ViewStateValues dirty = readViewState(
        {{"uiVersion", 3}, {"fields", fields}, {"routeDirty", true}, {"bridgeDirty", true}, {"settingsDirty", true}});
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        EXPECT_EQ(dirty.fields[i].has_value(), kViewStateFields[i] != 402) << kViewStateFields[i];
}

// Drafts kept between runs are restored only onto the settings they were made on: not onto others
// (settings.json changed outside), not onto the user's when made on defaults shown for unread
// ones, and not when nothing says what they were made on. Defaults shown for unread settings say
// nothing of the settings in force: drafts are held then, neither restored nor dropped.
TEST(ViewStateModel, DraftsComeBackOnlyOntoTheSettingsTheyWereMadeOn) {
    const Json defaults = {{"settings", {{"socksPort", 9050}, {"controlPort", 9051}}}, {"settingsUnread", true}};
    const Json users = {{"settings", {{"socksPort", 27150}, {"controlPort", 27151}}}, {"settingsUnread", false}};
    Json edited = users;
    edited["settings"]["socksPort"] = 27160;
    Json sameButOtherOrder = {{"settingsUnread", false}, {"settings", {{"controlPort", 27151}, {"socksPort", 27150}}}};
    EXPECT_EQ(settingsBasis(users), settingsBasis(sameButOtherOrder));
    EXPECT_NE(settingsBasis(users), settingsBasis(edited));
    Json usersUnread = users;
    usersUnread["settingsUnread"] = true;
    EXPECT_NE(settingsBasis(users), settingsBasis(usersUnread)) << "defaults shown are never the user's";

    const struct {
        const char* name;
        std::string madeOn;  // empty: an older file that does not say
        const Json& now;
        bool restored, toldAsDefaults, held;
    } cases[] = {
        {"the same settings", settingsBasis(users), users, true, false, false},
        {"made on the user's, defaults shown", settingsBasis(users), defaults, false, false, true},
        {"made on defaults, defaults still shown", settingsBasis(defaults), defaults, false, false, true},
        {"made on defaults, the user's read now", settingsBasis(defaults), users, false, true, false},
        {"changed outside since", settingsBasis(users), edited, false, false, false},
        {"unknown", "", users, false, false, false},
        {"unknown, defaults shown", "", defaults, false, false, true},
    };
    Json fields = Json::object();
    for (int id : kViewStateFields) fields[std::to_string(id)] = std::to_string(id * 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json stored = {{"uiVersion", 3},       {"fields", fields},         {"routeDirty", true},
                             {"bridgeDirty", true},  {"settingsDirty", true},    {"draftBasis", c.madeOn}};
        const ViewStateValues v = readViewState(stored, settingsBasis(c.now));
        EXPECT_EQ(v.routeDirty && v.bridgeDirty && v.settingsDirty, c.restored);
        EXPECT_FALSE(!c.restored && (v.routeDirty || v.bridgeDirty || v.settingsDirty));
        EXPECT_EQ(v.draftsHeld, c.held);
        EXPECT_EQ(v.draftsDropped, !c.restored && !c.held);
        EXPECT_EQ(v.draftsMadeOnDefaults, c.toldAsDefaults);
        for (size_t i = 0; i < kViewStateFields.size(); ++i) {
            const int id = kViewStateFields[i];
            EXPECT_EQ(v.fields[i].has_value(), id == 221 || id == 300 || c.restored) << id;
        }
        EXPECT_EQ(writeViewState(v)["draftBasis"], c.madeOn);
    }
    // Without drafts nothing is dropped or held, whatever they were made on.
    EXPECT_FALSE(readViewState({{"uiVersion", 3}, {"draftBasis", "x"}}, settingsBasis(users)).draftsDropped);
    EXPECT_FALSE(readViewState({{"uiVersion", 3}, {"draftBasis", "x"}}, settingsBasis(defaults)).draftsHeld);
}

// While drafts are held, the view state written keeps them as stored beside the view as it is now:
// read back once the user's settings are read, they are restored.
TEST(ViewStateModel, AViewWrittenWhileDraftsAreHeldKeepsThem) {
    const Json users = {{"settings", {{"socksPort", 27150}}}, {"settingsUnread", false}};
    const Json defaults = {{"settings", {{"socksPort", 9050}}}, {"settingsUnread", true}};
    Json fields = Json::object();
    for (int id : kViewStateFields) fields[std::to_string(id)] = "stored " + std::to_string(id);
    const Json stored = {{"uiVersion", 3},
                         {"tab", 5},
                         {"fields", fields},
                         {"settingsDirty", true},
                         {"routeDirty", true},
                         {"preset", 7},
                         {"settingsDraft", {{"theme", 1}, {"checkInterval", 45}}},
                         {"draftBasis", settingsBasis(users)}};
    ASSERT_TRUE(readViewState(stored, settingsBasis(defaults)).draftsHeld);

    // The view now: another page, another route name, and the defaults' controls, no drafts.
    ViewStateValues now;
    now.page = 2;
    for (size_t i = 0; i < kViewStateFields.size(); ++i) now.fields[i] = "now " + std::to_string(kViewStateFields[i]);
    now.draftBases.fill(settingsBasis(defaults));
    const ViewStateValues back =
        readViewState(writeViewState(withDraftsOf(now, readViewState(stored))), settingsBasis(users));
    EXPECT_FALSE(back.draftsDropped);
    EXPECT_EQ(back.page, 2);
    EXPECT_TRUE(back.settingsDirty && back.routeDirty);
    EXPECT_FALSE(back.bridgeDirty);
    EXPECT_EQ(back.preset, 7);
    EXPECT_EQ(back.theme, 1);
    EXPECT_EQ(back.checkInterval, 45);
    for (size_t i = 0; i < kViewStateFields.size(); ++i) {
        const int id = kViewStateFields[i];
        SCOPED_TRACE(id);
        if (id == 402) EXPECT_FALSE(back.fields[i].has_value());  // no bridge draft
        else EXPECT_EQ(back.fields[i], (isDraftField(id) ? "stored " : "now ") + std::to_string(id));
    }
}

// A page the user changes while drafts of the run before are held (defaults shown for a held
// settings.json) keeps the newer change, made on those defaults, and its held draft is dropped;
// pages left alone keep theirs. Read back: held again while defaults are shown; once the user's
// settings are read, a page's held draft comes back and a change made on the defaults is dropped
// and told as such; on settings changed outside meanwhile, everything is dropped.
TEST(ViewStateModel, ANewerChangeOfAPageWinsOverItsHeldDraft) {
    const Json users = {{"settings", {{"socksPort", 27150}}}, {"settingsUnread", false}};
    const Json defaults = {{"settings", {{"socksPort", 9050}}}, {"settingsUnread", true}};
    const Json outside = {{"settings", {{"socksPort", 27170}}}, {"settingsUnread", false}};
    const std::string onUsers = settingsBasis(users), onDefaults = settingsBasis(defaults);
    Json storedFields = Json::object();
    for (int id : kViewStateFields) storedFields[std::to_string(id)] = "stored " + std::to_string(id);
    const Json stored = {{"uiVersion", 3},
                         {"fields", storedFields},
                         {"routeDirty", true},
                         {"bridgeDirty", true},
                         {"settingsDirty", true},
                         {"preset", 7},
                         {"bridgeType", 3},
                         {"bridgeEnabled", true},
                         {"settingsDraft", {{"theme", 1}, {"checkInterval", 45}}},
                         {"draftBasis", onUsers}};
    ASSERT_TRUE(readViewState(stored, onDefaults).draftsHeld);

    using P = DraftPage;
    const struct {
        const char* name;
        std::vector<DraftPage> changed;  // pages the user changed while the drafts were held
        const char* sharedBasis;         // "draftBasis" written: "u" the user's, "d" the defaults, "" mixed
    } cases[] = {
        {"nothing changed", {}, "u"},
        {"the Settings page", {P::Settings}, ""},
        {"the Route page", {P::Route}, ""},
        {"Bridges and Settings", {P::Bridges, P::Settings}, ""},
        {"every page", {P::Route, P::Bridges, P::Settings}, "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changed = [&](DraftPage page) {
            return std::find(c.changed.begin(), c.changed.end(), page) != c.changed.end();
        };
        // The view now: the user's newer changes on the pages changed, made on the defaults shown.
        ViewStateValues now;
        for (size_t i = 0; i < kViewStateFields.size(); ++i)
            now.fields[i] = "now " + std::to_string(kViewStateFields[i]);
        for (const DraftPage page : c.changed) now.dirty(page) = true;
        now.preset = 2;
        now.bridgeType = 1;
        now.theme = 2;
        now.checkInterval = 300;
        now.draftBases.fill(onDefaults);
        // Each change drops the held draft of its page, once.
        Json held = stored;
        for (const DraftPage page : c.changed) {
            EXPECT_TRUE(dropStoredDraft(held, page));
            EXPECT_FALSE(dropStoredDraft(held, page));
        }
        const Json written = writeViewState(withDraftsOf(now, readViewState(held)));
        // The view's own drafts win over held ones even when these were not dropped first.
        EXPECT_EQ(writeViewState(withDraftsOf(now, readViewState(stored))), written);
        EXPECT_EQ(written["draftBasis"], std::string(c.sharedBasis) == "u"   ? onUsers
                                         : std::string(c.sharedBasis) == "d" ? onDefaults
                                                                             : "");

        // As written: each page holds the newer change or its held draft, on its own basis.
        const ViewStateValues kept = readViewState(written);
        for (const DraftPage page : kDraftPages) {
            EXPECT_TRUE(kept.dirty(page));
            EXPECT_EQ(kept.basis(page), changed(page) ? onDefaults : onUsers);
        }
        for (size_t i = 0; i < kViewStateFields.size(); ++i) {
            const int id = kViewStateFields[i];
            const auto page = draftPageOf(id);
            EXPECT_EQ(kept.fields[i], (page && !changed(*page) ? "stored " : "now ") + std::to_string(id)) << id;
        }
        EXPECT_EQ(kept.preset, changed(P::Route) ? 2 : 7);
        EXPECT_EQ(kept.bridgeType, changed(P::Bridges) ? 1 : 3);
        EXPECT_EQ(kept.bridgeEnabled, !changed(P::Bridges));
        EXPECT_EQ(kept.theme, changed(P::Settings) ? 2 : 1);
        EXPECT_EQ(kept.checkInterval, changed(P::Settings) ? 300 : 45);

        // The next run shows defaults again: everything is held once more.
        const ViewStateValues heldAgain = readViewState(written, onDefaults);
        EXPECT_TRUE(heldAgain.draftsHeld);
        EXPECT_FALSE(heldAgain.draftsDropped);
        for (const DraftPage page : kDraftPages) EXPECT_FALSE(heldAgain.dirty(page));

        // The user's settings read: held drafts come back, changes made on the defaults go, told.
        const ViewStateValues read = readViewState(written, onUsers);
        EXPECT_FALSE(read.draftsHeld);
        EXPECT_EQ(read.draftsDropped, !c.changed.empty());
        EXPECT_EQ(read.draftsMadeOnDefaults, !c.changed.empty());
        for (const DraftPage page : kDraftPages) EXPECT_EQ(read.dirty(page), !changed(page));
        for (size_t i = 0; i < kViewStateFields.size(); ++i) {
            const int id = kViewStateFields[i];
            const auto page = draftPageOf(id);
            if (!page) EXPECT_EQ(read.fields[i], "now " + std::to_string(id)) << id;
            else if (changed(*page)) EXPECT_FALSE(read.fields[i].has_value()) << id;
            else EXPECT_EQ(read.fields[i], "stored " + std::to_string(id)) << id;
        }

        // Settings changed outside meanwhile: every draft goes; told as made on the defaults only
        // when all were.
        const ViewStateValues other = readViewState(written, settingsBasis(outside));
        EXPECT_TRUE(other.draftsDropped);
        EXPECT_EQ(other.draftsMadeOnDefaults, c.changed.size() == kDraftPages.size());
        for (const DraftPage page : kDraftPages) EXPECT_FALSE(other.dirty(page));
    }
    // Nothing to drop where nothing is held.
    Json clean = {{"routeDirty", false}};
    EXPECT_FALSE(dropStoredDraft(clean, DraftPage::Route));
    Json none;
    EXPECT_FALSE(dropStoredDraft(none, DraftPage::Settings));
    EXPECT_TRUE(none.is_null());
}

// Each page is read with its own basis, or with the one of all drafts where it has none (a file
// written before pages had their own).
TEST(ViewStateModel, APageWithoutABasisOfItsOwnHasTheSharedOne) {
    const Json users = {{"settings", {{"socksPort", 27150}}}, {"settingsUnread", false}};
    const std::string onUsers = settingsBasis(users);
    const struct {
        const char* name;
        Json bases;
        bool route, bridges, settings;  // restored onto the user's settings
    } cases[] = {
        {"none of their own", Json(), true, true, true},
        {"not an object", Json("x"), true, true, true},
        {"the Settings page's own", {{"settings", "d0"}}, true, true, false},
        {"a mistyped one", {{"route", 5}, {"bridges", "s1"}}, true, false, true},
        {"all of their own", {{"route", onUsers}, {"bridges", onUsers}, {"settings", onUsers}}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json stored = {{"uiVersion", 3}, {"routeDirty", true}, {"bridgeDirty", true}, {"settingsDirty", true},
                       {"draftBasis", onUsers}};
        if (!c.bases.is_null()) stored["draftBases"] = c.bases;
        const ViewStateValues v = readViewState(stored, onUsers);
        EXPECT_EQ(v.routeDirty, c.route);
        EXPECT_EQ(v.bridgeDirty, c.bridges);
        EXPECT_EQ(v.settingsDirty, c.settings);
        EXPECT_EQ(v.draftsDropped, !(c.route && c.bridges && c.settings));
    }
}

TEST(ViewStateModel, LifetimeOnlyWhenStoredAndNeverNegative) {
    EXPECT_FALSE(readViewState({{"uiVersion", 3}}).lifetime.has_value());
    const ViewStateValues v = readViewState({{"lifetime", {{"read", 5242880.0}, {"written", -3}}}});
    ASSERT_TRUE(v.lifetime.has_value());
    EXPECT_EQ(v.lifetime->first, 5242880.0);
    EXPECT_EQ(v.lifetime->second, 0.0);
    const ViewStateValues junk = readViewState({{"lifetime", "lots"}});
    ASSERT_TRUE(junk.lifetime.has_value());
    EXPECT_EQ(junk.lifetime->first, 0.0);
}

}  // namespace
}  // namespace ombrix
