#pragma once
// The saved view state ("ui" in the window preferences) as plain values: written with every member,
// read back tolerant of damage, migrated from older versions and clamped so that no page, item or
// slider position that does not exist can be selected. Window-free; any thread.
#include <array>
#include <optional>
#include <string>

#include "common/json.h"

namespace ombrix {

inline constexpr int kViewStateVersion = 3;
// The controls whose texts the view state keeps, in the order they are written and restored.
inline constexpr std::array<int, 10> kViewStateFields = {204, 205, 206, 214, 221, 402, 300, 451, 453, 454};

// The pages that hold drafts, each with its own dirty flag, fields and choices.
enum class DraftPage { Route, Bridges, Settings };
inline constexpr std::array<DraftPage, 3> kDraftPages = {DraftPage::Route, DraftPage::Bridges, DraftPage::Settings};

struct ViewStateValues {
    int page = 0;
    int routeMode = 0;
    bool routeDirty = false, bridgeDirty = false, settingsDirty = false;
    std::optional<std::pair<double, double>> lifetime;  // (read, written) bytes; absent: nothing stored
    std::array<std::optional<std::string>, kViewStateFields.size()> fields;  // UTF-8; absent: not restored
    int preset = 0, hops = 1, performance = 55, safety = 45;
    int savedKind = 0, logFilter = 0;
    bool followLog = true;
    bool bridgeEnabled = false;
    int bridgeType = 0;
    int theme = 0;  // theme combo item: 0 System, 1 Light, 2 Dark
    int checkInterval = 30;
    // What each page's draft was made on (settingsBasis of the snapshot shown then), by DraftPage:
    // pages can differ when a newer change of one replaced a draft held for the saved settings.
    std::array<std::string, kDraftPages.size()> draftBases;
    // Read only: drafts stored were not restored, as the settings shown now are not those they
    // were made on; and whether all of those were made on defaults shown for unread saved settings.
    bool draftsDropped = false, draftsMadeOnDefaults = false;
    // Read only: drafts stored wait to be judged, as the settings shown now are defaults shown for
    // unread saved settings; read them again with the basis of the saved settings once read.
    bool draftsHeld = false;

    bool& dirty(DraftPage page);
    bool dirty(DraftPage page) const;
    std::string& basis(DraftPage page) { return draftBases[static_cast<size_t>(page)]; }
    const std::string& basis(DraftPage page) const { return draftBases[static_cast<size_t>(page)]; }
};

// The page whose draft the control's text is part of; nullopt for a control that holds none.
std::optional<DraftPage> draftPageOf(int controlId);
// Whether the control's text is part of a draft (the Route, Bridges or Settings page's edits).
bool isDraftField(int controlId);

// What a draft is made on: the settings, route and bridges of a snapshot, and whether they were
// defaults shown in place of saved settings that could not be read. Equal text, equal settings.
std::string settingsBasis(const Json& snapshot);

// The object stored; the totals are rounded down to whole MiB. Each page's basis is stored beside
// "draftBasis", which holds the one basis of every draft (empty when they differ): a file without
// the pages' bases, written before, is read with that one for all.
Json writeViewState(const ViewStateValues& values);

// The values to apply. A field is present only when stored as a string and allowed by its draft's
// stored dirty flag; the totals only when stored. Given the basis of the snapshot shown now,
// drafts made on any other (or on an unknown one) are dropped; given the basis of defaults shown
// for unread saved settings, they are held, neither restored nor dropped.
ViewStateValues readViewState(const Json& stored, const std::optional<std::string>& basisNow = std::nullopt);

// The view with the drafts of another (those held while defaults are shown), so that a view state
// written meanwhile keeps them: page by page, a draft of the view itself (a newer change, made on
// what is shown) wins over the held one.
ViewStateValues withDraftsOf(ViewStateValues view, const ViewStateValues& drafts);

// Drops a page's draft from a stored view state (one whose drafts are held), as a newer change of
// that page replaces it; whether it held one.
bool dropStoredDraft(Json& stored, DraftPage page);

}  // namespace ombrix
