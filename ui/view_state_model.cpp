// The saved view state's format, version 3, and its migration from older versions.
#include "ui/view_state_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ui/json_getters.h"

namespace ombrix {

namespace {

double wholeMiB(double bytes) {
    if (!std::isfinite(bytes) || bytes < 0) return 0;
    return std::floor(bytes / 1048576.0) * 1048576.0;
}

int clampedInt(const Json& ui, const char* key, int fallback, int low, int high) {
    return std::clamp(jsonInt(ui, key, fallback), low, high);
}

constexpr char kDefaultsMark = 'd';

bool madeOnDefaults(const std::string& basis) { return !basis.empty() && basis.front() == kDefaultsMark; }

}  // namespace

bool isDraftField(int id) { return (id >= 204 && id <= 214) || id == 402 || id >= 451; }

std::string settingsBasis(const Json& snapshot) {
    // FNV-1a over the three as stored: the same in every run, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* key : {"settings", "route", "bridges"}) {
        for (const char c : jsonObject(snapshot, key).dump(-1, ' ', true, Json::error_handler_t::replace) + '\n') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    }
    char text[24];
    std::snprintf(text, sizeof text, "%c%016llx", jsonBool(snapshot, "settingsUnread", false) ? kDefaultsMark : 's',
                  static_cast<unsigned long long>(hash));
    return text;
}

Json writeViewState(const ViewStateValues& v) {
    Json fields = Json::object();
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        fields[std::to_string(kViewStateFields[i])] = v.fields[i].value_or(std::string());
    const auto lifetime = v.lifetime.value_or(std::pair<double, double>{0, 0});
    return Json{{"uiVersion", kViewStateVersion},
                {"tab", v.page},
                {"routeMode", v.routeMode},
                {"routeDirty", v.routeDirty},
                {"bridgeDirty", v.bridgeDirty},
                {"settingsDirty", v.settingsDirty},
                {"lifetime", {{"read", wholeMiB(lifetime.first)}, {"written", wholeMiB(lifetime.second)}}},
                {"fields", fields},
                {"preset", v.preset},
                {"hops", v.hops},
                {"performance", v.performance},
                {"safety", v.safety},
                {"savedKind", v.savedKind},
                {"logFilter", v.logFilter},
                {"followLog", v.followLog},
                {"bridgeEnabled", v.bridgeEnabled},
                {"bridgeType", v.bridgeType},
                {"settingsDraft", {{"theme", v.theme}, {"checkInterval", v.checkInterval}}},
                {"draftBasis", v.draftBasis}};
}

ViewStateValues readViewState(const Json& ui, const std::optional<std::string>& basisNow) {
    ViewStateValues v;
    if (!ui.is_object()) return v;
    const int version = jsonInt(ui, "uiVersion", 0);
    // Before version 3 the sidebar had no Overview page at its head.
    const long long tab = static_cast<long long>(jsonInt(ui, "tab", 0)) + (version < 3 ? 1 : 0);
    v.page = static_cast<int>(std::clamp<long long>(tab, 0, 6));
    v.routeMode = clampedInt(ui, "routeMode", 0, 0, 2);
    v.routeDirty = jsonBool(ui, "routeDirty", false);
    v.bridgeDirty = jsonBool(ui, "bridgeDirty", false);
    v.settingsDirty = jsonBool(ui, "settingsDirty", false);
    v.draftBasis = jsonString(ui, "draftBasis", "");
    const bool drafts = v.routeDirty || v.bridgeDirty || v.settingsDirty;
    if (basisNow && drafts && madeOnDefaults(*basisNow)) {
        // Defaults shown say nothing of the saved settings the drafts may have been made on.
        v.draftsHeld = true;
        v.routeDirty = v.bridgeDirty = v.settingsDirty = false;
    } else if (basisNow && drafts && v.draftBasis != *basisNow) {
        // Made on other settings than those in force now: restored, one click would save them.
        v.draftsDropped = true;
        v.draftsMadeOnDefaults = madeOnDefaults(v.draftBasis);
        v.routeDirty = v.bridgeDirty = v.settingsDirty = false;
    }
    if (ui.contains("lifetime")) {
        const Json& lifetime = jsonObject(ui, "lifetime");
        auto positive = [](double x) { return std::isfinite(x) && x > 0 ? x : 0.0; };
        v.lifetime = std::pair{positive(jsonNumber(lifetime, "read")), positive(jsonNumber(lifetime, "written"))};
    }
    const Json& fields = jsonObject(ui, "fields");
    for (size_t i = 0; i < kViewStateFields.size(); ++i) {
        const int id = kViewStateFields[i];
        const bool allowed = !isDraftField(id) || (id >= 204 && id <= 214 && v.routeDirty) ||
                             (id == 402 && v.bridgeDirty) || (id >= 451 && v.settingsDirty);
        const std::string key = std::to_string(id);
        if (allowed && fields.contains(key) && fields[key].is_string()) v.fields[i] = fields[key].get<std::string>();
    }
    v.preset = clampedInt(ui, "preset", 0, 0, 7);
    v.hops = clampedInt(ui, "hops", 1, 0, 5);
    v.performance = clampedInt(ui, "performance", 55, 0, 100);
    v.safety = clampedInt(ui, "safety", 45, 0, 100);
    v.savedKind = clampedInt(ui, "savedKind", 0, 0, 1);
    v.logFilter = clampedInt(ui, "logFilter", 0, 0, 2);
    v.followLog = jsonBool(ui, "followLog", true);
    v.bridgeEnabled = jsonBool(ui, "bridgeEnabled", false);
    v.bridgeType = clampedInt(ui, "bridgeType", 0, 0, 3);
    const Json& draft = jsonObject(ui, "settingsDraft");
    const int theme = jsonInt(draft, "theme", 0);
    // Before version 3 the theme items were Dark and Light only.
    v.theme = version >= 3 ? std::clamp(theme, 0, 2) : (theme == 1 ? 1 : 2);
    v.checkInterval = clampedInt(draft, "checkInterval", 30, 0, 86400);
    return v;
}

ViewStateValues withDraftsOf(ViewStateValues view, const ViewStateValues& drafts) {
    view.routeDirty = drafts.routeDirty;
    view.bridgeDirty = drafts.bridgeDirty;
    view.settingsDirty = drafts.settingsDirty;
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        if (isDraftField(kViewStateFields[i])) view.fields[i] = drafts.fields[i];
    view.preset = drafts.preset;
    view.hops = drafts.hops;
    view.performance = drafts.performance;
    view.safety = drafts.safety;
    view.bridgeEnabled = drafts.bridgeEnabled;
    view.bridgeType = drafts.bridgeType;
    view.theme = drafts.theme;
    view.checkInterval = drafts.checkInterval;
    view.draftBasis = drafts.draftBasis;
    return view;
}

}  // namespace ombrix
