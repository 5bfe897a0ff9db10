// The saved view state's format, version 3, and its migration from older versions.
#include "ui/view_state_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ui/json_getters.h"

namespace ombrix {

namespace {

// Turns ViewStateValues into the stored JSON and back, and decides which unsaved drafts survive
// the trip. Each page's draft carries a basis, a fingerprint of the settings it was made on;
// readViewState compares it with the current one and keeps, drops or holds the draft. Clearing a
// page's dirty flag is what discards its draft, since the field texts are read only for dirty
// pages. Held drafts stay in their JSON form, where withDraftsOf and dropStoredDraft let later
// code merge them or give one up.
double wholeMiB(double bytes) {
    if (!std::isfinite(bytes) || bytes < 0) return 0;
    // Rounds down to a full MiB: 1500000 bytes become 1048576, and anything below 1048576 becomes
    // 0.
    return std::floor(bytes / 1048576.0) * 1048576.0;
}

int clampedInt(const Json& ui, const char* key, int fallback, int low, int high) {
    return std::clamp(jsonInt(ui, key, fallback), low, high);
}

constexpr char kDefaultsMark = 'd';

// The mark is the first character settingsBasis writes. An empty, unknown basis does not count as
// made on defaults.
bool madeOnDefaults(const std::string& basis) { return !basis.empty() && basis.front() == kDefaultsMark; }

// By DraftPage: the page's dirty flag and the key of its basis in "draftBases".
constexpr const char* kDirtyKeys[] = {"routeDirty", "bridgeDirty", "settingsDirty"};
constexpr const char* kBasisKeys[] = {"route", "bridges", "settings"};

// The enum value is the array position, so kDirtyKeys and kBasisKeys must keep the order of
// DraftPage.
size_t index(DraftPage page) { return static_cast<size_t>(page); }

bool anyDraft(const ViewStateValues& v) {
    return v.routeDirty || v.bridgeDirty || v.settingsDirty;
}

// The basis of every draft (of every page when there is none); empty when they differ, which a
// reader that knows only this one takes for an unknown basis.
std::string sharedBasis(const ViewStateValues& v) {
    // Clean pages are ignored as soon as one page has a draft: with only route dirty on basis A
    // and bridges clean on B the result is A, with both dirty it is empty.
    const bool drafts = anyDraft(v);
    const std::string* shared = nullptr;
    for (const DraftPage page : kDraftPages) {
        if (drafts && !v.dirty(page)) continue;
        if (!shared) shared = &v.basis(page);
        else if (*shared != v.basis(page)) return {};
    }
    return shared ? *shared : std::string();
}

// One page's draft of `from` into `to`: its flag, basis, fields and choices.
void copyDraft(ViewStateValues& to, const ViewStateValues& from, DraftPage page) {
    to.dirty(page) = from.dirty(page);
    to.basis(page) = from.basis(page);
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        if (draftPageOf(kViewStateFields[i]) == page) to.fields[i] = from.fields[i];
    switch (page) {
    case DraftPage::Route:
        to.preset = from.preset;
        to.hops = from.hops;
        to.performance = from.performance;
        to.safety = from.safety;
        break;
    case DraftPage::Bridges:
        to.bridgeEnabled = from.bridgeEnabled;
        to.bridgeType = from.bridgeType;
        break;
    case DraftPage::Settings:
        to.theme = from.theme;
        to.checkInterval = from.checkInterval;
        break;
    }
}

}  // namespace

bool& ViewStateValues::dirty(DraftPage page) {
    return page == DraftPage::Route ? routeDirty : page == DraftPage::Bridges ? bridgeDirty : settingsDirty;
}

// The cast only reuses the page selection above; the flag is read, not written.
bool ViewStateValues::dirty(DraftPage page) const { return const_cast<ViewStateValues&>(*this).dirty(page); }

// The Settings range has no upper end, so any view state field given an id from 451 up becomes a
// Settings draft and is restored only while that page is dirty. Ids without a page are restored
// whatever the basis.
std::optional<DraftPage> draftPageOf(int id) {
    if (id >= 204 && id <= 214) return DraftPage::Route;
    if (id == 402) return DraftPage::Bridges;
    if (id >= 451) return DraftPage::Settings;
    return std::nullopt;
}

bool isDraftField(int id) { return draftPageOf(id).has_value(); }

std::string settingsBasis(const Json& snapshot) {
    // FNV-1a over the three as stored: the same in every run, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    // The order of the keys is part of the fingerprint: changing it would make every stored draft
    // look made on other settings. Invalid UTF-8 is replaced rather than thrown on, and the
    // newline, which dump escapes inside strings, separates the three parts.
    for (const char* key : {"settings", "route", "bridges"}) {
        for (const char c : jsonObject(snapshot, key).dump(-1, ' ', true, Json::error_handler_t::replace) + '\n') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    }
    // One mark, 16 hex digits and the terminator take 18 characters.
    char text[24];
    std::snprintf(text, sizeof text, "%c%016llx", jsonBool(snapshot, "settingsUnread", false) ? kDefaultsMark : 's',
                  static_cast<unsigned long long>(hash));
    return text;
}

Json writeViewState(const ViewStateValues& v) {
    Json fields = Json::object();
    // An unset field is stored as an empty string, so it reads back as set and empty rather than
    // as missing.
    for (size_t i = 0; i < kViewStateFields.size(); ++i)
        fields[std::to_string(kViewStateFields[i])] = v.fields[i].value_or(std::string());
    const auto lifetime = v.lifetime.value_or(std::pair<double, double>{0, 0});
    Json bases = Json::object();
    for (const DraftPage page : kDraftPages) bases[kBasisKeys[index(page)]] = v.basis(page);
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
                {"draftBasis", sharedBasis(v)},
                {"draftBases", bases}};
}

// Without basisNow the drafts are not judged and keep their stored flags, which is how viewState
// gets held drafts back to merge them. Input that is not an object yields the default values.
ViewStateValues readViewState(const Json& ui, const std::optional<std::string>& basisNow) {
    ViewStateValues v;
    if (!ui.is_object()) return v;
    // A missing version counts as 0 and gets the older rules: tab 0 becomes page 1, and tab 6
    // becomes 7, clamped to 6.
    const int version = jsonInt(ui, "uiVersion", 0);
    // Before version 3 the sidebar had no Overview page at its head.
    const long long tab = static_cast<long long>(jsonInt(ui, "tab", 0)) + (version < 3 ? 1 : 0);
    // The sum is made in long long so that adding 1 to the largest int cannot overflow before the
    // clamp.
    v.page = static_cast<int>(std::clamp<long long>(tab, 0, 6));
    v.routeMode = clampedInt(ui, "routeMode", 0, 0, 2);
    // Files written before the pages had bases of their own have the one basis of all drafts.
    const std::string shared = jsonString(ui, "draftBasis", "");
    const Json& bases = jsonObject(ui, "draftBases");
    for (const DraftPage page : kDraftPages) {
        v.dirty(page) = jsonBool(ui, kDirtyKeys[index(page)], false);
        v.basis(page) = jsonString(bases, kBasisKeys[index(page)], shared);
    }
    // Tested before any comparison, so even a draft whose basis equals the current defaults is
    // held until the settings are read.
    if (basisNow && anyDraft(v) && madeOnDefaults(*basisNow)) {
        // Defaults shown say nothing of the saved settings the drafts may have been made on.
        v.draftsHeld = true;
        // With the flags cleared the field loop below skips the drafts' texts; the caller keeps
        // the JSON to judge later.
        v.routeDirty = v.bridgeDirty = v.settingsDirty = false;
    } else if (basisNow) {
        // Made on other settings than those in force now: restored, one click would save them.
        bool allOnDefaults = true;
        for (const DraftPage page : kDraftPages) {
            // Pages are judged separately: with s1 stored for route, s2 for bridges and s2 in
            // force, route is dropped and bridges stays.
            if (!v.dirty(page) || v.basis(page) == *basisNow) continue;
            v.dirty(page) = false;
            v.draftsDropped = true;
            allOnDefaults = allOnDefaults && madeOnDefaults(v.basis(page));
        }
        // allOnDefaults is still true when nothing was dropped, hence the first condition. One
        // dropped draft made on settings really read is enough to make this false, which selects
        // the other notice.
        v.draftsMadeOnDefaults = v.draftsDropped && allOnDefaults;
    }
    if (ui.contains("lifetime")) {
        const Json& lifetime = jsonObject(ui, "lifetime");
        // These values are added to running totals on restore, so a negative or non-finite one
        // counts as 0.
        auto positive = [](double x) { return std::isfinite(x) && x > 0 ? x : 0.0; };
        v.lifetime = std::pair{positive(jsonNumber(lifetime, "read")), positive(jsonNumber(lifetime, "written"))};
    }
    const Json& fields = jsonObject(ui, "fields");
    for (size_t i = 0; i < kViewStateFields.size(); ++i) {
        const int id = kViewStateFields[i];
        const std::optional<DraftPage> page = draftPageOf(id);
        // This needs the dirty flags as judged above, so the loop must stay after that step.
        const bool allowed = !page || v.dirty(*page);
        const std::string key = std::to_string(id);
        // Indexing a const object with an absent key is undefined in the JSON library, so contains
        // has to come first.
        if (allowed && fields.contains(key) && fields[key].is_string()) v.fields[i] = fields[key].get<std::string>();
    }
    // Choices are read even for clean or dropped pages; restoreDrafts applies a page's choices
    // only when its flag is set.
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
    // Left unclamped here because the older format maps differently: there 1 stays 1 and
    // everything else, a missing value included, becomes 2, while version 3 defaults to 0.
    const int theme = jsonInt(draft, "theme", 0);
    // Before version 3 the theme items were Dark and Light only.
    v.theme = version >= 3 ? std::clamp(theme, 0, 2) : (theme == 1 ? 1 : 2);
    v.checkInterval = clampedInt(draft, "checkInterval", 30, 0, 86400);
    return v;
}

// A page already dirty in view keeps its own newer draft; fields belonging to no page always stay
// those of view.
ViewStateValues withDraftsOf(ViewStateValues view, const ViewStateValues& drafts) {
    for (const DraftPage page : kDraftPages)
        if (drafts.dirty(page) && !view.dirty(page)) copyDraft(view, drafts, page);
    return view;
}

// Only the flag is cleared, which is enough for readViewState to ignore the page's texts. The
// result is true just once per stored draft, so draftEdited reports the loss on the first edit and
// not on later ones.
bool dropStoredDraft(Json& stored, DraftPage page) {
    const char* key = kDirtyKeys[index(page)];
    if (!jsonBool(stored, key, false)) return false;
    stored[key] = false;
    return true;
}

}  // namespace ombrix
