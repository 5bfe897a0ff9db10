// The intake's texts and decisions, kept free of windows so they are tested as tables.
#include "ui/intake_models.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

#include "common/build_config.h"
#include "common/settings_file_lines.h"
#include "common/stored_edits.h"
#include "common/text.h"
#include "ui/countries.h"
#include "ui/formatters.h"
#include "ui/json_getters.h"

namespace ombrix {

// Three outcomes: nullopt keeps the current feedback, an empty text clears it, other text replaces
// it. Actions whose text depends on the result or on the state are handled before the table; an
// action found in neither place reads "Done."
std::optional<std::wstring> resultFeedback(const std::string& action, const Json& result, bool running,
                                           bool previewCurrent) {
    static const std::map<std::string, const wchar_t*> kFixed = {
        {"route.build", L"Path requested. The Circuits page shows build progress."},
        {"settings.save", L"Settings saved."},
        {"bridges.apply", L"Bridge settings applied."},
        {"tor.checkExit", L"Exit check requested through Tor."},
        {"route.measure", L"Measurement started. The result appears on the Route page."},
        {"tor.newIdentity", L"New circuits requested; existing connections and saved guards are preserved."},
        {"tor.start", L"Tor is starting. Watch the bootstrap progress."},
        {"tor.restart", L"Tor is starting. Watch the bootstrap progress."},
        {"tor.stop", L"Tor stopped."},
        {"clipboard.copy", L"Copied to the clipboard."},
        {"bookmark.save", L"Saved routes updated."},
        {"bookmark.delete", L"Saved routes updated."},
        {"history.delete", L"Saved routes updated."},
        {"tor.resetGuards", L"Guard recovery requested. Tor is reconnecting."},
        {"admin.enable", L"Ombrix now starts with administrator rights."},
        {"admin.disable", L"Ombrix starts without administrator rights from the next launch."},
    };
    if (action == "window.theme") return std::nullopt;
    // The state says that Tor waits and why, for as long as it does; a line here would outlast it.
    if ((action == "tor.start" || action == "tor.restart") && jsonBool(result, "waiting", false)) return L"";
    // A preview that arrives after further edits is reported as out of date, matching
    // actionResult, which then does not store its plan.
    if (action == "route.preview")
        return previewCurrent ? L"Route preview ready. Apply when you are ready."
                              : L"Route choices changed. Preview again for the current selection.";
    // `running` comes from the last snapshot and decides whether the route is in use now or waits
    // for a connection.
    if (action == "route.apply" || action == "route.reset")
        return running ? L"Route applied. New connections use it; the exit is verified again automatically."
                       : L"Route saved. Connect to use it.";
    if (action == "countries.refresh") {
        const Json& countries = jsonObject(result, "countries");
        auto count = [&](const char* key) { return std::to_wstring(jsonArray(countries, key).size()); };
        return L"Country lists refreshed: " + count("entry") + L" entry / " + count("middle") + L" middle / " +
               count("exit") + L" exit.";
    }
    auto fixed = kFixed.find(action);
    return fixed != kFixed.end() ? fixed->second : L"Done.";
}

// Host and address come from build constants, which are plain bytes and are widened to join the
// text.
std::wstring bridgeHint() {
    return L"One bridge per line, for the selected transport. Get bridge lines from " + widenAscii(kBridgeHost) +
           L", the Tor Project's Telegram bot or by email to " + widenAscii(kBridgeEmail) +
           L". The configuration is verified before Tor restarts.";
}

// The order of the tests is the order of importance: unread settings outrank a draft, and a draft
// outranks defaults in force. A draft made while settings are unread therefore says that it cannot
// be saved, not that saving applies it. The last line alone is no warning.
SettingsStateLine settingsStateLine(bool dirty, bool settingsUnread, bool defaultsInForce) {
    if (settingsUnread)
        return {dirty ? L"Defaults shown, not your saved settings \u2014 changes cannot be saved until they are read"
                      : L"Defaults shown, not your saved settings \u2014 they cannot be read yet",
                true};
    if (dirty) return {L"Unsaved changes \u2014 save to apply them", true};
    if (defaultsInForce)
        return {L"Defaults in force \u2014 your saved settings were removed or could not be loaded", true};
    return {L"Settings are saved for this Windows user", false};
}

// Reports a rise in the settings generation between two snapshots: 3 to 4 gives the line, while 4
// to 4 or 4 to 1 gives none. A missing or non-integer generation on either side gives none, and
// neither does a rise while either snapshot has its settings unread.
std::optional<std::wstring> outsideChangeFeedback(const Json& before, const Json& now) {
    const auto generation = [](const Json& snapshot) -> std::optional<std::int64_t> {
        const auto found = snapshot.find(kSettingsGenerationKey);
        if (found == snapshot.end() || !found->is_number_integer()) return std::nullopt;
        return found->get<std::int64_t>();
    };
    const auto was = generation(before), is = generation(now);
    if (!was || !is || *is <= *was || jsonBool(before, "settingsUnread", false) ||
        jsonBool(now, "settingsUnread", false))
        return std::nullopt;
    // The path as the engine writes it: its data folder's text joined with the file's name.
    const std::filesystem::path folder(fromUtf8(jsonString(now, "dataDirectory", "")));
    // The path join adds the separator where needed; with no data folder in the snapshot the name
    // stands alone.
    const std::filesystem::path file = folder / L"settings.json";
    return fromUtf8(settingsChangedOutsideLine(pathToUtf8(file)));
}

// Recognises the refusal by its wording, so the texts that contain this phrase must change
// together with it; otherwise setState would leave the old refusal standing.
bool refusedWhileUnread(const std::wstring& feedback) {
    return feedback.find(L" until your saved settings can be read: ") != std::wstring::npos;
}

// True when the line repeats an error that the new snapshot no longer reports. If lastError goes
// from "A" to empty, a feedback of "A" is outlived, but a feedback of "B" came from elsewhere and
// stays.
bool feedbackOutlived(const std::wstring& feedback, const std::string& lastErrorBefore,
                      const std::string& lastErrorNow) {
    return !feedback.empty() && lastErrorNow != lastErrorBefore && feedback == fromUtf8(lastErrorBefore);
}

// A known address wins over the check's state, so it stays visible during a new check. Without
// one, "stale" reads as checking just while Tor runs; after a stop it falls through to the error
// or to "Not checked".
std::wstring exitAddressText(const Json& s) {
    const Json& exit = jsonObject(s, "exit");
    const std::string ip = jsonString(exit, "ip", ""), state = jsonString(exit, "state", "");
    if (!ip.empty()) return fromUtf8(ip);
    if (state == "checking" || (state == "stale" && jsonBool(s, "running", false))) return L"Checking\u2026";
    if (!jsonString(exit, "error", "").empty()) return L"Check failed";
    return L"Not checked";
}

// Falls back in steps: a listed country by name, an address without such a country, then what the
// user can expect next, depending on whether Tor runs.
std::wstring exitLocationText(const Json& s) {
    const Json& exit = jsonObject(s, "exit");
    const std::string country = jsonString(exit, "country", "");
    if (countryIndex(country) >= 0) return countryName(country);
    if (!jsonString(exit, "ip", "").empty()) return L"Location unavailable";
    return jsonBool(s, "running", false) ? L"Verified automatically when Tor is ready" : L"Connect to see your exit";
}

// The state is tested before the figures, so a new or failed measurement hides the numbers of an
// earlier one still in the snapshot.
std::wstring measurementText(const Json& s) {
    const Json& m = jsonObject(s, "measurement");
    const std::string state = jsonString(m, "state", "");
    if (state == "measuring") return L"Measuring\u2026 1 MiB through Tor";
    if (state == "error") return L"Measurement failed \u2014 see the log";
    // The contains test must come first: `m` is const, and indexing a const object by a missing
    // key is not allowed.
    if (m.contains("kbps") && m["kbps"].is_number()) {
        const std::string country = jsonString(m, "country", "");
        return std::to_wstring(saturatedInt(m["kbps"].get<double>(), 0)) + L" Kbps  \u00b7  " +
               std::to_wstring(jsonInt(m, "latencyMs", 0)) + L" ms first byte  \u00b7  " +
               (country.empty() ? std::wstring(L"exit not attributed") : countryName(country));
    }
    return L"Measure downloads 1 MiB through an isolated Tor stream.";
}

// New samples go to the back, where setState reads the latest one, and the oldest leave from the
// front once the history is full.
void pushRateSample(std::deque<float>& history, float sample) {
    history.push_back(sample);
    while (history.size() > kRateHistoryLength) history.pop_front();
}

// Dark is the fallback for an unknown setting, and for "system" when Windows' mode could not be
// read.
bool themeIsDark(const std::string& setting, std::optional<bool> systemAppsUseLight) {
    if (setting == "light") return false;
    if (setting == "system") return !systemAppsUseLight.value_or(false);
    return true;
}

// rfind with position 0 tests the start of the text, so an error that merely mentions the phrase
// later asks nothing. The wording then picks the remedy: saved guards lead to tor.resetGuards,
// everything else to route.reset. Both texts have to stay in step with the error's author.
std::optional<RouteBlockedQuestion> routeBlockedQuestion(const std::string& lastError) {
    if (lastError.rfind("The applied route cannot be built", 0) != 0) return std::nullopt;
    if (lastError.find("saved entry guards") != std::string::npos)
        return RouteBlockedQuestion{
            L"Tor's saved entry guards are all in other countries, and Tor will not add new ones while that list is "
            L"full. Reset the saved guards and restart Tor? Choosing fresh guards has a small anonymity cost.",
            L"Reset guards", "tor.resetGuards"};
    return RouteBlockedQuestion{L"Tor cannot build a circuit with the countries in the applied route. Restore Tor's "
                                L"default routing and restart Tor?",
                                L"Restore default", "route.reset"};
}

namespace {

// Whole bytes shifted down by `bits`; values beyond 2^53 or not finite read as 0.
long long steps(double value, int bits) {
    // The range test precedes the cast because converting a double that does not fit into an
    // integer is undefined. Shifting 10000 by 12 gives 2, so the value moves once per 4096 bytes.
    if (!std::isfinite(value) || value < 0 || value > 9007199254740992.0) return 0;
    return static_cast<long long>(value) >> bits;
}

// Invalid UTF-8 is replaced, since the default handler would throw in the middle of a snapshot.
// Indent -1 keeps the text on one line.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Joins what the window shows into one string that setState compares with the last one. A newly
// drawn value has to be added here too, or a change in it alone brings no repaint.
std::string displaySignature(const Json& s, const DisplayExtras& x) {
    std::string sig;
    auto add = [&](const std::string& part) {
        sig += part;
        // The separator keeps neighbouring parts apart: without it "1", "23" and "12", "3" would
        // look the same.
        sig += '\x1f';
    };
    for (const char* key : {"status", "lastError", "operation", "version"}) add(jsonString(s, key, ""));
    for (const char* key : {"running", "connected", "ready", "busy", "geoipAvailable"})
        add(jsonBool(s, key, false) ? "1" : "0");
    for (const char* key : {"bootstrap", "socksPort", "controlPort", "uptime", "cooldown", "pid"})
        add(std::to_string(jsonInt(s, key, 0)));
    for (const char* key : {"exit", "route", "measurement"}) add(compact(jsonObject(s, key)));
    const Json& transfer = jsonObject(s, "transfer");
    add(std::to_string(steps(jsonNumber(transfer, "read"), 12)));
    add(std::to_string(steps(jsonNumber(transfer, "written"), 12)));
    // Lifetime totals move the signature once per 65536 bytes, more coarsely than the counters
    // above.
    add(std::to_string(steps(x.lifetimeRead, 16)));
    add(std::to_string(steps(x.lifetimeWritten, 16)));
    add(std::to_string(x.rateSamples));
    add(std::to_string(x.newestDown));
    add(std::to_string(x.newestUp));
    const Json& circuits = jsonArray(s, "circuits");
    // Circuits count by their number and by how many are built; other changes to them leave the
    // signature as it is, and setState refreshes the circuit list separately.
    add(std::to_string(circuits.size()));
    size_t built = 0;
    for (const Json& c : circuits) built += jsonString(c, "status", "") == "BUILT" ? 1 : 0;
    add(std::to_string(built));
    add(toUtf8(x.feedback));
    add(x.feedbackFailed ? "failed" : "");
    // A null plan still adds an empty part, so the later parts keep their places.
    add(x.routePlan ? compact(*x.routePlan) : std::string());
    add(compact(jsonObject(s, "update")));
    return sig;
}

}  // namespace ombrix
