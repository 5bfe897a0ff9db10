// Result feedback, exit and measurement lines, rate history, theme decision, route-blocked
// question and the display signature, as tables.
#include "ui/intake_models.h"

#include <gtest/gtest.h>

#include "common/stored_edits.h"
#include "common/text.h"

namespace ombrix {
namespace {

// Hands literal JSON snapshots, action names and messages to free functions and compares what they
// return. Nothing here opens a window or starts an engine, and the tests share no state, so they
// run in any order. Texts are compared whole, so a change of wording in the models has to be made
// in these tables too. Several rows feed members of the wrong JSON type, because the functions
// must then settle for a default text instead of throwing. Where an optional is returned, nullopt
// means nothing to say and differs from an empty text.
TEST(IntakeModels, ResultFeedback) {
    struct Case {
        const char* action;
        Json result;
        // `current` false turns the route.preview text into a request to preview again. `running`
        // true goes with the text for a route in use, false with the one that asks to connect.
        bool running, current;
        const wchar_t* text;
    };
    // A start or restart that is still waiting yields an empty text, not nullopt. Country counts
    // are taken per list: entry has two items and exit one, the absent middle counts 0, and a
    // result that is a plain string gives 0 for all three.
    const Case cases[] = {
        {"route.preview", Json::object(), false, true, L"Route preview ready. Apply when you are ready."},
        {"route.preview", Json::object(), false, false, L"Route choices changed. Preview again for the current selection."},
        {"route.apply", Json::object(), true, true,
         L"Route applied. New connections use it; the exit is verified again automatically."},
        {"route.reset", Json::object(), false, true, L"Route saved. Connect to use it."},
        {"tor.restart", Json::object(), false, true, L"Tor is starting. Watch the bootstrap progress."},
        {"tor.start", {{"started", false}, {"waiting", true}}, false, true, L""},
        {"tor.restart", {{"restarted", false}, {"waiting", true}}, false, true, L""},
        {"history.delete", Json::object(), false, true, L"Saved routes updated."},
        {"countries.refresh", {{"countries", {{"entry", {"a", "b"}}, {"exit", {"c"}}}}}, false, true,
         L"Country lists refreshed: 2 entry / 0 middle / 1 exit."},
        {"countries.refresh", "garbage", false, true, L"Country lists refreshed: 0 entry / 0 middle / 0 exit."},
        {"log.clear", nullptr, false, true, L"Done."},
        {"tor.closeCircuit", Json::object(), false, true, L"Done."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(resultFeedback(c.action, c.result, c.running, c.current).value_or(L"<none>"), c.text);
    }
    EXPECT_FALSE(resultFeedback("window.theme", Json::object(), false, true).has_value());
}

// A failed action's line in the status bar goes once the engine withdraws the same failure (the
// file it named can be read now, the port is free), and stays for anything else.
TEST(IntakeModels, FeedbackGoesWithTheFailureItRepeats) {
    // The line goes when it equals `before` and `now` differs from it, whether `now` is empty or
    // names another failure. An empty line or a success message never equals the earlier failure,
    // so it stays.
    const struct {
        const wchar_t* feedback;
        const char* before;
        const char* now;
        bool goes;
    } cases[] = {
        {L"Port 9050 is in use.", "Port 9050 is in use.", "", true},
        {L"Port 9050 is in use.", "Port 9050 is in use.", "Tor exited (code 1).", true},
        {L"Port 9050 is in use.", "Port 9050 is in use.", "Port 9050 is in use.", false},
        {L"Settings saved.", "", "", false},
        {L"Settings saved.", "Saved settings cannot be read yet", "", false},
        {L"", "x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(feedbackOutlived(c.feedback, c.before, c.now), c.goes);
    }
}

TEST(IntakeModels, SettingsStateLineAndStoringActions) {
    struct Case {
        bool dirty, unread, defaultsInForce;
        const wchar_t* text;
        bool warning;
    };
    // The flags have an order of precedence: unread settings decide the text before unsaved edits
    // do, and unsaved edits before defaults in force. Only the row with no flag set is not a
    // warning.
    const Case cases[] = {
        {false, false, false, L"Settings are saved for this Windows user", false},
        {true, false, false, L"Unsaved changes \u2014 save to apply them", true},
        {false, true, false, L"Defaults shown, not your saved settings \u2014 they cannot be read yet", true},
        {true, true, false,
         L"Defaults shown, not your saved settings \u2014 changes cannot be saved until they are read", true},
        // The user's file removed or broken: the defaults shown are in force, not the user's settings.
        {false, false, true, L"Defaults in force \u2014 your saved settings were removed or could not be loaded", true},
        {true, false, true, L"Unsaved changes \u2014 save to apply them", true},
    };
    for (const Case& c : cases) {
        const SettingsStateLine line = settingsStateLine(c.dirty, c.unread, c.defaultsInForce);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.warning, c.warning);
    }
    // A shared prefix decides nothing: route.apply stores edits while route.preview does not, and
    // the empty action is simply false.
    for (const char* storing : {"settings.save", "bridges.apply", "route.apply", "route.reset", "route.build",
                                "bookmark.save", "bookmark.delete", "history.delete"})
        EXPECT_TRUE(storesEdits(storing)) << storing;
    for (const char* other : {"tor.start", "tor.stop", "tor.restart", "route.preview", "tor.resetGuards", "log.clear",
                              "update.check", ""})
        EXPECT_FALSE(storesEdits(other)) << other;
}

// The status line tells once that settings.json changed outside Ombrix is in force: the settings
// generation rose after a snapshot of a read file. Reading a file that was unread is no such
// change, nor is a first snapshot or one that does not say.
TEST(IntakeModels, AnOutsideChangeTakenUpIsToldInTheEnginesWords) {
    // The umlaut takes two bytes in UTF-8, so a path widened byte by byte would fail the
    // comparison.
    const std::string folder = "C:\\users\\J\u00fcrgen\\AppData\\Roaming\\Ombrix";
    const auto snapshot = [&](Json generation, bool unread) {
        return Json{{"settingsGeneration", generation}, {"settingsUnread", unread}, {"dataDirectory", folder}};
    };
    const std::wstring told = fromUtf8(folder) +
                              L"\\settings.json was changed outside Ombrix; the settings it holds are now in force.";
    // Any rise counts, 3 to 5 as well as 3 to 4. A missing or non-numeric earlier generation must
    // not be read as 0: then 0 to 2 in the first snapshot, or 0 to 4 after the string "3", would
    // look like an outside change.
    const struct {
        const char* name;
        Json before, now;
        bool toldNow;
    } cases[] = {
        {"changed while read", snapshot(3, false), snapshot(4, false), true},
        {"changed twice between snapshots", snapshot(3, false), snapshot(5, false), true},
        {"the unread file read", snapshot(1, true), snapshot(2, false), false},
        {"the same settings", snapshot(4, false), snapshot(4, false), false},
        {"the first snapshot", Json::object(), snapshot(2, false), false},
        {"unread now", snapshot(3, false), snapshot(4, true), false},
        {"no generation now", snapshot(3, false), Json{{"settingsUnread", false}}, false},
        {"a generation that is no number", snapshot("3", false), snapshot(4, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outsideChangeFeedback(c.before, c.now), c.toldNow ? std::optional(told) : std::nullopt);
    }
    // The path is joined as the engine joins it, also after a folder given with its separator.
    const Json separatorAtTheEnd = {{"settingsGeneration", 2}, {"dataDirectory", "D:\\data\\"}};
    // This snapshot has no settingsUnread member and the change is still told, so a missing flag
    // counts as read.
    EXPECT_EQ(outsideChangeFeedback(snapshot(1, false), separatorAtTheEnd),
              L"D:\\data\\settings.json was changed outside Ombrix; the settings it holds are now in force.");
}

// A failure in the status line that gives way once the saved settings are read.
TEST(IntakeModels, RefusalsWhileTheSavedSettingsAreUnread) {
    // The opening words cannot decide: the first and third rows both begin "Changes cannot be
    // saved". What the two true rows share is "until your saved settings can be read".
    const struct {
        const wchar_t* feedback;
        bool unreadRefusal;
    } cases[] = {
        {L"Changes cannot be saved until your saved settings can be read: C:\\s.json is held open by another "
         L"program; close the program that holds it open, then try again.",
         true},
        {L"Saved entry guards cannot be reset until your saved settings can be read: access to C:\\s.json is "
         L"denied; give your Windows account permission to read it, then try again.",
         true},
        {L"Changes cannot be saved: Cannot save C:\\s.json: Access denied. (5)", false},
        {L"Port 9050 is already in use. Select another port in Settings.", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(refusedWhileUnread(c.feedback), c.unreadRefusal) << toUtf8(c.feedback);
}

TEST(IntakeModels, ExitAndMeasurementLines) {
    struct Case {
        Json snapshot;
        const wchar_t* address;
        const wchar_t* location;
    };
    // A stale exit reads as being checked only while `running` is the boolean true; the string
    // "yes" does not count. An error wins over the stale state in the address, but the location
    // still asks to connect. Country codes match in either case, and the unknown ZZ gets a text of
    // its own.
    const Case cases[] = {
        {Json::object(), L"Not checked", L"Connect to see your exit"},
        {{{"running", true}, {"exit", {{"state", "stale"}}}}, L"Checking\u2026", L"Verified automatically when Tor is ready"},
        {{{"exit", {{"state", "stale"}}}}, L"Not checked", L"Connect to see your exit"},
        {{{"exit", {{"state", "stale"}, {"error", "timeout"}}}}, L"Check failed", L"Connect to see your exit"},
        {{{"exit", {{"ip", "203.0.113.5"}, {"country", "de"}}}}, L"203.0.113.5", L"Germany"},
        {{{"exit", {{"ip", "203.0.113.5"}, {"country", "ZZ"}}}}, L"203.0.113.5", L"Location unavailable"},
        {{{"exit", "not an object"}, {"running", "yes"}}, L"Not checked", L"Connect to see your exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snapshot.dump());
        EXPECT_EQ(exitAddressText(c.snapshot), c.address);
        EXPECT_EQ(exitLocationText(c.snapshot), c.location);
    }
    // The speed is truncated, not rounded: 812.9 shows as 812.
    EXPECT_EQ(measurementText({{"measurement", {{"kbps", 812.9}, {"latencyMs", 240}, {"country", "DE"}}}}),
              L"812 Kbps  \u00b7  240 ms first byte  \u00b7  Germany");
    // 1e300 saturates at the largest int instead of overflowing. A missing latency shows as 0 and
    // a missing country as not attributed.
    EXPECT_EQ(measurementText({{"measurement", {{"kbps", 1e300}}}}),
              L"2147483647 Kbps  \u00b7  0 ms first byte  \u00b7  exit not attributed");
    EXPECT_EQ(measurementText({{"measurement", {{"state", "measuring"}}}}), L"Measuring\u2026 1 MiB through Tor");
    EXPECT_EQ(measurementText({{"measurement", {{"state", "error"}}}}), L"Measurement failed \u2014 see the log");
    // A speed that is no number counts as no measurement, so the idle text appears rather than 0
    // Kbps.
    EXPECT_EQ(measurementText({{"measurement", {{"kbps", "fast"}}}}),
              L"Measure downloads 1 MiB through an isolated Tor stream.");
}

TEST(IntakeModels, RateHistoryKeepsNinety) {
    std::deque<float> history;
    // Samples 0 to 90 are one more than fits, so the oldest, 0, must leave at the front.
    for (int i = 0; i < 91; ++i) pushRateSample(history, static_cast<float>(i));
    // Fatal on purpose: front() and back() on an empty deque are undefined.
    ASSERT_EQ(history.size(), 90u);
    EXPECT_EQ(history.front(), 1.0f);
    EXPECT_EQ(history.back(), 90.0f);
}

TEST(IntakeModels, ThemeDecision) {
    // Only the exact lower-case "light" gives the light theme by itself; "Light" and the empty
    // string are dark even with true. For "system" the second argument decides: true is light,
    // false and an absent value are dark.
    EXPECT_FALSE(themeIsDark("light", std::nullopt));
    EXPECT_TRUE(themeIsDark("Light", true));
    EXPECT_TRUE(themeIsDark("", true));
    EXPECT_TRUE(themeIsDark("system", std::nullopt));
    EXPECT_TRUE(themeIsDark("system", false));
    EXPECT_FALSE(themeIsDark("system", true));
}

TEST(IntakeModels, RouteBlockedQuestion) {
    EXPECT_FALSE(routeBlockedQuestion("").has_value());
    // The match is case-sensitive: the same words with a small first letter raise no question.
    EXPECT_FALSE(routeBlockedQuestion("the applied route cannot be built").has_value());
    auto plain = routeBlockedQuestion("The applied route cannot be built");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->primaryLabel, L"Restore default");
    EXPECT_EQ(plain->action, "route.reset");
    // The text after the colon switches the offered action from resetting the route to resetting
    // the guards.
    auto guards = routeBlockedQuestion("The applied route cannot be built: saved entry guards are elsewhere");
    ASSERT_TRUE(guards.has_value());
    EXPECT_EQ(guards->primaryLabel, L"Reset guards");
    EXPECT_EQ(guards->action, "tor.resetGuards");
}

TEST(IntakeModels, DisplaySignatureStepsAndChanges) {
    // Transfer counts enter the signature in steps of 4096 bytes: 4096 and 8191 both fall in step
    // 1, while 8192 begins step 2 and must change it.
    const Json base = {{"running", true}, {"transfer", {{"read", 4096.0}, {"written", 0}}}, {"circuits", Json::array()}};
    DisplayExtras extras;
    const std::string sig = displaySignature(base, extras);
    Json same = base;
    same["transfer"]["read"] = 8191.0;  // within the same 4096-byte step
    same["logs"] = Json::array({{{"message", "x"}}});  // the log is not shown outside its list
    EXPECT_EQ(displaySignature(same, extras), sig);
    // Each entry alters one member of a fresh copy, so a failure points at the member the
    // signature leaves out.
    const std::vector<Json> changed = {
        [&] { Json j = base; j["transfer"]["read"] = 8192.0; return j; }(),
        [&] { Json j = base; j["busy"] = true; return j; }(),
        [&] { Json j = base; j["circuits"] = Json::array({{{"status", "BUILT"}}}); return j; }(),
        [&] { Json j = base; j["update"] = {{"state", "available"}}; return j; }(),
        [&] { Json j = base; j["lastError"] = "x"; return j; }(),
    };
    for (const Json& j : changed) EXPECT_NE(displaySignature(j, extras), sig) << j.dump();
    DisplayExtras fed = extras;
    fed.feedback = L"Working\u2026";
    EXPECT_NE(displaySignature(base, fed), sig);
    DisplayExtras lifetime = extras;
    // The lifetime count moves in coarser steps: 65535 still matches the default extras, 65536
    // does not.
    lifetime.lifetimeRead = 65535;
    EXPECT_EQ(displaySignature(base, lifetime), sig);
    lifetime.lifetimeRead = 65536;
    EXPECT_NE(displaySignature(base, lifetime), sig);
    Json bad = base;
    // Neither string is valid UTF-8: 0xFF never occurs in it, and 0xC3 lacks its second byte. The
    // JSON library's default dump() throws on such text, so the signature has to cope with it.
    bad["status"] = std::string("\xff\xfe broken");
    bad["exit"] = {{"ip", std::string("\xc3")}};
    EXPECT_NO_THROW(displaySignature(bad, extras));
}

}  // namespace
}  // namespace ombrix
