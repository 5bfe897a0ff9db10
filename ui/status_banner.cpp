/*
 * Turns the controller's state snapshot into the short texts, icons, colours and progress values
 * that the window shows: banner, update controls, status message and chips. Most functions are
 * ordered chains of tests in which the first match returns, so the order of the branches is the
 * priority of the messages. makeUpdateView reads the update part of the snapshot once, and the
 * button, status line and badge work from that view so that they describe the same moment. Before
 * the first state arrives, fixed texts stand in for the data. The file also maps tone numbers to
 * colours and decides which links may be opened.
 */
#include "ui/status_banner.h"

#include <algorithm>
#include <cstring>

#include "common/build_config.h"
#include "common/connection_status.h"
#include "common/text.h"
#include "ui/formatters.h"
#include "ui/json_getters.h"

namespace ombrix {

namespace {

// Compared with the start of lastError, so the rest of the error may vary and still shows in the
// detail. Being an array, it lets sizeof give the length, less one for the terminator. An error
// with other wording falls through to the general cases.
constexpr const char kRouteBlocked[] = "The applied route cannot be built";  // 33 characters

}  // namespace

// Picks the banner by priority: waiting for settings, errors, start and stop phases, stopped, then
// the connection from verified down to bootstrapping. Moving a branch changes which message hides
// which.
StatusBanner makeStatusBanner(const Json& s, bool firstStateReceived, const Palette& pal) {
    if (!firstStateReceived) return {L"Loading", L"Reading local Tor data\u2026", pal.mutedText, 51, 0, false};
    const bool running = jsonBool(s, "running", false);
    const int n = std::clamp(jsonInt(s, "bootstrap", 0), 0, 100);
    const std::string lastError = jsonString(s, "lastError", "");
    const std::string operation = jsonString(s, "operation", "");
    const std::string exitState = jsonString(jsonObject(s, "exit"), "state", "");
    // Tor is not stopped but held back: lastError says for what, and what the user can do.
    if (waitingForSettings(s))
        return {L"Waiting to start", fromUtf8(lastError.empty() ? operation : lastError), pal.warning, 43, 0, false};
    if (!lastError.empty()) {
        std::wstring detail = fromUtf8(lastError);
        if (lastError.compare(0, sizeof kRouteBlocked - 1, kRouteBlocked) == 0)
            return {L"Route blocked", detail, pal.danger, 43, running ? n : 0, false};
        // The same error reads differently by whether Tor runs: a running one keeps its bootstrap
        // progress, a stopped one shows 0.
        if (running) return {L"Attention needed", detail, pal.danger, 43, n, false};
        return {L"Tor stopped", detail, pal.danger, 43, 0, false};
    }
    // While tor.exe is brought down or up the last connection must not show: say what happens.
    const std::string status = jsonString(s, "status", "");
    // The controller's own operation text wins over the fixed fallback. Progress stays 0 so that
    // no value from the previous connection shows.
    auto phase = [&](const wchar_t* title, const wchar_t* fallback, int icon) {
        return StatusBanner{title, operation.empty() ? fallback : fromUtf8(operation), pal.accent, icon, 0, false};
    };
    if (status == "Stopping") return phase(L"Stopping", L"Stopping Tor", 1);
    if (status == "Restarting") return phase(L"Restarting", L"Restarting Tor", 4);
    // Once Tor runs, "Starting" is passed over here, so that the branches below can show the
    // bootstrap percentage.
    if (status == "Starting" && !running) return phase(L"Starting", L"Starting Tor", 2);
    if (!running)
        return {L"Disconnected", L"Tor is stopped. Connect to send your applications through the Tor network.",
                pal.mutedText, 1, 0, false};
    // From here on Tor is running. Verdict 2 is tested before the exit state and the percentage,
    // so it outranks both.
    const int verdict = connectionStatus(s);
    if (verdict == 2)
        return {L"Protected", L"Applications using the SOCKS5 proxy reach the internet through Tor.", pal.success, 7,
                100, false};
    if (exitState == "unverified")
        return {L"Exit not verified", urlHost(kExitCheckUrl) + L" did not recognize the current exit as Tor.",
                pal.warning, 43, 100, false};
    if (n == 100 && verdict == 1)
        return {L"Verifying exit", L"Checking the exit relay through Tor\u2026", pal.accent, 6, 100, true};
    // Bootstrap is complete but the verdict is neither 1 nor 2, so the title is the state's own
    // status text, or "Ready" when there is none.
    if (n == 100) {
        std::wstring detail = operation.empty() ? L"Tor is ready; circuits are built on demand." : fromUtf8(operation);
        return {fromUtf8(jsonString(s, "status", "Ready")), detail, pal.accent, 51, 100, true};
    }
    // n is 0 to 99 here. At 45 the detail starts "Bootstrapping 45%", and headerChipText makes
    // "Connecting  45%" of the same banner.
    std::wstring detail = L"Bootstrapping " + std::to_wstring(n) + L"%";
    if (!operation.empty()) detail += L"  \u00B7  " + fromUtf8(operation);
    return {L"Connecting", detail, pal.accent, 51, n, true};
}

// Gives every field a default, so that the functions below need no checks for missing values;
// percent is held to 0..100 before it reaches a text.
UpdateView makeUpdateView(const Json& snapshot) {
    const Json& u = jsonObject(snapshot, "update");
    UpdateView v;
    v.state = jsonString(u, "state", "idle");
    v.latest = fromUtf8(jsonString(u, "latest", ""));
    v.message = fromUtf8(jsonString(u, "message", ""));
    v.checkedAt = fromUtf8(jsonString(u, "checkedAt", ""));
    v.setupUrl = fromUtf8(jsonString(u, "setupUrl", ""));
    v.percent = std::clamp(jsonInt(u, "percent", 0), 0, 100);
    v.error = jsonBool(u, "error", false);
    v.upToDate = jsonBool(u, "upToDate", false);
    v.installedCopy = jsonBool(u, "installedCopy", false);
    v.elevated = jsonBool(u, "elevated", false);
    return v;
}

// A snapshot without the setting counts as checks turned on.
bool updateChecksOn(const Json& snapshot) { return jsonBool(jsonObject(snapshot, "settings"), "updateCheck", true); }

// For an available version the first flag depends on how the program is installed: an installed
// copy needs elevation, any other copy needs a setup URL.
UpdateButtonModel makeUpdateButtonModel(const UpdateView& v, bool checksOn) {
    // Turning checks off hides a check or an offered version, but not a download or installation
    // already under way.
    const bool working = v.state == "downloading" || v.state == "installing";
    if (!checksOn && !working) return {L"Check for updates", false, false, 4};
    if (v.state == "checking") return {L"Checking\u2026", false, false, 4};
    if (v.state == "downloading") return {L"Downloading\u2026", false, false, 58};
    if (v.state == "installing") return {L"Installing\u2026", false, false, 58};
    if (v.state == "available") {
        if (v.installedCopy) return {L"Update now", v.elevated, true, 58};
        return {L"Download setup", !v.setupUrl.empty(), true, 58};
    }
    if (v.error) return {L"Try again", true, false, 4};
    return {L"Check for updates", true, false, 4};
}

// Tests the same conditions in the same order as makeUpdateButtonModel, so text and button stay in
// step; a change to one order needs the same change in the other.
UpdateStatusLine makeUpdateStatusLine(const UpdateView& v, bool checksOn, const Palette& pal) {
    const std::wstring version = widenAscii(kVersion);
    const bool working = v.state == "downloading" || v.state == "installing";
    if (!checksOn && !working)
        return {L"Update checks are turned off. Turn them on in Settings to get new versions.", pal.secondaryText, 14};
    if (v.state == "checking")
        return {L"Checking " + urlHost(kUpdateServerUrl) + L" for a newer version\u2026", pal.accent, 29};
    if (v.state == "downloading")
        return {L"Downloading version " + v.latest + L"\u2026  " + std::to_wstring(v.percent) + L"%", pal.accent, 29};
    if (v.state == "installing")
        return {L"Installing version " + v.latest + L". Ombrix closes and starts again by itself.", pal.accent, 29};
    if (v.state == "available") {
        // An error while a version is available replaces the offer in this line, while the button
        // keeps offering the update.
        if (v.error) return {v.message, pal.danger, 44};
        if (!v.installedCopy)
            return {L"Version " + v.latest + L" is available. Install Ombrix with its setup to get updates.",
                    pal.accent, 58};
        if (!v.elevated)
            return {L"Version " + v.latest +
                        L" is available. Turn on Run as administrator in Settings to install it.",
                    pal.accent, 58};
        return {L"Version " + v.latest + L" is available (you have " + version + L").", pal.accent, 58};
    }
    // With nothing in progress the error comes first, since a failed check may leave checkedAt
    // empty and would otherwise read as "Not checked yet."
    if (v.error) return {v.message, pal.danger, 44};
    if (v.checkedAt.empty()) return {L"Not checked yet.", pal.secondaryText, 14};
    if (v.upToDate) return {v.message, pal.success, 46};
    return {v.message, pal.secondaryText, 14};
}

// Takes no account of whether checks are turned on. In states without an update to report it shows
// the running version.
std::wstring makeUpdateBadgeText(const UpdateView& v) {
    if (v.state == "checking") return L"Checking for updates\u2026";
    if (v.state == "available") return L"Update to v" + v.latest;
    if (v.state == "downloading") return L"Downloading v" + v.latest + L"  " + std::to_wstring(v.percent) + L"%";
    if (v.state == "installing") return L"Installing v" + v.latest + L"\u2026";
    return L"v" + widenAscii(kVersion);
}

}  // namespace ombrix

namespace ombrix {

// Tones 1 to 10 have their own colours; 0 and numbers outside that range get the accent.
COLORREF toneColour(const Palette& p, int tone) {
    switch (tone) {
    case 1: return p.tone1;
    case 2: return p.tone2;
    case 3: return p.tone3;
    case 4: return p.tone4;
    case 5: return p.tone5;
    case 6: return p.tone6;
    case 7: return p.success;
    case 8: return p.warning;
    case 9: return p.danger;
    case 10: return p.info;
    default: return p.accent;
    }
}

}  // namespace ombrix

namespace ombrix {

// Chooses one message by priority: update, busy, failed feedback, lastError, other feedback,
// operation. Feedback sits on both sides of lastError so that a failed action is reported at once,
// while a successful one does not cover a standing error.
StatusLine makeStatusMessage(const Json& s, bool firstStateReceived, const UpdateView& update,
                             const std::wstring& feedback, const Palette& pal, bool feedbackFailed) {
    if (!firstStateReceived) return {L"Starting controller\u2026", 14, pal.mutedText};
    if (update.state == "downloading" || update.state == "installing")
        return {L"Updating\u2026  \u00B7  Downloading and installing the new version. Ombrix closes and starts again by "
                L"itself.",
                58, pal.accent};
    if (jsonBool(s, "busy", false)) return {L"Working\u2026", 29, pal.accent};
    // A failure without a text falls through, so the line is not left blank.
    if (feedbackFailed && !feedback.empty()) return {feedback, 44, pal.danger};
    std::string lastError = jsonString(s, "lastError", "");
    if (!lastError.empty()) return {fromUtf8(lastError), 44, pal.danger};
    if (!feedback.empty()) return {feedback, 46, pal.secondaryText};
    std::string operation = jsonString(s, "operation", "");
    if (!operation.empty()) return {fromUtf8(operation), 14, pal.mutedText};
    return {L"Ready.", 14, pal.mutedText};
}

StatusLine makeStatusPill(const Json& s, bool firstStateReceived, const Palette& pal) {
    if (!firstStateReceived) return {L"SOCKS5", 54, pal.secondaryText};
    // The flag defaults to true, so the warning needs an explicit false from the state.
    if (jsonBool(s, "geoipAvailable", true))
        return {L"SOCKS5  " + socksEndpoint(s) +
                    (jsonBool(s, "settingsUnread", false) ? L"  (default, saved settings unread)" : L""),
                54, pal.secondaryText};
    return {L"GeoIP data missing \u2014 country routing is limited", 43, pal.warning};
}

std::wstring socksEndpoint(const Json& s) { return L"127.0.0.1:" + std::to_wstring(jsonInt(s, "socksPort", 9050)); }

std::wstring socksChipText(const Json& s, bool firstStateReceived) {
    if (!firstStateReceived) return L"SOCKS5";
    // While the saved settings are unread the chip says "Default", as the port need not be the one
    // the user saved.
    return (jsonBool(s, "settingsUnread", false) ? L"Default  " : L"SOCKS5  ") + socksEndpoint(s);
}

// The percentage is added while progress is still moving; at 100 or in a still banner the title
// stands alone.
std::wstring headerChipText(const StatusBanner& banner) {
    if (banner.animated && banner.progress < 100) return banner.title + L"  " + std::to_wstring(banner.progress) + L"%";
    return banner.title;
}

// The site and the mail link must match exactly, while a download may be any address below the
// download base. The base has to end in a slash, because a plain prefix ending in "/dl" would also
// match "/dl-other". The https test comes before back(), which must not be called on an empty
// string.
bool linkAllowed(const std::wstring& url) {
    const std::wstring downloads = widenAscii(kDownloadBase);
    return url == widenAscii(kMakerSiteUrl) || url == L"mailto:" + widenAscii(kSupportEmail) ||
           (downloads.rfind(L"https://", 0) == 0 && downloads.back() == L'/' && url.rfind(downloads, 0) == 0);
}

}  // namespace ombrix
