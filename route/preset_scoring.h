#pragma once
// Scores of the relay-selection presets: per-country statistics of the consensus, country
// scores blended with local measurements, the ranked middle/exit country pairs and the choice.
// Pure functions of the relay list, the guard list and the measurement summaries.
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "route/relay.h"

namespace ombrix {

// Presets whose weights are fixed; their request weights are ignored.
struct PresetWeights {
    std::string_view preset;
    int performance;
    int safety;
};
inline constexpr std::array<PresetWeights, 6> kPresetWeights{{
    {"balanced", 55, 45},
    {"fastest", 100, 0},
    {"privacy", 0, 100},
    {"stable", 40, 60},
    {"single_country", 100, 0},
    {"tor_default", 0, 0},
}};
const PresetWeights* findPresetWeights(std::string_view preset);

// 0 to 100 on a square-root scale: a quarter of the maximum scores 50; 0 unless both are above 0.
double relativeScore(double value, double maximum);

struct CountryStats {
    double middles = 0;
    double exits = 0;
    double guards = 0;
    double middleBandwidth = 0;
    double exitBandwidth = 0;
    double stableMiddles = 0;
    double stableExits = 0;
};

struct CountryScore {
    double middleScore = 0;
    double exitScore = 0;  // after the measurement blend
    double middlePerformance = 0;
    double exitPerformance = 0;
    double middleStability = 0;
    double exitStability = 0;
    int cleanMeasurements = 0;
};

struct RouteCandidate {
    std::string middleCountry;
    std::string exitCountry;
    double performance = 0;
    double safety = 0;
    double combined = 0;
    bool diverse = false;  // guard-separated and two different countries
};

struct RelayStatistics {
    std::map<std::string, CountryStats> countries;  // every country with a Running, Valid relay
    std::set<std::string> guardCountries;           // countries of the current guards
};

// Statistics over the Running, Valid relays of known countries, positions as in a 3-hop path.
RelayStatistics relayStatistics(const std::vector<Relay>& relays, const std::set<std::string>& guardFingerprints);

// One score per country, in the same order; `summaries` as made by aggregateMeasurements.
std::map<std::string, CountryScore> countryScores(const std::map<std::string, CountryStats>& countries,
                                                  const Json& summaries);

struct PairRules {
    int performanceWeight = 0;
    int safetyWeight = 0;
    bool singleCountry = false;  // middle and exit in one country that also has two guards
    bool stable = false;         // the mix leans towards Stable relays
};

// Every admissible (middle, exit) pair, middle countries outermost, both in code order.
std::vector<RouteCandidate> routeCandidates(const RelayStatistics& statistics,
                                            const std::map<std::string, CountryScore>& scores,
                                            const PairRules& rules);

// With a safety weight of 70 or more, only pairs that are diverse stay, when any is.
void keepDiversePairs(std::vector<RouteCandidate>& candidates, int safetyWeight);

// The greatest by (combined, safety, middle code, exit code); the first of equals stays.
// Null for an empty list.
const RouteCandidate* bestCandidate(const std::vector<RouteCandidate>& candidates);

}  // namespace ombrix
