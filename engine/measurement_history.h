#pragma once
// The measurement history of settings.json: speed measurements ("clean") and exit probes
// ("exit_probe") in one array, oldest first.
#include "common/json.h"

#include <cstddef>

namespace ombrix {

inline constexpr std::size_t kHistoryRecords = 200;

// Appends record; past kHistoryRecords the oldest exit probes leave first, and a speed
// measurement (which the preset scoring reads for 30 days) only when no probe is left. The
// automatic exit check adds a probe every 30 s, which would otherwise push every measurement
// out within 100 minutes. Elements that are not records of either kind count as measurements.
void appendHistoryRecord(Json& history, Json record);
// Brings a history of any length down to kHistoryRecords by the same rule.
void trimHistoryRecords(Json& history);

// Unix time in whole seconds.
long long unixSeconds();

}  // namespace ombrix
