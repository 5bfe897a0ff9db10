#include "engine/measurement_history.h"

#include <chrono>

namespace ombrix {

namespace {

bool isExitProbe(const Json& record) {
    if (!record.is_object()) return false;
    const auto quality = record.find("quality");
    return quality != record.end() && quality->is_string() && quality->get_ref<const std::string&>() == "exit_probe";
}

}  // namespace

void appendHistoryRecord(Json& history, Json record) {
    history.push_back(std::move(record));
    trimHistoryRecords(history);
}

void trimHistoryRecords(Json& history) {
    if (history.size() <= kHistoryRecords) return;
    std::size_t excess = history.size() - kHistoryRecords;

    // One pass keeps the order: drop the oldest probes while some are still to go.
    Json kept = Json::array();
    for (Json& item : history) {
        if (excess > 0 && isExitProbe(item)) {
            --excess;
            continue;
        }
        kept.push_back(std::move(item));
    }
    // Not enough probes: the oldest of what is left goes.
    if (excess > 0) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(excess));
    history = std::move(kept);
}

long long unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace ombrix
