// Relay selection for custom circuits: one bandwidth-weighted draw per hop under the position,
// guard, subnet, family, Stable and exit-policy rules.
#include <functional>
#include <random>
#include <stdexcept>

#include "route/consensus_parser.h"
#include "route/route_model_impl.h"
#include "route/text_helpers.h"

namespace ombrix {
namespace {

// Each draw removes one candidate, so this bounds how many relays of a hop are checked, and with
// that the microdescriptor requests sent to Tor.
constexpr int kMaxDrawsPerHop = 128;

// Uniform in [0, 1) with 53 random bits from two 32-bit outputs of the source.
double uniformUnit(const std::function<std::uint32_t()>& device) {
    // Separate statements fix the order in which the source is read, so a given sequence of
    // outputs leads to the same draws.
    const std::uint64_t r1 = device();
    const std::uint64_t r2 = device();
    // The first output gives the low 21 bits and the second the upper 32. The sum stays below
    // 2^53, which a double holds exactly, so the result never reaches 1.
    return static_cast<double>((r2 << 21) + (r1 >> 11)) * 0x1p-53;
}

bool sharesSubnet(const Relay& a, const Relay& b) {
    if (a.ipv4Prefix16 == b.ipv4Prefix16) return true;
    for (std::uint32_t prefix : a.ipv6Prefixes32) {
        if (b.ipv6Prefixes32.count(prefix)) return true;
    }
    return false;
}

bool countryAdmitted(const Json& countries, const std::string& country) {
    // A missing or empty list, or a value that is no list, sets no restriction. A list whose
    // entries are not strings admits no country.
    if (!(countries.is_array() || countries.is_object()) || countries.empty()) return true;
    for (const Json& code : countries) {
        if (code.is_string() && code.get_ref<const std::string&>() == country) return true;
    }
    return false;
}

bool isEmptyList(const Json& value) {
    return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// Draws may skip a candidate whose microdescriptor Tor cannot give.
bool skippableDrawError(const std::string& text) {
    // The last prefix is the start of the text microdescriptor throws on an empty reply. The two
    // must change together, or such a relay would abort the choice instead of being skipped.
    return text.starts_with("551") || text.starts_with("552") || text.starts_with("Tor has no microdescriptor");
}

}  // namespace

// Fills the hops from entry to exit. For each hop the cheap rules on flags, country and subnet
// narrow the list first; family and exit policy are checked only on drawn relays, because they may
// need a request to Tor. A hop is final once taken: there is no going back to an earlier one, so a
// later hop without candidates fails the whole choice.
std::vector<Relay> RouteModel::Impl::chooseRelays(const CommandFn& command, const std::string& target) {
    if (okReplyValue(command("GETCONF UseBridges"), "UseBridges") == "1") {
        throw std::runtime_error(
            "Exact custom circuits require a public consensus guard. Use Tor default routing while bridge "
            "connections are enabled.");
    }
    refreshRelays(command);
    const std::set<std::string> guards = currentGuards(command);
    const int port = portOf(target);
    const bool ipv6Target = !target.empty() && target[0] == '[';
    const bool needStable = isLongLivedPort(port);

    std::random_device randomDevice;
    // The fallback captures randomDevice by reference, so it must not outlive this call. A
    // drawSource, when set, replaces it entirely.
    const std::function<std::uint32_t()> device =
        drawSource ? drawSource : std::function<std::uint32_t()>([&randomDevice] { return randomDevice(); });
    std::vector<Relay> result;
    for (int i = 0; i < hops; ++i) {
        // The exact path holds one token per hop; a shorter list (never built) reads as no token.
        const std::string token = static_cast<std::size_t>(i) < path.size() ? path[static_cast<std::size_t>(i)] : "";
        const std::string fingerprint = normalizeFingerprint(token);
        const char* position = i == 0 ? "entry" : (i == hops - 1 ? "exit" : "middle");
        // A token is either a fingerprint, which names the one relay allowed, or a country code,
        // which replaces the route's list for this hop. With no token the route's own list
        // applies.
        const Json countries = (!token.empty() && fingerprint.empty()) ? Json::array({token}) : route[position];

        std::vector<const Relay*> candidates;
        for (const Relay& relay : relays) {
            if (!relay.eligibleAt(i, hops)) continue;
            if (!fingerprint.empty() && relay.fingerprint != fingerprint) continue;
            if (needStable && !relay.hasFlag("Stable")) continue;
            if (fingerprint.empty() && !countryAdmitted(countries, relay.country)) continue;
            bool separated = true;
            for (const Relay& chosen : result) {
                // The first test keeps a relay from serving twice; the second keeps any two hops
                // out of the same IPv4 /16 or IPv6 /32.
                if (chosen.fingerprint == relay.fingerprint || sharesSubnet(chosen, relay)) {
                    separated = false;
                    break;
                }
            }
            if (separated) candidates.push_back(&relay);
        }

        // An entry named by fingerprint skips both guard rules below. Otherwise a pinned guard
        // takes precedence over Tor's current guards.
        if (i == 0 && fingerprint.empty()) {
            if (!pinnedGuard.empty()) {
                std::erase_if(candidates, [&](const Relay* r) { return r->fingerprint != pinnedGuard; });
                if (candidates.empty()) {
                    throw std::runtime_error(
                        "The custom path's entry guard is no longer usable. Build the path again or restore Tor "
                        "default routing.");
                }
            } else if (!guards.empty()) {
                std::vector<const Relay*> current;
                for (const Relay* r : candidates) {
                    if (guards.count(r->fingerprint)) current.push_back(r);
                }
                // Having no usable current guard is an error only if no entry country was asked
                // for. With a country token or an entry list, the candidates stay as they are, and
                // any eligible guard relay there may be drawn.
                if (current.empty() && token.empty() && isEmptyList(route["entry"])) {
                    throw std::runtime_error(
                        "No current guard is eligible. Restore Tor default routing and wait for a usable guard.");
                }
                if (!current.empty()) candidates = std::move(current);
            }
        }

        const Relay* taken = nullptr;
        for (int draw = 0; draw < kMaxDrawsPerHop && !candidates.empty(); ++draw) {
            double total = 0;
            // The floor of 1 leaves relays without bandwidth a small chance and keeps the total
            // above zero. The subtraction below must use the same floor.
            for (const Relay* r : candidates) total += std::max(r->bandwidth, 1.0);
            double k = uniformUnit(device) * total;
            // The last candidate is the default in case rounding leaves k at zero or above after
            // all subtractions.
            std::size_t pick = candidates.size() - 1;
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                // With bandwidths 100, 300 and 600 and a random value of 0.35, k starts at 350,
                // falls to 250, then to -50, so the second relay is picked.
                k -= std::max(candidates[c]->bandwidth, 1.0);
                if (k < 0) {
                    pick = c;
                    break;
                }
            }
            const Relay* drawn = candidates[pick];
            // Without replacement, a rejected relay cannot be drawn again, and the next draw sums
            // the weights anew. The drawn pointer stays valid because it refers to the relay list,
            // not to this vector.
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));

            try {
                if (familyConflict(command, *drawn, result)) continue;
                // Only the exit needs the port check. The family check has already cached this
                // microdescriptor, so no second request is sent.
                if (i == hops - 1 && !exitPolicyAllows(microdescriptor(command, *drawn), port, ipv6Target)) continue;
            } catch (const std::exception& error) {
                // A relay named by fingerprint has no substitute, so its error is passed on; so is
                // an error that is not about a single relay's microdescriptor.
                if (!fingerprint.empty() || !skippableDrawError(error.what())) throw;
                continue;
            }
            taken = drawn;
            break;
        }
        if (!taken) {
            throw std::runtime_error("No eligible, family-separated relay is available for hop " +
                                     std::to_string(i + 1) + ".");
        }
        result.push_back(*taken);
    }
    return result;
}

// Answers from the cache when it can. parseConsensus clears that cache together with replacing the
// relays, so entries do not outlive the list they were fetched for. A failed or empty reply is not
// stored and is asked for again next time.
const MicroDescriptor& RouteModel::Impl::microdescriptor(const CommandFn& command, const Relay& relay) {
    const auto cached = microdescriptors.find(relay.fingerprint);
    if (cached != microdescriptors.end()) return cached->second;
    const std::string key = "md/id/" + relay.fingerprint;
    const std::string text = okReplyValue(command("GETINFO " + key), key);
    if (text.empty()) {
        throw std::runtime_error("Tor has no microdescriptor for relay " + relay.fingerprint.substr(0, 12) + ".");
    }
    return microdescriptors.emplace(relay.fingerprint, parseMicroDescriptor(text)).first->second;
}

bool RouteModel::Impl::familyConflict(const CommandFn& command, const Relay& candidate,
                                      const std::vector<Relay>& chosen) {
    // This reference is held while the calls below may insert into the cache, so the container
    // must keep references valid across insertions, as std::map does.
    const MicroDescriptor& mine = microdescriptor(command, candidate);
    for (const Relay& other : chosen) {
        const MicroDescriptor& theirs = microdescriptor(command, other);
        // One side naming the other is enough for a conflict; the listing need not be mutual.
        if (mine.family.count(other.fingerprint) || theirs.family.count(candidate.fingerprint)) return true;
        for (const std::string& id : mine.familyIds) {
            if (theirs.familyIds.count(id)) return true;
        }
    }
    return false;
}

std::set<std::string> RouteModel::Impl::currentGuards(const CommandFn& command) {
    std::set<std::string> guards;
    try {
        const std::string value = okReplyValue(command("GETINFO entry-guards"), "entry-guards");
        for (const std::string& line : splitTrimmed(value, '\n')) {
            const std::vector<std::string> words = splitWords(line);
            // The size test comes first, since a line with one word has no state to read. Guards
            // in a state other than "up" are left out.
            if (words.size() < 2 || words[1] != "up") continue;
            // A line whose first word is not a fingerprint normalizes to the empty string and is
            // skipped.
            std::string fingerprint = normalizeFingerprint(words[0]);
            if (!fingerprint.empty()) guards.insert(std::move(fingerprint));
        }
    } catch (...) {
        // Without Tor's guard list the entry is drawn without the guard restriction.
    }
    return guards;
}

}  // namespace ombrix
