// The list models and the control rules, as tables.
#include "ui/control_rules.h"
#include "ui/list_models.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// The three hops cover the three label forms: country with name, a bare fingerprint, and a
// lower-case country code. The path test and the filter table below both read this circuit.
const Json kCircuit = {{"id", "17"},
                       {"status", "BUILT"},
                       {"purpose", "GENERAL"},
                       {"path",
                        {{{"country", "DE"}, {"name", "Alpha"}, {"fingerprint", "AAAA"}},
                         {{"fingerprint", "0123456789ABCDEF"}},
                         {{"country", "nl"}, {"name", "Gamma"}}}}};

TEST(ListModels, CircuitPathAndSearch) {
    // A hop without a name falls back to the first 8 of its 16 fingerprint characters, and the
    // country code keeps the case it came in.
    EXPECT_EQ(circuitPathText(kCircuit), L"DE Alpha \u2192 01234567 \u2192 nl Gamma");
    EXPECT_EQ(circuitPathText(Json::object()), L"");
    // A fingerprint shorter than 8 characters is used whole. A hop that is not an object gives an
    // empty label but still gets its arrow, so the number of hops stays visible.
    EXPECT_EQ(circuitPathText({{"path", {{{"fingerprint", "AB"}}, 5}}}), L"AB \u2192 ");
    struct Case {
        Json circuit;
        // 0 shows everything, 1 only status BUILT, 2 only circuits that are not built yet.
        int filter;
        const wchar_t* needle;
        bool shown;
    };
    const Json building = {{"id", "18"}, {"status", "EXTENDED"}};
    // Status is compared exactly, so lower-case "built" fails filter 1. The search sees country
    // names as well as codes: "germany" finds DE and "netherlands" finds nl. "17 built" matches
    // across id and status, so both stand in one lower-cased text with a space between. A value
    // that is not an object passes only while nothing is filtered.
    const Case cases[] = {
        {kCircuit, 0, L"", true},         {kCircuit, 1, L"", true},          {kCircuit, 2, L"", false},
        {building, 2, L"", true},         {building, 1, L"", false},         {{{"status", "built"}}, 1, L"", false},
        {kCircuit, 0, L"germany", true},  {kCircuit, 0, L"netherlands", true}, {kCircuit, 0, L"alp", true},
        {kCircuit, 0, L"0123", true},     {kCircuit, 0, L"france", false},   {kCircuit, 0, L"17 built", true},
        {Json("garbage"), 0, L"", true},  {Json("garbage"), 1, L"", false},
    };
    // The needle is lowered here, before the call, just as the search text is matched in lower
    // case.
    for (const Case& c : cases) EXPECT_EQ(circuitShown(c.circuit, c.filter, lowerCase(c.needle)), c.shown) << c.circuit.dump();
}

TEST(ListModels, LogRowsFilterAndCopyText) {
    // The last two entries are malformed on purpose: one has no level and one is not an object at
    // all.
    const Json logs = {{{"time", "10:00"}, {"level", "info"}, {"message", "a"}},
                       {{"time", "10:01"}, {"level", "warn"}, {"message", "b"}},
                       {{"time", "10:02"}, {"level", "warning"}, {"message", "c"}},
                       {{"time", "10:03"}, {"level", "error"}, {"message", "d"}},
                       {{"message", "no level"}},
                       7};
    // Malformed entries still get a row, so the number 7 counts as the sixth.
    EXPECT_EQ(logRowsOf(logs, 0).size(), 6u);
    // Filter 1 takes warnings and errors, with "warn" and "warning" treated alike: 10:01, 10:02
    // and 10:03. Filter 2 leaves only the error.
    EXPECT_EQ(logRowsOf(logs, 1).size(), 3u);
    EXPECT_EQ(logRowsOf(logs, 2).size(), 1u);
    EXPECT_EQ(logRowsOf(Json("x"), 0).size(), 0u);
    const auto rows = logRowsOf(logs, 1);
    EXPECT_EQ(logText(rows), L"10:01 [warn] b\r\n10:02 [warning] c\r\n10:03 [error] d\r\n");
    // The predicate gets the index in the filtered rows, not in the log. Index 1 is therefore the
    // 10:02 row, although that entry is at index 2 in the log.
    EXPECT_EQ(logText(rows, [](size_t i) { return i != 1; }), L"10:01 [warn] b\r\n10:03 [error] d\r\n");
    EXPECT_EQ(logText({}), L"");
    // A missing level reads as info, which is why this row drops out under filter 1.
    EXPECT_EQ(logRowsOf(logs, 0)[4].level, L"info");
}

TEST(ListModels, Signatures) {
    Json logs = Json::array();
    for (int i = 0; i < 400; ++i) logs.push_back({{"id", i}, {"message", "m"}});
    const std::string sig = logListSignature(logs, 0);
    // The filter is part of the signature, since the same log shows other rows under another
    // filter.
    EXPECT_NE(logListSignature(logs, 1), sig);
    // This is a full log that rolls over: the count stays 400 while the end ids go from 0 and 399
    // to 1 and 400. A signature of the count alone would miss it.
    Json shifted = logs;
    shifted.erase(shifted.begin());
    shifted.push_back({{"id", 400}, {"message", "m"}});
    EXPECT_NE(logListSignature(shifted, 0), sig);
    Json middle = logs;
    middle[200]["message"] = "changed";  // only the count and the two ends are compared
    EXPECT_EQ(logListSignature(middle, 0), sig);
    // A missing list and an empty one look the same on screen, so they must sign the same.
    EXPECT_EQ(logListSignature(Json::array(), 0), logListSignature(Json(), 0));
    EXPECT_NE(savedRouteListSignature(Json::array(), 0), savedRouteListSignature(Json::array(), 1));
    EXPECT_NE(circuitListSignature(Json::array(), L"a", 0), circuitListSignature(Json::array(), L"", 0));
    // These bytes are not valid UTF-8, on which the library's plain dump() throws by default.
    EXPECT_NO_THROW(compactJson(Json(std::string("\xff\xfe"))));
}

TEST(ListModels, LeadingElementsCutLongListsOnly) {
    // A list at or under the limit comes back whole, and 3 elements with limit 2 lose the last.
    // Anything but an array gives an empty array, even an object whose one member would fit the
    // limit.
    const struct {
        Json value;
        size_t limit;
        Json expected;
    } cases[] = {
        {Json::array({1, 2, 3}), 5, Json::array({1, 2, 3})},
        {Json::array({1, 2, 3}), 3, Json::array({1, 2, 3})},
        {Json::array({1, 2, 3}), 2, Json::array({1, 2})},
        {Json::array({1, 2, 3}), 0, Json::array()},
        {Json::object({{"a", 1}}), 5, Json::array()},
        {Json("text"), 5, Json::array()},
        {Json(), 5, Json::array()},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh spare, so nothing left by an earlier case can reach its result.
        Json spare;
        EXPECT_EQ(leadingElements(c.value, c.limit, spare), c.expected) << c.value.dump();
    }
}

TEST(ControlRules, EnabledRules) {
    struct Case {
        int id;
        Json snapshot;
        EnableContext context;
        // No value means that the rules do not decide for this id, which is different from
        // disabled.
        std::optional<bool> enabled;
    };
    // Everything else is ready here, so a control that is off under this snapshot is off because
    // of busy or a missing controlReady.
    const Json busy = {{"busy", true}, {"running", true}, {"ready", true}, {"connected", true}};
    const Json ready = {{"running", true}, {"ready", true}, {"connected", true}, {"controlReady", true}};
    EnableContext selected;
    selected.circuitSelected = selected.savedRouteSelected = true;
    // Rows 7 and 2 stand for the two kinds of profile row: with 7 control 208 works without Tor,
    // with 2 it needs a ready Tor.
    EnableContext manual;
    manual.profileRow = 7;
    EnableContext fastest;
    fastest.profileRow = 2;
    EnableContext beforeFirstSnapshot;
    beforeFirstSnapshot.snapshotReceived = false;
    // Several rows differ in one input only. 303 needs both a selection and an idle engine, while
    // 304 takes the same selection when busy; 219 and 220 part in the same way. 105 needs only an
    // exit address, even when busy.
    const Case cases[] = {
        {100, Json::object(), {}, true},
        {100, busy, {}, false},
        {101, ready, {}, true},
        {101, Json::object(), {}, false},
        // A start waiting for settings.json is ended with Disconnect, not asked for again.
        {100, {{"status", "Waiting for settings"}}, {}, false},
        {101, {{"status", "Waiting for settings"}}, {}, true},
        {102, {{"ready", true}, {"cooldown", 8}}, {}, false},
        {102, ready, {}, true},
        {104, {{"ready", true}, {"exit", {{"state", "checking"}}}}, {}, false},
        {105, {{"busy", true}, {"exit", {{"ip", "1.2.3.4"}}}}, {}, true},
        {105, Json::object(), {}, false},
        {208, Json::object(), {}, true},
        {208, Json::object(), manual, true},
        {208, Json::object(), fastest, false},
        {208, ready, fastest, true},
        {209, {{"ready", true}, {"measurement", {{"state", "measuring"}}}}, {}, false},
        {303, ready, selected, true},
        {303, ready, {}, false},
        {303, busy, selected, false},
        {304, busy, selected, true},
        {219, busy, selected, true},
        {220, busy, selected, false},
        {202, Json::object(), {}, false},
        {203, busy, fastest, true},
        {465, ready, {}, true},
        {465, Json::object(), {}, false},
        {506, {{"admin", {{"available", false}, {"registered", false}}}}, {}, false},
        {506, {{"admin", {{"registered", true}}}}, {}, true},
        {300, busy, {}, true},
        // The SOCKS endpoint is copied only once a snapshot said which it is, busy or not.
        {133, busy, {}, true},
        {133, Json::object(), beforeFirstSnapshot, false},
        {501, Json::object(), beforeFirstSnapshot, true},
        {132, Json::object(), beforeFirstSnapshot, true},
        {351, busy, {}, true},
        {400, busy, {}, std::nullopt},
    };
    // Optionals are compared whole, so an id without a rule cannot pass for a disabled one.
    for (const Case& c : cases) EXPECT_EQ(enabledByRule(c.id, c.snapshot, c.context), c.enabled) << c.id << " " << c.snapshot.dump();
}

TEST(ControlRules, CaptionsDescriptionsAndEmptyStates) {
    // Only a number above zero counts as a cooldown; the string "8" is ignored like 0.
    EXPECT_EQ(newIdentityCaption({{"cooldown", 8}}), L"Wait 8s");
    EXPECT_EQ(newIdentityCaption({{"cooldown", 0}}), L"New identity");
    EXPECT_EQ(newIdentityCaption({{"cooldown", "8"}}), L"New identity");
    struct Admin {
        Json admin;
        const wchar_t* text;
    };
    // Registered is looked at first, then elevated. A given reason replaces the general offer, and
    // a value that is not an object falls back to that offer.
    const Admin admins[] = {
        {{{"registered", true}, {"elevated", true}}, L"On: starts with administrator rights, without a prompt"},
        {{{"registered", true}}, L"On: applies the next time Ombrix starts"},
        {{{"elevated", true}, {"available", true}}, L"Administrator rights now; turn on to always start this way"},
        {{{"available", true}}, L"Start with administrator rights; Windows asks once"},
        {{{"reason", "Only the installed copy can do this."}}, L"Only the installed copy can do this."},
        {"junk", L"Start with administrator rights; Windows asks once"},
    };
    for (const Admin& a : admins) EXPECT_EQ(adminSwitchDescription({{"admin", a.admin}}), a.text) << a.admin.dump();
    // The text for list 302 follows how far the connection has come: connected, then running, then
    // stopped.
    EXPECT_EQ(std::wstring(emptyListState(302, {{"connected", true}}, 0).text),
              L"No circuits match. Tor builds them on demand for new connections.");
    EXPECT_EQ(std::wstring(emptyListState(302, {{"running", true}}, 0).text), L"Waiting for Tor to become ready\u2026");
    EXPECT_EQ(std::wstring(emptyListState(302, Json::object(), 0).text), L"No circuits yet. Connect to build circuits.");
    EXPECT_EQ(emptyListState(352, Json::object(), 0).icon, 11);
    EXPECT_EQ(std::wstring(emptyListState(218, Json::object(), 1).text), L"Applied routes appear here.");
}

TEST(ControlRules, PendingSwitchToggle) {
    // The overlay holds a toggle the user made before the snapshot reports it. The call takes the
    // snapshot's value third and whether a save is running fourth.
    Json overlay = {{"minimizeToTray", false}};
    // Still saving: the switch keeps the toggle.
    EXPECT_FALSE(settingSwitchValue(overlay, "minimizeToTray", true, true));
    EXPECT_TRUE(overlay.contains("minimizeToTray"));
    // The save is over: the snapshot wins and the toggle is forgotten.
    EXPECT_TRUE(settingSwitchValue(overlay, "minimizeToTray", true, false));
    EXPECT_FALSE(overlay.contains("minimizeToTray"));
    overlay = {{"notifications", true}};
    // Once the snapshot agrees, the entry goes even during the save, so it cannot mask a later
    // change.
    EXPECT_TRUE(settingSwitchValue(overlay, "notifications", true, true));  // confirmed
    EXPECT_FALSE(overlay.contains("notifications"));
    // An overlay that is not an object is passed over, and the snapshot's value is returned.
    Json notObject = "x";
    EXPECT_TRUE(settingSwitchValue(notObject, "notifications", true, true));
}

}  // namespace
}  // namespace ombrix
