/*
 * Sorts actions by what they store: storesEdits matches names against a fixed list, and
 * isUpdateAnswer picks out the one save that updateAnswer builds. Both update functions take their
 * key names from kUpdateAnswerKeys, so builder and recogniser stay in step.
 */
#include "common/stored_edits.h"

namespace ombrix {

bool storesEdits(std::string_view action) {
    static constexpr std::string_view kStoring[] = {"settings.save", "bridges.apply",  "route.apply",
                                                    "route.reset",   "route.build",    "bookmark.save",
                                                    "bookmark.delete", "history.delete"};
    for (std::string_view name : kStoring)
        if (action == name) return true;
    return false;
}

Json updateAnswer(bool checkForUpdates) {
    const auto [check, asked] = kUpdateAnswerKeys;
    return Json{{"settings", {{check, checkForUpdates}, {asked, true}}}};
}

bool isUpdateAnswer(std::string_view action, const Json& args) {
    // Exactly one argument is allowed, so a generation beside "settings" makes this an ordinary
    // edit.
    if (action != "settings.save" || !args.is_object() || args.size() != 1) return false;
    const auto settings = args.find("settings");
    if (settings == args.end() || !settings->is_object() || settings->size() != kUpdateAnswerKeys.size()) return false;
    const auto [check, asked] = kUpdateAnswerKeys;
    const auto on = settings->find(check), answered = settings->find(asked);
    // The first setting may be either boolean; the second must be true.
    return on != settings->end() && on->is_boolean() && answered != settings->end() && *answered == true;
}

}  // namespace ombrix
