/*
 * Enforces the nesting limit in two places: during parsing, before a container that is too deep
 * gets built, and on a finished value, with a heap-held list in place of recursion.
 */
#include "common/json_limits.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace ombrix {

Json parseJsonBounded(std::string_view text, const std::string& tooDeepMessage, int limit) {
    return Json::parse(
        text,
        [&](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            // The outermost container starts at depth 0, so limit 1 accepts [] and throws at the
            // second bracket of [[]].
            if (opens && depth >= limit) throw std::runtime_error(tooDeepMessage);
            return true;
        },
        true, false);
}

bool jsonNestingWithin(const Json& value, int limit) {
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, level] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        if (level + 1 > limit) return false;
        for (const Json& child : *item) {
            if (child.is_structured()) pending.emplace_back(&child, level + 1);
        }
    }
    return true;
}

}  // namespace ombrix
