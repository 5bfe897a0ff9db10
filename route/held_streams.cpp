// The exact path's state machine over Tor's CIRC and STREAM events: one circuit per user stream,
// attached once built; Tor's own streams handed back; a stream that cannot be routed closed
// alone; any other failure ends the mode with Tor's default routing restored.
#include <stdexcept>

#include "route/microdescriptor.h"
#include "route/route_model_impl.h"
#include "route/text_helpers.h"

namespace ombrix {
namespace {

constexpr std::size_t kMaxHeldStreams = 64;
constexpr int kMaxCircuitsPerStream = 3;

// Tor's answer when the stream or circuit a command names is gone or no longer waits for us.
bool isGoneReply(const std::exception& error) {
    const std::string_view text = error.what();
    return text.starts_with("552") || text.starts_with("555");
}

void sendIgnoringFailure(const CommandFn& command, const std::string& line) {
    try {
        command(line);
    } catch (const std::exception&) {
    }
}

// 552 and 555 mean the stream has already gone its own way; every other failure propagates.
void sendIgnoringGone(const CommandFn& command, const std::string& line) {
    try {
        command(line);
    } catch (const std::exception& error) {
        if (!isGoneReply(error)) throw;
    }
}

// Hands one of Tor's own streams back to Tor. Only a stream that waits for the controller can be
// handed back: Tor announces that with CONTROLLER_WAIT, and a detached stream waits again.
// Directory fetches never wait, and a stream handed back already has moved on, which Tor answers
// with 552 or 555; a stream Tor cannot go on with itself (an onion service it cannot reach) gets
// 551 "Unable to attach stream" and is closed by Tor. None of these is a failure of the path.
void handBackToTor(const CommandFn& command, const std::string& stream) {
    try {
        command("ATTACHSTREAM " + stream + " 0");
    } catch (const std::exception& error) {
        if (!isGoneReply(error) && !std::string_view(error.what()).starts_with("551 Unable to attach stream")) throw;
    }
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Streams Tor opens for itself (directory fetches, onion services, .exit hosts) are not ours to
// route. `words` starts with "STREAM": id, status, circuit, target, then key=value words.
bool isTorsStream(const std::vector<std::string>& words) {
    const std::string& target = words[4];
    const std::size_t colon = target.rfind(':');
    const std::string host = toUpperAscii(colon == std::string::npos ? target : target.substr(0, colon));
    if (endsWith(host, ".ONION") || endsWith(host, ".EXIT") || host == "(TOR_INTERNAL)" || host == "(TOR-INTERNAL)") {
        return true;
    }
    for (std::size_t i = 5; i < words.size(); ++i) {
        if (words[i].starts_with("PURPOSE=") && words[i] != "PURPOSE=USER") return true;
    }
    return false;
}

bool isStreamId(const std::string& word) {
    std::uint64_t value = 0;
    return parseDecimal(word, 0xFFFFFFFFu, value);
}

}  // namespace

void RouteModel::Impl::forgetCircuit(const std::string& circuit) {
    circuits.erase(circuit);
    if (spareCircuit == circuit) spareCircuit.clear();
}

void RouteModel::Impl::attachHeldStream(const CommandFn& command, const std::string& stream) {
    const auto held = heldStreams.find(stream);
    if (held == heldStreams.end() || held->second.attached) return;
    const std::string circuit = held->second.circuitId;
    const auto found = circuits.find(circuit);
    if (found == circuits.end() || !found->second.built) return;
    try {
        command("SETCIRCUITPURPOSE " + circuit + " purpose=general");
        command("ATTACHSTREAM " + stream + " " + circuit);
        held->second.attached = true;
    } catch (const std::exception& error) {
        if (!isGoneReply(error)) throw;
        const std::string text = error.what();
        sendIgnoringFailure(command, "CLOSECIRCUIT " + circuit + " IFUNUSED");
        forgetCircuit(circuit);
        const auto still = heldStreams.find(stream);
        if (text.starts_with("552") && text.find("circuit") != std::string::npos) {
            if (still != heldStreams.end() && !still->second.attached) {
                circuitForStream(command, stream, still->second.target, false);
            }
        } else if (still != heldStreams.end()) {
            heldStreams.erase(still);
        }
    }
}

void RouteModel::Impl::circuitForStream(const CommandFn& command, const std::string& stream,
                                        const std::string& target, bool afterDetach) {
    HeldStream& held = heldStreams[stream];
    held.target = target;
    held.attached = false;
    held.attempts += 1;
    if (held.attempts > kMaxCircuitsPerStream) {
        // A stream Tor keeps detaching (its exit refuses it, or its destination does not answer)
        // is that stream's problem: it is closed alone. Circuits that keep failing to build mean
        // the path itself is broken, which ends the mode.
        if (afterDetach) {
            refuseStream(command, stream);
            return;
        }
        throw std::runtime_error("Custom circuit failed repeatedly. Restoring Tor default routing.");
    }

    if (!spareCircuit.empty()) {
        const std::string spare = std::exchange(spareCircuit, {});
        const auto found = circuits.find(spare);
        if (found != circuits.end()) {
            CustomCircuit& circuit = found->second;
            const int port = portOf(target);
            bool stable = true;
            for (const Relay& relay : circuit.relays) stable = stable && relay.hasFlag("Stable");
            bool qualifies = !isLongLivedPort(port) || stable;
            if (qualifies && !circuit.relays.empty()) {
                qualifies = exitPolicyAllows(microdescriptor(command, circuit.relays.back()), port,
                                             !target.empty() && target[0] == '[');
            }
            if (qualifies) {
                held.circuitId = spare;
                circuit.streamId = stream;
                attachHeldStream(command, stream);
                return;
            }
            sendIgnoringFailure(command, "CLOSECIRCUIT " + spare + " IFUNUSED");
            circuits.erase(found);
        }
    }

    std::vector<Relay> chosen;
    try {
        chosen = chooseRelays(command, target);
    } catch (const std::exception& error) {
        // When the path can still be drawn without this stream's port, only the port is refused
        // (no exit the path allows accepts it): close this stream and keep the mode for the others.
        if (!std::string_view(error.what()).starts_with("No eligible, family-separated relay") ||
            !pathDrawable(command)) {
            throw;
        }
        refuseStream(command, stream);
        return;
    }
    held.circuitId = extendCircuit(command, chosen, stream);
}

bool RouteModel::Impl::pathDrawable(const CommandFn& command) {
    try {
        chooseRelays(command, "");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void RouteModel::Impl::refuseStream(const CommandFn& command, const std::string& stream) {
    const auto held = heldStreams.find(stream);
    if (held == heldStreams.end()) return;
    const std::string circuit = held->second.circuitId;
    heldStreams.erase(held);
    if (!circuit.empty() && circuits.count(circuit)) {
        sendIgnoringFailure(command, "CLOSECIRCUIT " + circuit + " IFUNUSED");
        forgetCircuit(circuit);
    }
    sendIgnoringGone(command, "CLOSESTREAM " + stream + " 4");
}

void RouteModel::Impl::handleEvent(const CommandFn& command, std::string_view line) {
    if (!exactActive) return;
    std::vector<std::string> words = splitWords(line);
    if (!words.empty() && words[0] == "650") words.erase(words.begin());
    if (words.empty()) return;

    try {
        if (words[0] == "CIRC" && words.size() >= 3) {
            const auto found = circuits.find(words[1]);
            if (found == circuits.end()) return;
            const std::string& status = words[2];
            if (status == "BUILT") {
                found->second.built = true;
                if (!found->second.streamId.empty()) attachHeldStream(command, found->second.streamId);
            } else if (status == "FAILED" || status == "CLOSED") {
                const std::string stream = found->second.streamId;
                forgetCircuit(words[1]);
                const auto held = heldStreams.find(stream);
                if (!stream.empty() && held != heldStreams.end() && !held->second.attached) {
                    circuitForStream(command, stream, held->second.target, false);
                }
            }
            return;
        }
        if (words[0] != "STREAM" || words.size() < 5 || !isStreamId(words[1])) return;

        const std::string& id = words[1];
        const std::string& status = words[2];
        const std::string& target = words[4];
        if (status == "CLOSED" || status == "FAILED") {
            const auto held = heldStreams.find(id);
            if (held == heldStreams.end()) return;
            const std::string circuit = held->second.circuitId;
            heldStreams.erase(held);
            sendIgnoringFailure(command, "CLOSECIRCUIT " + circuit + " IFUNUSED");
            forgetCircuit(circuit);
            return;
        }
        const bool detached = status == "DETACHED";
        if (!(detached || status == "NEW" || status == "NEWRESOLVE" || status == "CONTROLLER_WAIT")) return;

        if (isTorsStream(words)) {
            if (detached || status == "CONTROLLER_WAIT") handBackToTor(command, id);
            return;
        }
        const auto held = heldStreams.find(id);
        if (held != heldStreams.end()) {
            if (detached) {
                const std::string circuit = held->second.circuitId;
                sendIgnoringFailure(command, "CLOSECIRCUIT " + circuit + " IFUNUSED");
                forgetCircuit(circuit);
                circuitForStream(command, id, target, true);
            } else {
                attachHeldStream(command, id);
            }
            return;
        }
        if (heldStreams.size() >= kMaxHeldStreams) {
            sendIgnoringGone(command, "CLOSESTREAM " + id + " 4");
            return;
        }
        circuitForStream(command, id, target, detached);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        try {
            restoreDefaultRouting(command);
        } catch (...) {
            clearExactPath(nullptr);
            throw std::runtime_error("Advanced route stopped and Tor default recovery failed. Stop and restart Tor. " +
                                     text);
        }
        throw std::runtime_error("Advanced route stopped; Tor default routing restored. " + text);
    }
}

}  // namespace ombrix
