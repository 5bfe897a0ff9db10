// Relay-selection presets of RouteModel::Impl: the request's preset and weights, Tor's own
// choice, the check of a hand-picked country route and the scored proposal.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "route/country_route.h"
#include "route/measurement_summary.h"
#include "route/microdescriptor.h"
#include "route/preset_scoring.h"
#include "route/route_model_impl.h"
#include "route/route_presets.h"

namespace ombrix {
namespace {

// First entry of a new plan's reasons; scorePreset overwrites it by index in single-country mode.
const char kTorManagedReason[] = "Tor selects relays using its current consensus and keeps its existing guards.";

// A request weight: a number clamped to 0..100 and truncated; any other type is the JSON
// library's type error.
int requestWeight(const Json& request, const char* key, int fallback) {
    const auto found = request.find(key);
    if (found == request.end()) return fallback;
    const double value = found->get<double>();
    // NaN would pass through clamp unchanged, and converting it to int is undefined.
    if (std::isnan(value)) return 0;
    // Clamping before the cast keeps the value within int range: 150 gives 100, -3 gives 0 and
    // 54.9 gives 54.
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

// The plan that leaves routing to Tor, and the starting point of the other presets, which
// overwrite fields as they learn more. Null scores mean that nothing was scored.
Json basePlan(const std::string& preset, int performanceWeight, int safetyWeight) {
    return {
        {"applicable", true},
        {"preset", preset},
        {"route", emptyRoute()},
        {"performance_score", nullptr},
        {"safety_score", nullptr},
        {"confidence", "Tor managed"},
        {"reasons", Json::array({kTorManagedReason})},
        {"warnings", Json::array()},
        {"guard_countries", Json::array()},
        {"preserves_guard", true},
        {"candidate_count", 0},
        {"performance_weight", performanceWeight},
        {"safety_weight", safetyWeight},
    };
}

// Puts the planner's route state back however the path test ends.
class RouteStateGuard {
public:
    // Copies four fields only. Relays and microdescriptors loaded during the test stay in the
    // model afterwards.
    explicit RouteStateGuard(RouteModel::Impl& model)
        : model_(model), route_(model.route), hops_(model.hops), path_(model.path), pinnedGuard_(model.pinnedGuard) {}
    // Also runs while an exception unwinds the scope.
    ~RouteStateGuard() {
        model_.route = std::move(route_);
        model_.hops = hops_;
        model_.path = std::move(path_);
        model_.pinnedGuard = std::move(pinnedGuard_);
    }
    RouteStateGuard(const RouteStateGuard&) = delete;
    RouteStateGuard& operator=(const RouteStateGuard&) = delete;

private:
    // Held by reference, so the model must outlive the guard.
    RouteModel::Impl& model_;
    Json route_;
    int hops_;
    std::vector<std::string> path_;
    std::string pinnedGuard_;
};

}  // namespace

// The route, weights and guard countries already in the plan are kept, and earlier warnings stay
// in front of the new one.
Json unavailablePlan(Json& plan, const std::string& message) {
    plan["applicable"] = false;
    plan["confidence"] = "Unavailable";
    plan["reasons"] = Json::array();
    plan["warnings"].push_back(message);
    return plan;
}

Json RouteModel::Impl::evaluatePreset(const CommandFn& command, const Json& request, const Json& measurements) {
    const std::string preset = request.value("preset", std::string("balanced"));
    // A name without an entry in the table passes only as "custom" or "manual", so "tor_default"
    // needs an entry too.
    const PresetWeights* fixed = findPresetWeights(preset);
    if (!fixed && preset != "custom" && preset != "manual") throw std::runtime_error("Unknown route preset.");
    // Read even when the preset fixes its own weights, so a weight of the wrong type is refused
    // for those presets as well.
    int performanceWeight = requestWeight(request, "performance", 55);
    int safetyWeight = requestWeight(request, "safety", 45);
    if (fixed) {
        performanceWeight = fixed->performance;
        safetyWeight = fixed->safety;
    }

    Json plan = basePlan(preset, performanceWeight, safetyWeight);
    // Returns before anything is asked of Tor. Weights count after truncation: a custom request
    // with 0.9 and 0 becomes 0 and 0 and ends here.
    if (preset == "tor_default" || (performanceWeight == 0 && safetyWeight == 0)) return plan;
    if (preset == "manual") return checkManualRoute(command, request, std::move(plan));
    return scorePreset(command, preset, measurements, std::move(plan));
}

// Checks the route in two stages: first whether the pools hold enough distinct relays for the
// listed countries, then, if they do and all three positions are filled, whether a trial relay
// selection succeeds.
Json RouteModel::Impl::checkManualRoute(const CommandFn& command, const Json& request, Json plan) {
    // Outside the try block, so malformed country lists throw to the caller, while a failed relay
    // refresh below becomes an unavailable plan.
    plan["route"] = normalizeCountryRoute(request);
    plan["confidence"] = "Manual selection";
    try {
        refreshRelays(command);
    } catch (const std::exception& error) {
        return unavailablePlan(plan, error.what());
    }

    static const char* const kPositions[] = {"entry", "middle", "exit"};
    // The pointers refer to elements of `relays` and hold only while that vector is unchanged.
    // Their last use comes before chooseRelays runs.
    std::map<std::string, std::vector<const Relay*>> pools[3];
    for (const Relay& relay : relays) {
        if (!isCountryCode(relay.country)) continue;
        for (int position = 0; position < 3; ++position) {
            // Positions are judged for a three-hop circuit. A relay can land in more than one
            // pool, which is why `taken` is needed below.
            if (relay.eligibleAt(position, 3)) pools[position][relay.country].push_back(&relay);
        }
    }

    Json warnings = Json::array();
    std::map<std::string, std::set<std::string>> taken;  // per country, across the three positions
    for (int position = 0; position < 3; ++position) {
        for (const Json& codeValue : plan["route"][kPositions[position]]) {
            const std::string& code = codeValue.get_ref<const std::string&>();
            const auto pool = pools[position].find(code);
            if (pool == pools[position].end()) {
                warnings.push_back("No usable relay is currently available in " + code + " for the " +
                                   kPositions[position] + " position.");
                continue;
            }
            std::set<std::string>& used = taken[code];
            bool found = false;
            for (const Relay* relay : pool->second) {
                // insert() reports true only for a fingerprint not yet taken in this country. If
                // DE is listed for entry and exit and one relay is its whole pool in both, the
                // entry takes that relay and the exit gets the warning.
                if (used.insert(relay->fingerprint).second) {
                    found = true;
                    break;
                }
            }
            if (!found) warnings.push_back(code + " does not have enough distinct usable relays for the selected positions.");
        }
    }

    const Json& route = plan["route"];
    // A route with an empty position skips the trial and keeps the result of the pool check.
    if (warnings.empty() && !route["entry"].empty() && !route["middle"].empty() && !route["exit"].empty()) {
        // Must be created before the assignments below, since it saves the state they overwrite.
        // It puts that state back at the end of this block, also after a failed selection.
        const RouteStateGuard restore(*this);
        // The local `route` hides the member, hence `this->`.
        this->route = route;
        hops = 3;
        // Leftovers of an exact path would otherwise take part in the trial instead of the
        // countries alone.
        path.clear();
        pinnedGuard.clear();
        try {
            // The chosen relays are discarded; what matters is whether the selection throws.
            chooseRelays(command, "0.0.0.0:80");
        } catch (const std::exception& error) {
            // With bridges Tor's guards are not in the consensus, so no test is possible; that
            // is no reason to refuse the route.
            const std::string text = error.what();
            // Depends on the wording of the error: the match is case-sensitive, so rewording the
            // bridge message would turn it into a refusal.
            if (text.find("bridge") == std::string::npos) warnings.push_back("Tor cannot build this route: " + text);
        }
    }

    // A single warning from either stage makes the whole route inapplicable.
    if (!warnings.empty()) {
        plan["applicable"] = false;
        plan["confidence"] = "Unavailable";
        plan["reasons"] = Json::array();
        plan["warnings"] = std::move(warnings);
    }
    return plan;
}

// Narrows the consensus down to one country pair: relay statistics per country, a score per
// country that includes past measurements, candidate pairs of middle and exit, then the best of
// them. A step that leaves nothing to choose from ends in an unavailable plan.
Json RouteModel::Impl::scorePreset(const CommandFn& command, const std::string& preset, const Json& measurements,
                                   Json plan) {
    try {
        refreshRelays(command);
    } catch (const std::exception& error) {
        return unavailablePlan(plan, error.what());
    }
    const RelayStatistics statistics = relayStatistics(relays, currentGuards(command));
    // Set before the early returns below, so an unavailable plan lists the guard countries too.
    plan["guard_countries"] = statistics.guardCountries;
    if (statistics.countries.empty()) {
        return unavailablePlan(
            plan, "No usable country pools are available. Check Tor's packaged GeoIP data and wait for bootstrap.");
    }

    // The weights come from the plan, where evaluatePreset stored them already clamped or replaced
    // by the preset's own.
    const PairRules rules{plan["performance_weight"].get<int>(), plan["safety_weight"].get<int>(),
                          preset == "single_country", preset == "stable"};
    const std::map<std::string, CountryScore> scores =
        countryScores(statistics.countries, aggregateMeasurements(measurements));
    std::vector<RouteCandidate> candidates = routeCandidates(statistics, scores, rules);
    keepDiversePairs(candidates, rules.safetyWeight);
    // Points into `candidates`, so the list must be filtered before this call and left unchanged
    // while `best` is in use.
    const RouteCandidate* best = bestCandidate(candidates);
    if (!best) {
        return unavailablePlan(plan,
                               "No country combination meets the minimum pool: five eligible middles and two exits "
                               "(plus two guards for single-country mode).");
    }

    // The entry list stays empty here, which leaves the guard to Tor and matches the plan's
    // "preserves_guard".
    plan["route"]["middle"] = Json::array({best->middleCountry});
    plan["route"]["exit"] = Json::array({best->exitCountry});
    // lround rounds halves away from zero, so 72.5 is shown as 73.
    plan["performance_score"] = static_cast<int>(std::lround(best->performance));
    plan["safety_score"] = static_cast<int>(std::lround(best->safety));
    // at() throws for a missing key, so the scores must cover each exit country that can become a
    // candidate.
    const int clean = scores.at(best->exitCountry).cleanMeasurements;
    // Five or more clean measurements count as repeated, one to four as limited.
    plan["confidence"] = clean >= 5   ? "Consensus + repeated measurements"
                         : clean >= 1 ? "Consensus + limited measurements"
                                      : "Consensus only";
    // Taken after keepDiversePairs, so it is the size of the list the best pair was picked from.
    plan["candidate_count"] = candidates.size();
    Json& reasons = plan["reasons"];
    reasons.push_back(
        "Only Running, Valid and Fast relays count; guards require Stable and Guard flags, and BadExit relays are "
        "excluded.");
    reasons.push_back(
        "Performance and diversity scores compare consensus pools; they are not measured speed or anonymity "
        "percentages.");
    reasons.push_back(clean > 0 ? std::to_string(clean) + " recent clean measurements informed the exit-country score."
                                : "No clean local speed measurement is available for this exit country; no measured "
                                  "speed is claimed.");

    // Adds the entry filter that other presets leave out. The first reason says Tor keeps its
    // guards, which no longer holds, so it is replaced and not merely followed by another.
    if (rules.singleCountry) {
        plan["route"]["entry"] = Json::array({best->middleCountry});
        plan["preserves_guard"] = false;
        plan["warnings"].push_back("Single-country routing can change your guard and puts every hop in one jurisdiction.");
        reasons[0] = "Single-country routing explicitly filters the guard country.";
    }
    return plan;
}

}  // namespace ombrix
