// The exact custom path: checking its text, building its first circuit and pinning its guard.
#include "route/exact_path.h"

#include <set>
#include <stdexcept>

#include "route/microdescriptor.h"
#include "route/route_model_impl.h"
#include "route/text_helpers.h"

namespace ombrix {

std::vector<std::string> parseExactPath(std::string_view text, int hops) {
    if (hops < kMinExactHops || hops > kMaxExactHops) {
        throw std::runtime_error("Circuit length must be between 2 and 7 hops.");
    }
    static const char kBadToken[] = "Each hop must be a two-letter country code or a 40-digit relay fingerprint.";
    // A line break or other control character is never part of a token; refusing it anywhere
    // (not only inside a token) keeps what reaches settings.json and the UI a single plain line.
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw std::runtime_error(kBadToken);
    }
    const std::string_view path = trimmedView(text);
    // Blank text returns before the count check, so it is accepted for any allowed hop count.
    if (path.empty()) return {};

    std::vector<std::string> tokens = splitTrimmed(path, ',');
    // The trailing comma has its own test, so "DE,NL," is refused whether hops is 2 or 3.
    if (path.back() == ',' || tokens.size() != static_cast<std::size_t>(hops)) {
        throw std::runtime_error("The exact path must contain " + std::to_string(hops) +
                                 " comma-separated countries or relay fingerprints.");
    }
    std::set<std::string> fingerprints;
    for (std::string& token : tokens) {
        token = toUpperAscii(token);
        if (std::string fingerprint = normalizeFingerprint(token); !fingerprint.empty()) {
            // Only fingerprints enter the set, so "DE,DE,NL" passes while the same relay given
            // twice is refused.
            if (!fingerprints.insert(fingerprint).second) {
                throw std::runtime_error("A custom path cannot repeat a relay.");
            }
            token = std::move(fingerprint);
        } else if (!isCountryCode(token)) {
            throw std::runtime_error(kBadToken);
        }
    }
    return tokens;
}

Json RouteModel::Impl::buildExactPath(const CommandFn& command, const std::string& text, int hopCount) {
    // Parsing happens outside the try block, so a refused text throws with the current routing
    // untouched.
    std::vector<std::string> tokens = parseExactPath(text, hopCount);
    // Blank text with three hops means Tor's default routing. With another count, such as 4, a
    // blank path is still built and managed here.
    if (tokens.empty() && hopCount == 3) {
        restoreDefaultRouting(command);
        return Json{{"circuit", ""}, {"path", ""}, {"hops", 3}};
    }

    try {
        clearExactPath(&command);
        // chooseRelays receives neither the hop count nor the tokens as arguments, so both members
        // are set before the call.
        hops = hopCount;
        path = std::move(tokens);
        const std::vector<Relay> chosen = chooseRelays(command, "");
        pinnedGuard = chosen.front().fingerprint;
        const std::string id = extendCircuit(command, chosen, "");
        // The circuit was created with an empty stream id, so it belongs to no stream yet.
        // circuitForStream offers it to the next user stream before building another one.
        spareCircuit = id;
        // Sent only once Tor has accepted the circuit. From here new streams wait for handleEvent,
        // which ignores events until exactActive is true.
        command("SETCONF __LeaveStreamsUnattached=1");
        exactActive = true;

        Json relayList = Json::array();
        for (const Relay& relay : chosen) {
            relayList.push_back({{"fingerprint", relay.fingerprint}, {"name", relay.name}, {"country", relay.country}});
        }
        std::string joined;
        for (const std::string& token : path) joined += (joined.empty() ? "" : ", ") + token;
        return Json{{"circuit", id}, {"hops", hopCount}, {"path", joined}, {"relays", std::move(relayList)}};
    } catch (...) {
        // After a failed build Tor routes by default; the previous country route is not restored.
        try {
            restoreDefaultRouting(command);
        } catch (...) {
            clearExactPath(nullptr);
        }
        // The inner handlers have finished by now, so this rethrows the build error and not a
        // failure of the cleanup.
        throw;
    }
}

std::string RouteModel::Impl::extendCircuit(const CommandFn& command, const std::vector<Relay>& chosen,
                                            const std::string& streamId) {
    // Circuit number 0 asks Tor for a new circuit.
    std::string line = "EXTENDCIRCUIT 0 ";
    for (std::size_t i = 0; i < chosen.size(); ++i) line += (i ? ",$" : "$") + chosen[i].fingerprint;
    // This purpose keeps Tor from putting its own choice of streams on the circuit.
    // attachHeldStream switches it to general just before attaching.
    line += " purpose=controller";
    const std::vector<std::string> words = splitWords(command(line));
    std::uint64_t value = 0;
    // A reply of "250 EXTENDED 12" yields the id "12".
    if (words.size() < 3 || words[0] != "250" || words[1] != "EXTENDED" ||
        !parseDecimal(words[2], 0xFFFFFFFFu, value)) {
        throw std::runtime_error("Tor did not return a circuit identifier.");
    }
    // Tor has only started building here. The built flag stays false until handleEvent sees BUILT
    // for this id, and no stream is attached before that.
    circuits[words[2]] = CustomCircuit{streamId, chosen, false};
    return words[2];
}

}  // namespace ombrix
