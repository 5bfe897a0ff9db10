/*
 * Ranks pairs of middle and exit countries for a preset. Relays are first counted per country; the
 * counts and local measurements then become scores relative to the strongest country, and the
 * admissible pairs get a performance, a safety and a combined figure. relayStatistics,
 * countryScores, routeCandidates, keepDiversePairs and bestCandidate form a chain, each working on
 * what an earlier one produced. Measurements enter only the exit score, so they can move a pair's
 * performance but not its safety.
 */
#include "route/preset_scoring.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "route/measurement_summary.h"
#include "route/microdescriptor.h"

namespace ombrix {
namespace {

// The blend gives measured figures at most this share of the exit score.
constexpr double kMeasurementShare = 0.18;
// Each good measurement adds 0.18 of weight, so four reach this cap (4 * 0.18 = 0.72) and at least
// 0.28 stays with the consensus figures.
constexpr double kMaxMeasurementWeight = 0.72;

// Consensus pools smaller than these give neither speed nor cover.
constexpr double kMinMiddles = 5;
constexpr double kMinExits = 2;
constexpr double kMinSingleCountryGuards = 2;

constexpr int kDiversitySafetyWeight = 70;

// A count read from a summary, truncated and kept within int.
int cleanCount(double good) {
    // The negated test also sends NaN to 0, and the INT_MAX bound is needed because converting a
    // double beyond int's range is undefined. 2.9 becomes 2.
    if (!(good > 0)) return 0;
    return good >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(good);
}

bool greaterCandidate(const RouteCandidate& a, const RouteCandidate& b) {
    // The country codes settle exact ties, so the winner does not depend on list order: at equal
    // scores US beats DE as the middle.
    if (a.combined != b.combined) return a.combined > b.combined;
    if (a.safety != b.safety) return a.safety > b.safety;
    if (a.middleCountry != b.middleCountry) return a.middleCountry > b.middleCountry;
    return a.exitCountry > b.exitCountry;
}

}  // namespace

const PresetWeights* findPresetWeights(std::string_view preset) {
    for (const PresetWeights& row : kPresetWeights) {
        if (row.preset == preset) return &row;
    }
    return nullptr;
}

double relativeScore(double value, double maximum) {
    if (!(value > 0) || !(maximum > 0)) return 0;
    return 100.0 * std::sqrt(std::min(value / maximum, 1.0));
}

RelayStatistics relayStatistics(const std::vector<Relay>& relays, const std::set<std::string>& guardFingerprints) {
    RelayStatistics result;
    for (const Relay& relay : relays) {
        if (!isCountryCode(relay.country) || !relay.hasFlag("Running") || !relay.hasFlag("Valid")) continue;
        // The entry is created before any position is checked, so a country can stand here with
        // all counts at zero.
        CountryStats& stats = result.countries[relay.country];
        if (guardFingerprints.count(relay.fingerprint)) result.guardCountries.insert(relay.country);
        const bool stable = relay.hasFlag("Stable");
        // One relay can count in several pools. The hop 1 test asks only for flags the other two
        // also require, so each relay counted as a guard or exit is among the middles too.
        if (relay.eligibleAt(1, 3)) {
            stats.middles += 1;
            stats.middleBandwidth += relay.bandwidth;
            if (stable) stats.stableMiddles += 1;
        }
        if (relay.eligibleAt(0, 3)) stats.guards += 1;
        if (relay.eligibleAt(2, 3)) {
            stats.exits += 1;
            stats.exitBandwidth += relay.bandwidth;
            if (stable) stats.stableExits += 1;
        }
    }
    return result;
}

std::map<std::string, CountryScore> countryScores(const std::map<std::string, CountryStats>& countries,
                                                  const Json& summaries) {
    double maxMiddleBandwidth = 0, maxExitBandwidth = 0, maxMiddles = 0, maxExits = 0;
    for (const auto& [code, s] : countries) {
        maxMiddleBandwidth = std::max(maxMiddleBandwidth, s.middleBandwidth);
        maxExitBandwidth = std::max(maxExitBandwidth, s.exitBandwidth);
        maxMiddles = std::max(maxMiddles, s.middles);
        maxExits = std::max(maxExits, s.exits);
    }
    double maxKbps = 0;
    if (summaries.is_object()) {
        for (const Json& summary : summaries) {
            // A speed without a good measurement behind it must not set the scale, or it would
            // lower the speed part of the measured countries.
            if (jsonNumberOr(summary, "good", 0) > 0) maxKbps = std::max(maxKbps, jsonNumberOr(summary, "avg_kbps", 0));
        }
    }

    static const Json kNoSummary = Json::object();
    std::map<std::string, CountryScore> scores;
    for (const auto& [code, s] : countries) {
        CountryScore score;
        score.middlePerformance = 0.62 * relativeScore(s.middleBandwidth, maxMiddleBandwidth) +
                                  0.38 * relativeScore(s.middles, maxMiddles);
        score.exitPerformance =
            0.62 * relativeScore(s.exitBandwidth, maxExitBandwidth) + 0.38 * relativeScore(s.exits, maxExits);
        // The floor of 1 avoids dividing zero by zero; a country without middles gets stability 0.
        score.middleStability = 100.0 * s.stableMiddles / std::max(s.middles, 1.0);
        score.exitStability = 100.0 * s.stableExits / std::max(s.exits, 1.0);
        score.middleScore = 0.82 * score.middlePerformance + 0.18 * score.middleStability;
        score.exitScore = 0.82 * score.exitPerformance + 0.18 * score.exitStability;

        const auto found = summaries.is_object() ? summaries.find(code) : summaries.end();
        const Json& summary = found != summaries.end() ? *found : kNoSummary;
        int clean = cleanCount(jsonNumberOr(summary, "good", 0));
        const double avgKbps = jsonNumberOr(summary, "avg_kbps", 0);
        const double avgLatency = jsonNumberOr(summary, "avg_latency_ms", 0);
        // Speed and latency must both be above zero for the measurements to count, which also
        // keeps the division by avgLatency below defined.
        if (avgKbps <= 0 || avgLatency <= 0) clean = 0;
        if (clean > 0) {
            const double weight = std::min(kMeasurementShare * clean, kMaxMeasurementWeight);
            // The parts add up to at most 58 + 24 + 18 = 100. At top speed, 500 ms and a success
            // rate of 0.9 this gives 58 + 12 + 16.2 = 86.2; two good measurements weigh 0.36, so a
            // consensus score of 50 becomes 0.36 * 86.2 + 0.64 * 50 = 63.03.
            const double measured = 0.58 * relativeScore(avgKbps, maxKbps) + 24 * std::min(250 / avgLatency, 1.0) +
                                    18 * std::clamp(jsonNumberOr(summary, "success_rate", 0), 0.0, 1.0);
            score.exitScore = weight * measured + (1 - weight) * score.exitScore;
        }
        score.cleanMeasurements = clean;
        scores.emplace_hint(scores.end(), code, score);
    }
    return scores;
}

std::vector<RouteCandidate> routeCandidates(const RelayStatistics& statistics,
                                            const std::map<std::string, CountryScore>& scores,
                                            const PairRules& rules) {
    // Both maps hold the same codes in the same order; walk them side by side once.
    struct Country {
        const std::string* code;
        const CountryStats* stats;
        const CountryScore* score;
        bool guarded;
    };
    std::vector<Country> countries;
    countries.reserve(statistics.countries.size());
    for (const auto& [code, stats] : statistics.countries) {
        const auto score = scores.find(code);
        if (score == scores.end()) continue;
        countries.push_back({&code, &stats, &score->second, statistics.guardCountries.count(code) > 0});
    }

    std::vector<RouteCandidate> candidates;
    // With both weights 0, as in tor_default, this divides by 1 and combined starts at 0.
    const double weightSum = std::max(rules.performanceWeight + rules.safetyWeight, 1);
    for (const Country& m : countries) {
        if (m.stats->middles < kMinMiddles) continue;
        if (rules.singleCountry && m.stats->guards < kMinSingleCountryGuards) continue;
        for (const Country& e : countries) {
            if (e.stats->exits < kMinExits) continue;
            const bool same = *m.code == *e.code;
            if (rules.singleCountry && !same) continue;
            const double performance = 0.62 * e.score->exitScore + 0.38 * m.score->middleScore;
            const double pool = 0.42 * m.score->middlePerformance + 0.58 * e.score->exitPerformance;
            const double stability = 0.4 * m.score->middleStability + 0.6 * e.score->exitStability;
            const bool separated = !m.guarded && !e.guarded;
            // The last term rewards spread: two different countries without current guards give
            // 0.35 * (45 + 55) = 35, while a single country that holds a guard gives 0.35 * (8 +
            // 12) = 7. A guard in either country is enough to lose the 45.
            const double safety =
                0.25 * stability + 0.4 * pool + 0.35 * ((separated ? 45 : 8) + (same ? 12 : 55));
            double combined = (rules.performanceWeight * performance + rules.safetyWeight * safety) / weightSum;
            // A combined score of 60 with stability 90 becomes 49.2 + 16.2 = 65.4.
            if (rules.stable) combined = 0.82 * combined + 0.18 * stability;
            candidates.push_back({*m.code, *e.code, performance, safety, combined, separated && !same});
        }
    }
    return candidates;
}

void keepDiversePairs(std::vector<RouteCandidate>& candidates, int safetyWeight) {
    // Of the fixed presets only privacy, with 100, reaches this limit; stable has 60.
    if (safetyWeight < kDiversitySafetyWeight) return;
    const bool anyDiverse = std::any_of(candidates.begin(), candidates.end(), [](const RouteCandidate& c) { return c.diverse; });
    // Erasing only when a diverse pair exists means a list that had pairs is never emptied here.
    if (anyDiverse) std::erase_if(candidates, [](const RouteCandidate& c) { return !c.diverse; });
}

// The result points into the given vector and is valid only while that vector lives unchanged.
const RouteCandidate* bestCandidate(const std::vector<RouteCandidate>& candidates) {
    const RouteCandidate* best = nullptr;
    for (const RouteCandidate& candidate : candidates) {
        if (!best || greaterCandidate(candidate, *best)) best = &candidate;
    }
    return best;
}

}  // namespace ombrix
