#pragma once
// Which controls are enabled and the texts that follow the state beside the pages: the enabled
// rules, the New identity caption, the administrator switch's description, the settings switches'
// pending toggles and the empty states of the lists. Window-free; any thread.
#include <optional>
#include <string>

#include "common/json.h"

namespace ombrix {

// What the enabled rules look at beyond the snapshot.
struct EnableContext {
    int profileRow = 0;  // selection of the profile combo
    bool circuitSelected = false;
    bool savedRouteSelected = false;
    bool updateButtonEnabled = false;  // the update button model's answer
    bool updateBadgeEnabled = false;
    // False until the engine's first snapshot: nothing it says (the SOCKS port, say) is known yet.
    bool snapshotReceived = true;
};

// The rule of a control id; nullopt when the id has none (then: enabled unless busy).
std::optional<bool> enabledByRule(int id, const Json& snapshot, const EnableContext& context);

// "New identity", or "Wait 8s" while the cooldown runs.
std::wstring newIdentityCaption(const Json& snapshot);

// The description under "Run as administrator", from the snapshot's "admin".
std::wstring adminSwitchDescription(const Json& snapshot);

// A settings switch's shown value: the snapshot's, unless a pending toggle (in `overlay`) is still
// being saved. Removes the pending toggle once the snapshot confirms it or the save is over.
bool settingSwitchValue(Json& overlay, const char* key, bool snapshotValue, bool busy);

struct EmptyState {
    int icon;
    const wchar_t* text;
};
// The empty list's picture: `listId` 302, 352 or 218; `savedKind` the saved-route chip.
EmptyState emptyListState(int listId, const Json& snapshot, int savedKind);

}  // namespace ombrix
