// The display models of the snapshot: banner, status bar line and pill, update texts.
#include "ui/status_banner.h"

#include <gtest/gtest.h>

#include "common/build_config.h"
#include "ui/formatters.h"

namespace ombrix {
namespace {

// Compares the texts, icons and colours that the status models derive from a JSON snapshot, mostly
// as tables of named rows. A snapshot goes through one function per display element, together with
// the flag that tells whether one has been received at all; the banner then feeds the header chip,
// and the update view feeds the badge, the button and the status line. When several conditions
// hold at once the first in a fixed order wins, so many rows set two or more of them. This palette
// is shared by the tests and only read, so an expected colour is the very value the model was
// given.
const Palette kDark = makePalette(true);

TEST(StatusModels, BannerRowsInOrder) {
    struct Case {
        const char* name;
        Json snapshot;
        // When false, the snapshot's content must not show: the first row says running and still
        // expects "Loading".
        bool received;
        const wchar_t* title;
        COLORREF colour;
        int icon, progress;
        // True where something is still in progress with Tor running, such as bootstrapping or
        // checking the exit; stopping and restarting stand still.
        bool animated;
    };
    const Json verified = {{"running", true}, {"ready", true}, {"bootstrap", 100}, {"exit", {{"state", "verified"}}}};
    // An error outranks the status: with Tor running it gives "Attention needed", otherwise "Tor
    // stopped", even during an automatic restart. Two cases differ: the complete route message
    // gives "Route blocked", while the same text cut by two letters does not, and waiting for
    // settings turns the error into a warning. Without an error, "Starting" with a running process
    // already reads "Connecting". A stopped Tor shows no progress, so a leftover bootstrap of 80
    // gives 0.
    const Case cases[] = {
        {"nothing received", {{"running", true}}, false, L"Loading", kDark.mutedText, 51, 0, false},
        {"route blocked", {{"running", true}, {"bootstrap", 40}, {"lastError", "The applied route cannot be built"}}, true,
         L"Route blocked", kDark.danger, 43, 40, false},
        {"route text cut short", {{"running", true}, {"bootstrap", 40}, {"lastError", "The applied route cannot be bui"}},
         true, L"Attention needed", kDark.danger, 43, 40, false},
        {"error while stopped", {{"lastError", "tor.exe exited"}, {"bootstrap", 80}}, true, L"Tor stopped", kDark.danger,
         43, 0, false},
        {"stopped", Json::object(), true, L"Disconnected", kDark.mutedText, 1, 0, false},
        {"protected", verified, true, L"Protected", kDark.success, 7, 100, false},
        {"exit not Tor", {{"running", true}, {"bootstrap", 100}, {"exit", {{"state", "unverified"}}}}, true,
         L"Exit not verified", kDark.warning, 43, 100, false},
        {"verifying", {{"running", true}, {"ready", true}, {"bootstrap", 100}, {"exit", {{"state", "checking"}}}}, true,
         L"Verifying exit", kDark.accent, 6, 100, true},
        {"ready, no circuit", {{"running", true}, {"bootstrap", 100}, {"status", "Ready"}}, true, L"Ready", kDark.accent,
         51, 100, true},
        {"bootstrapping", {{"running", true}, {"bootstrap", 45}, {"operation", "Loading relays"}}, true, L"Connecting",
         kDark.accent, 51, 45, true},
        {"stopping", {{"running", true}, {"ready", true}, {"bootstrap", 100}, {"status", "Stopping"}}, true, L"Stopping",
         kDark.accent, 1, 0, false},
        {"restarting", {{"running", false}, {"status", "Restarting"}}, true, L"Restarting", kDark.accent, 4, 0, false},
        {"starting, not yet launched", {{"status", "Starting"}}, true, L"Starting", kDark.accent, 2, 0, false},
        {"starting, launched", {{"running", true}, {"status", "Starting"}}, true, L"Connecting", kDark.accent, 51, 0, true},
        {"error beats stopping", {{"running", true}, {"status", "Stopping"}, {"lastError", "x"}}, true,
         L"Attention needed", kDark.danger, 43, 0, false},
        {"waiting for settings.json", {{"status", "Waiting for settings"}, {"lastError", "Tor waits for ..."}}, true,
         L"Waiting to start", kDark.warning, 43, 0, false},
        {"automatic restart", {{"status", "Restarting"}, {"lastError", "Tor exited (code 1). Restarting automatically."}},
         true, L"Tor stopped", kDark.danger, 43, 0, false},
        {"huge and mistyped", {{"running", true}, {"bootstrap", 1e300}, {"lastError", 5}, {"exit", "x"}}, true,
         L"Connected", kDark.accent, 51, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json snapshot = c.snapshot;
        // The status is added to a copy because the table is const. It supplies the title here,
        // while the numeric lastError and the text in place of the exit object are ignored and the
        // bootstrap of 1e300 is held at 100.
        if (std::string(c.name) == "huge and mistyped") snapshot["status"] = "Connected";
        StatusBanner b = makeStatusBanner(snapshot, c.received, kDark);
        EXPECT_EQ(b.title, c.title);
        EXPECT_EQ(b.colour, c.colour);
        EXPECT_EQ(b.icon, c.icon);
        EXPECT_EQ(b.progress, c.progress);
        EXPECT_EQ(b.animated, c.animated);
    }
    StatusBanner connecting = makeStatusBanner({{"running", true}, {"bootstrap", 45}, {"operation", "Loading relays"}}, true, kDark);
    EXPECT_EQ(connecting.detail, L"Bootstrapping 45%  \u00B7  Loading relays");
    // The chip is built from the finished banner, not from the snapshot, so its percentage is the
    // banner's progress of 45; the stopped banner below adds none.
    EXPECT_EQ(headerChipText(connecting), L"Connecting  45%");
    EXPECT_EQ(headerChipText(makeStatusBanner(Json::object(), true, kDark)), L"Disconnected");
}

// Taken together the rows fix one order: no snapshot yet, a running update, busy, a failed action,
// lastError, successful feedback, the operation, and "Ready." when nothing else is left. A new
// kind of message needs a place in this order and a row against each neighbour.
TEST(StatusModels, StatusBarMessagePriority) {
    // The rows hold pointers to these two views, so both must outlive the table.
    UpdateView idle;
    UpdateView downloading;
    downloading.state = "downloading";
    struct Case {
        const char* name;
        Json snapshot;
        bool received;
        const UpdateView* update;
        const wchar_t* feedback;
        const wchar_t* text;
        int icon;
        COLORREF colour;
        // Rows that leave this out describe a success, or no feedback at all.
        bool feedbackFailed = false;
    };
    // Members of the wrong type count as absent: busy as the text "yes" does not show the working
    // message. The byte FF can never occur in UTF-8, so it becomes U+FFFD while the text around it
    // stays readable.
    const Case cases[] = {
        // A refused change is told as a failure, before the lastError that goes on saying why Tor
        // waits; a success is told as one, after it.
        {"failed action wins over lastError", {{"lastError", "Tor waits for your saved settings"}}, true, &idle,
         L"This change was made on the defaults", L"This change was made on the defaults", 44, kDark.danger, true},
        {"failed action without lastError", Json::object(), true, &idle, L"Cannot save", L"Cannot save", 44,
         kDark.danger, true},
        {"busy wins over a failed action", {{"busy", true}}, true, &idle, L"Cannot save", L"Working\u2026", 29,
         kDark.accent, true},
        {"before the first snapshot", {{"busy", true}, {"lastError", "x"}}, false, &downloading, L"", L"Starting controller\u2026",
         14, kDark.mutedText},
        {"update wins over busy", {{"busy", true}}, true, &downloading, L"",
         L"Updating\u2026  \u00B7  Downloading and installing the new version. Ombrix closes and starts again by itself.",
         58, kDark.accent},
        {"busy", {{"busy", true}, {"lastError", "x"}}, true, &idle, L"", L"Working\u2026", 29, kDark.accent},
        {"error wins over feedback", {{"lastError", "Port 9050 is in use"}}, true, &idle, L"Saved.",
         L"Port 9050 is in use", 44, kDark.danger},
        {"feedback wins over operation", {{"operation", "Checking exit"}}, true, &idle, L"Saved.", L"Saved.", 46,
         kDark.secondaryText},
        {"operation", {{"operation", "Checking exit"}}, true, &idle, L"", L"Checking exit", 14, kDark.mutedText},
        {"all empty", Json::object(), true, &idle, L"", L"Ready.", 14, kDark.mutedText},
        {"mistyped members", {{"busy", "yes"}, {"lastError", 3}, {"operation", false}}, true, &idle, L"", L"Ready.", 14,
         kDark.mutedText},
        {"ill-formed UTF-8 shown, not thrown", {{"lastError", std::string("bad \xFF byte")}}, true, &idle, L"",
         L"bad \uFFFD byte", 44, kDark.danger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusLine line = makeStatusMessage(c.snapshot, c.received, *c.update, c.feedback, kDark, c.feedbackFailed);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.icon, c.icon);
        EXPECT_EQ(line.colour, c.colour);
    }
}

// The SOCKS endpoint as the status bar's pill and the Overview's chip name it: the snapshot's port,
// marked as a default's while settings.json is unread, and no port at all before the engine's first
// snapshot, when the state is empty and 9050 would only be the fallback.
TEST(StatusModels, SocksPillAndChip) {
    // The pill and the chip get the same snapshot but part in two rows. Missing GeoIP data takes
    // the pill's place for the endpoint while the chip goes on naming the port, and a default port
    // is explained at length in the pill but only marked "Default" in the chip.
    const struct {
        const char* name;
        Json snapshot;
        bool received;
        const wchar_t* pill;
        const wchar_t* chip;
    } cases[] = {
        {"before the first snapshot", Json::object(), false, L"SOCKS5", L"SOCKS5"},
        {"before the first snapshot, a port already in the state", {{"socksPort", 19050}}, false, L"SOCKS5",
         L"SOCKS5"},
        {"before the first snapshot, defaults", {{"socksPort", 9050}, {"settingsUnread", true}}, false, L"SOCKS5",
         L"SOCKS5"},
        {"before the first snapshot, GeoIP missing", {{"geoipAvailable", false}}, false, L"SOCKS5", L"SOCKS5"},
        {"the user's port", {{"socksPort", 19050}}, true, L"SOCKS5  127.0.0.1:19050", L"SOCKS5  127.0.0.1:19050"},
        {"no port in the snapshot", Json::object(), true, L"SOCKS5  127.0.0.1:9050", L"SOCKS5  127.0.0.1:9050"},
        {"mistyped port", {{"socksPort", "x"}}, true, L"SOCKS5  127.0.0.1:9050", L"SOCKS5  127.0.0.1:9050"},
        // Defaults shown in place of a settings.json that cannot be read are not the user's port.
        {"defaults for an unread file", {{"socksPort", 9050}, {"settingsUnread", true}}, true,
         L"SOCKS5  127.0.0.1:9050  (default, saved settings unread)", L"Default  127.0.0.1:9050"},
        {"GeoIP missing", {{"geoipAvailable", false}, {"socksPort", 19050}}, true,
         L"GeoIP data missing \u2014 country routing is limited", L"SOCKS5  127.0.0.1:19050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusLine pill = makeStatusPill(c.snapshot, c.received, kDark);
        EXPECT_EQ(pill.text, c.pill);
        // Testing for the member is enough because the rows that have it set it to false; a row
        // with true would need its value read here. The received flag belongs to the condition,
        // since before the first snapshot the pill gives no GeoIP warning.
        const bool missing = c.received && c.snapshot.contains("geoipAvailable");
        EXPECT_EQ(pill.icon, missing ? 43 : 54);
        EXPECT_EQ(pill.colour, missing ? kDark.warning : kDark.secondaryText);
        EXPECT_EQ(socksChipText(c.snapshot, c.received), c.chip);
    }
}

TEST(StatusModels, UpdateViewAndTexts) {
    Json snapshot = {{"update", {{"state", "downloading"}, {"latest", "2.2.0"}, {"percent", 1e12}}}};
    UpdateView v = makeUpdateView(snapshot);
    // A percentage of 1e12 does not fit a 32-bit int, so it has to be limited before it is
    // converted; the badge below then reads 100%.
    EXPECT_EQ(v.percent, 100);
    EXPECT_EQ(makeUpdateBadgeText(v), L"Downloading v2.2.0  100%");
    EXPECT_EQ(makeUpdateButtonModel(v, false).label, L"Downloading\u2026");
    // Here the update member is text instead of an object. The view must still be built, and the
    // badge falls back to a bare version.
    EXPECT_EQ(makeUpdateBadgeText(makeUpdateView({{"update", "broken"}})), L"v2.1.11");
    UpdateView idle = makeUpdateView(Json::object());
    EXPECT_EQ(idle.state, "idle");
    EXPECT_EQ(makeUpdateStatusLine(idle, true, kDark).text, L"Not checked yet.");
    // The same idle view gives a disabled and an enabled button, so the second argument alone
    // decides here.
    EXPECT_FALSE(makeUpdateButtonModel(idle, false).enabled);
    EXPECT_TRUE(makeUpdateButtonModel(idle, true).enabled);
    EXPECT_EQ(toneColour(kDark, 0), kDark.accent);
    EXPECT_EQ(toneColour(kDark, 9), kDark.danger);
    EXPECT_EQ(toneColour(kDark, 11), kDark.accent);
}

// Three forms pass: the site's address as a whole, the support address as a whole after "mailto:",
// and whatever begins with the download base. The refused rows each come close to one of these, so
// a looser comparison would let at least one through.
TEST(StatusModels, LinksTheAboutPageMayOpen) {
    const std::wstring base = widenAscii(kDownloadBase), site = widenAscii(kMakerSiteUrl);
    const std::wstring server = widenAscii(kUpdateServerUrl);
    std::wstring http = base;
    // Replaces the five letters of "https" and keeps the rest, so the base has to begin with that
    // scheme for the row to mean anything.
    http.replace(0, 5, L"http");  // the same page, not secure
    // Two rows guard the prefix rule. Dropping the base's last character, its slash, and adding
    // "-evil" names a sibling folder, which a comparison without the slash would accept. Adding
    // ".evil.example" to the server's address gives a different host that still begins with the
    // same text, so comparing with the server address alone would not do.
    const struct {
        std::wstring url;
        bool allowed;
    } cases[] = {
        {site, true},
        {L"mailto:" + widenAscii(kSupportEmail), true},
        {base + L"Ombrix-2.2.0-setup.exe", true},
        {base, true},
        {site + L"about", false},  // the site is opened whole only
        {base.substr(0, base.size() - 1) + L"-evil/setup.exe", false},  // the base without its slash is no prefix
        {server + L".evil.example/downloads/ombrix/setup.exe", false},
        {http + L"setup.exe", false},
        {L"mailto:someone@example.org", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(linkAllowed(c.url), c.allowed) << testing::PrintToString(c.url);
}

}  // namespace
}  // namespace ombrix
