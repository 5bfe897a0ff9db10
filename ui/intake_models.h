#pragma once
// What snapshots and action results turn into, as pure functions: the feedback line of a result,
// the exit and measurement lines, the rate history, the theme decision, the route-blocked question
// and the display signature that decides whether the window repaints. Window-free; any thread.
#include <deque>
#include <optional>
#include <string>

#include "common/json.h"

namespace ombrix {

// The feedback line for a successful result. `previewCurrent`: the draft is unchanged since the
// preview was asked for. "window.theme" leaves the line as it is (returns nullopt).
std::optional<std::wstring> resultFeedback(const std::string& action, const Json& result, bool running,
                                           bool previewCurrent);

// Whether the status line's feedback goes with a new snapshot: a failure that the engine also
// showed as lastError is over once the engine no longer shows it.
bool feedbackOutlived(const std::wstring& feedback, const std::string& lastErrorBefore,
                      const std::string& lastErrorNow);

std::wstring exitAddressText(const Json& snapshot);
std::wstring exitLocationText(const Json& snapshot);
std::wstring measurementText(const Json& snapshot);

// Appends a sample and keeps the newest 90.
inline constexpr size_t kRateHistoryLength = 90;
void pushRateSample(std::deque<float>& history, float sample);

// The theme setting to dark (true) or light; "system" follows Windows' app mode, given as
// `systemAppsUseLight` (nullopt when it cannot be read, which counts as dark).
bool themeIsDark(const std::string& setting, std::optional<bool> systemAppsUseLight);

// The question asked when Tor cannot build the applied route; nullopt for any other error.
struct RouteBlockedQuestion {
    std::wstring message;
    std::wstring primaryLabel;
    std::string action;  // sent when the primary button is chosen
};
std::optional<RouteBlockedQuestion> routeBlockedQuestion(const std::string& lastError);

// Told once when the settings in force were replaced by the user's saved settings, read after
// defaults had been shown, and drafts made on those defaults were dropped.
inline constexpr const char* kDraftsDroppedNotice =
    "Your saved settings could be read and are shown now in place of the defaults. The changes you had made on the "
    "defaults were not kept: make them again on your settings if you still want them.";
// The same when the settings in force changed otherwise (settings.json changed outside Ombrix).
inline constexpr const char* kDraftsOfEarlierSettingsNotice =
    "The settings in force are not those your unsaved changes were made on: settings.json was changed outside "
    "Ombrix. Those changes were not kept: make them again on the settings shown if you still want them.";
// The status line when the user changes a page that has a draft of the run before, held while
// defaults are shown for unread saved settings: the newer change replaces it.
inline constexpr const wchar_t* kHeldDraftReplacedFeedback =
    L"Your change replaces this page's unsaved changes from your last run.";
// The status line once the saved settings that kept a change from being saved were read.
inline constexpr const wchar_t* kRefusedBeforeReadFeedback =
    L"Your saved settings were read and are shown now; the change refused before was not kept.";

// The line under the Settings page's title: unsaved changes, saved settings, or defaults shown in
// place of a settings.json that cannot be read yet.
struct SettingsStateLine {
    std::wstring text;
    bool warning = false;
};
// After a draft, defaults in force come before the saved settings: the user's file was removed or
// could not be loaded.
SettingsStateLine settingsStateLine(bool dirty, bool settingsUnread, bool defaultsInForce = false);

// The Bridges page's hint under the lines, and what it says while its values are defaults shown
// for saved settings that cannot be read yet.
std::wstring bridgeHint();
inline constexpr const wchar_t* kBridgesDefaultsShown =
    L"Defaults shown, not your saved bridges \u2014 they cannot be read yet, and Apply waits until they are.";

// The status line once settings.json changed outside Ombrix was taken up: the settings in force
// were replaced (the generation rose) while the snapshot before was not of an unread file, whose
// reading is no outside change. The engine's own sentence, which it logs; nullopt otherwise.
std::optional<std::wstring> outsideChangeFeedback(const Json& before, const Json& now);

// Whether a failed action's text is a refusal because the saved settings were unread.
bool refusedWhileUnread(const std::wstring& feedback);

// The values shown outside the child controls, beside the snapshot, that the signature covers.
struct DisplayExtras {
    double lifetimeRead = 0, lifetimeWritten = 0;
    size_t rateSamples = 0;
    float newestDown = 0, newestUp = 0;
    std::wstring feedback;
    bool feedbackFailed = false;
    const Json* routePlan = nullptr;
};
std::string displaySignature(const Json& snapshot, const DisplayExtras& extras);

}  // namespace ombrix
