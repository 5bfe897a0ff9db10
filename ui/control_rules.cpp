// Enabled rules and state-driven captions, kept free of windows so they are tested as tables.
#include "ui/control_rules.h"

#include "common/connection_status.h"
#include "ui/json_getters.h"
#include "common/text.h"

namespace ombrix {

// Turns a state snapshot and a small context into enabled flags, captions, descriptions and
// empty-list texts. The functions keep no state between calls, so the same arguments give the same
// answer; settingSwitchValue is the one that changes an argument, erasing from `overlay`. A
// control id goes through the switch here, where the context supplies what the snapshot lacks,
// such as selections.
std::optional<bool> enabledByRule(int id, const Json& s, const EnableContext& c) {
    const bool idle = !jsonBool(s, "busy", false), running = jsonBool(s, "running", false);
    const bool ready = jsonBool(s, "ready", false);
    const Json &exit = jsonObject(s, "exit"), &admin = jsonObject(s, "admin");
    switch (id) {
    // Ids 100 and 101 split on torEngaged: while idle exactly one of them is enabled, and while
    // busy neither is.
    case 100: return idle && !torEngaged(s);
    case 101: return idle && torEngaged(s);
    case 102: return idle && ready && jsonInt(s, "cooldown", 0) == 0;
    case 103: return idle && running;
    case 104: return idle && ready && jsonString(exit, "state", "") != "checking";
    case 105: return !jsonString(exit, "ip", "").empty();
    case 207: return idle && ready;
    case 208: return idle && (ready || c.profileRow == 0 || c.profileRow == 7);
    case 209: return idle && ready && jsonString(jsonObject(s, "measurement"), "state", "") != "measuring";
    case 215: return idle && ready;
    case 216: return idle;
    case 465: return idle && jsonBool(s, "controlReady", false);
    case 303: return idle && jsonBool(s, "connected", false) && c.circuitSelected;
    case 304: return c.circuitSelected;
    case 219: return c.savedRouteSelected;
    case 220: return idle && c.savedRouteSelected;
    case 202:
    case 203: return c.profileRow != 0;
    case 500: return c.updateButtonEnabled;
    case 504: return c.updateBadgeEnabled;
    case 133: return c.snapshotReceived;  // copies the SOCKS endpoint, unknown before
    // An explicit true keeps these enabled during busy, which falling through to nullopt would
    // not.
    case 501:
    case 502:
    case 132:
    case 134:
    case 300:
    case 351: return true;
    case 506: return idle && (jsonBool(admin, "available", false) || jsonBool(admin, "registered", false));
    default: return std::nullopt;
    }
}

std::wstring newIdentityCaption(const Json& s) {
    const int cooldown = jsonInt(s, "cooldown", 0);
    return cooldown < 1 ? L"New identity" : L"Wait " + std::to_wstring(cooldown) + L"s";
}

// Registration is tested before availability, and "reason" is read only when both are false. With
// registered true and elevated false the text is the "next time" one, whatever "available" says.
std::wstring adminSwitchDescription(const Json& s) {
    const Json& admin = jsonObject(s, "admin");
    const bool registered = jsonBool(admin, "registered", false), elevated = jsonBool(admin, "elevated", false);
    const bool available = jsonBool(admin, "available", false);
    const wchar_t* asksOnce = L"Start with administrator rights; Windows asks once";
    if (registered) return elevated ? L"On: starts with administrator rights, without a prompt"
                                    : L"On: applies the next time Ombrix starts";
    if (available) return elevated ? L"Administrator rights now; turn on to always start this way" : asksOnce;
    const std::string reason = jsonString(admin, "reason", "");
    return reason.empty() ? std::wstring(asksOnce) : fromUtf8(reason);
}

bool settingSwitchValue(Json& overlay, const char* key, bool snapshotValue, bool busy) {
    // The contains test must come first, because operator[] on a mutable object would insert a
    // null entry for a missing key.
    if (!overlay.is_object() || !overlay.contains(key)) return snapshotValue;
    const Json& pending = overlay[key];
    // With snapshot false and pending true, busy returns true and keeps the entry; once busy is
    // false the entry is erased and false is returned. A pending value that is not a boolean is
    // dropped too.
    if (pending.is_boolean() && pending.get<bool>() != snapshotValue && busy) return pending.get<bool>();
    overlay.erase(key);
    return snapshotValue;
}

// Lists 352 and 218 are settled by id alone; other ids get circuit texts, where "connected" must
// be tested before "running".
EmptyState emptyListState(int listId, const Json& s, int savedKind) {
    if (listId == 352) return {11, L"Tor activity will appear here."};
    if (listId == 218)
        return {28, savedKind == 0 ? L"No bookmarks yet. Save the current country choices below." : L"Applied routes appear here."};
    if (jsonBool(s, "connected", false)) return {10, L"No circuits match. Tor builds them on demand for new connections."};
    if (jsonBool(s, "running", false)) return {10, L"Waiting for Tor to become ready\u2026"};
    return {10, L"No circuits yet. Connect to build circuits."};
}

}  // namespace ombrix
