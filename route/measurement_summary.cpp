/*
 * Reduces a list of measurement records to one summary object per country in a single pass, then
 * derives averages and a success rate from the totals. The overload without a time reads the
 * system clock and passes it on, so the other one depends only on its arguments. The text and
 * boolean readers report a wrong type instead of throwing, which lets one odd record be skipped
 * while the rest count. A country appears in the result only once one of its records has passed
 * the filters.
 */
#include "route/measurement_summary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "route/text_helpers.h"

namespace ombrix {
namespace {

constexpr double kWindowBack = 30.0 * 24 * 3600;  // seconds
constexpr double kWindowAhead = 300.0;             // a clock a little ahead still counts

// A text member, the empty text when absent; false when present with another type.
bool textMember(const Json& record, const char* key, std::string& out) {
    const auto found = record.find(key);
    if (found == record.end()) {
        out.clear();
        return true;
    }
    if (!found->is_string()) return false;
    out = found->get_ref<const std::string&>();
    return true;
}

// A boolean member, false when absent; false as result when present with another type.
bool booleanMember(const Json& record, const char* key, bool& out) {
    const auto found = record.find(key);
    if (found == record.end()) {
        out = false;
        return true;
    }
    if (!found->is_boolean()) return false;
    out = found->get<bool>();
    return true;
}

bool isUpperCountryCode(const std::string& code) {
    return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

}  // namespace

double jsonNumberOr(const Json& object, std::string_view key, double fallback) {
    if (!object.is_object()) return fallback;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return fallback;
    const double value = found->get<double>();
    return std::isfinite(value) ? value : fallback;
}

Json aggregateMeasurements(const Json& history) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return aggregateMeasurements(history, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

Json aggregateMeasurements(const Json& history, std::int64_t nowSeconds) {
    if (history.is_object()) return history;
    Json summaries = Json::object();
    if (!history.is_array()) return summaries;
    const double now = static_cast<double>(nowSeconds);
    std::string country;
    std::string quality;
    for (const Json& record : history) {
        if (!record.is_object()) continue;
        // A record written by another version or edited by hand may carry any type; one such
        // record must not stop every evaluation, so it is skipped like a record out of range.
        bool ok = false;
        if (!textMember(record, "country", country) || !textMember(record, "quality", quality) ||
            !booleanMember(record, "ok", ok)) {
            continue;
        }
        const double ts = jsonNumberOr(record, "ts", 0);
        country = toUpperAscii(country);
        // Both ends of the window count. With now at 10,000,000, ts may run from 7,408,000 to
        // 10,000,300. A missing ts reads as 0 and so falls outside for any present-day clock.
        if (!isUpperCountryCode(country) || !(now - kWindowBack <= ts && ts <= now + kWindowAhead)) continue;
        // Skipped before the summary is created, so a country with nothing but probes gets no
        // entry.
        if (quality == "exit_probe") continue;

        // emplace leaves an existing entry alone, and the starting zeros are written only for a
        // new one.
        auto [it, created] = summaries.emplace(country, Json::object());
        Json& summary = it.value();
        if (created) summary = {{"runs", 0}, {"good", 0}, {"kbps_total", 0.0}, {"latency_total", 0.0}};
        summary["runs"] = summary["runs"].get<std::int64_t>() + 1;
        const double kbps = jsonNumberOr(record, "kbps", 0);
        const double latency = jsonNumberOr(record, "latency_ms", 0);
        // Failed and noisy records have already raised runs, so they lower the success rate but
        // stay out of the speed and latency totals.
        if (ok && quality != "failed" && quality != "noisy" && kbps > 0 && latency > 0) {
            summary["good"] = summary["good"].get<std::int64_t>() + 1;
            summary["kbps_total"] = summary["kbps_total"].get<double>() + kbps;
            summary["latency_total"] = summary["latency_total"].get<double>() + latency;
        }
    }
    for (Json& summary : summaries) {
        const std::int64_t good = summary["good"].get<std::int64_t>();
        // With no good record the divisor becomes 1, so both averages are 0 instead of a division
        // by zero.
        const double divisor = static_cast<double>(std::max<std::int64_t>(good, 1));
        summary["avg_kbps"] = summary["kbps_total"].get<double>() / divisor;
        summary["avg_latency_ms"] = summary["latency_total"].get<double>() / divisor;
        // Four runs with three good ones at 300, 600 and 900 kbps give avg_kbps 600 and
        // success_rate 0.75.
        summary["success_rate"] =
            static_cast<double>(good) / static_cast<double>(std::max<std::int64_t>(summary["runs"].get<std::int64_t>(), 1));
    }
    return summaries;
}

}  // namespace ombrix
