#pragma once
// The local route-measurement history folded into per-exit-country speed and success figures.
#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace ombrix {

// The member `key` of `object` as a double when it is a finite number, else `fallback` (also
// when `object` is not an object).
double jsonNumberOr(const Json& object, std::string_view key, double fallback);

// Maps an upper-case country code to {"runs", "good", "kbps_total", "latency_total",
// "avg_kbps", "avg_latency_ms", "success_rate"} over the records of the last 30 days.
// An object is taken as already aggregated and returned unchanged; anything else but an array
// gives an empty object. Records that are not objects, are out of the time window, name no
// country, are exit probes or carry a member of the wrong type are skipped.
Json aggregateMeasurements(const Json& history);
// The same against a given wall-clock time in Unix seconds.
Json aggregateMeasurements(const Json& history, std::int64_t nowSeconds);

}  // namespace ombrix
