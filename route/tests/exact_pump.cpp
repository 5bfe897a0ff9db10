/*
 * Drives the route model against a private Tor network from inside a test. The constructor opens
 * an authenticated control connection, subscribes to events and waits for the network to settle;
 * pumpUntil then feeds events to the model, and the destructor asks it to restore default routing.
 * The model sends its commands through the tor callback, which notes requested circuits and
 * attached streams on the way. Built circuits and user streams are noted in the pump, before the
 * filter can drop an event.
 */
#include "route/tests/exact_pump.h"

#include <set>
#include <thread>

#include "route/consensus_parser.h"
#include "route/text_helpers.h"

namespace ombrix::test {

ExactPathPump::ExactPathPump() {
    client.connect(net.port("CLIENT_CONTROL_PORT"), 3000);
    client.authenticateSafeCookie((net.dir / "client" / "control_auth_cookie").wstring());
    // The callback captures this, so the pump has to stay at one address for as long as the
    // callback is in use.
    tor = [this](const std::string& line) {
        const std::string reply = client.sendCommand(line, 15000);
        if (line.starts_with("EXTENDCIRCUIT ")) {
            // A reply such as "250 EXTENDED 17" carries the new circuit's id as its third word.
            const std::vector<std::string> answer = splitWords(reply);
            if (answer.size() >= 3) plannerCircuits.push_back(answer[2]);
        }
        const std::vector<std::string> words = splitWords(line);
        // Circuit 0 in ATTACHSTREAM hands the stream back to Tor to place, so it is no choice of
        // the planner and is not recorded.
        if (words.size() == 3 && words[0] == "ATTACHSTREAM" && words[2] != "0") {
            attachedAt[words[1]] = Clock::now();
            attachedTo[words[1]] = words[2];
        }
        return reply;
    };
    tor("SETEVENTS CIRC STREAM");

    // A young network may still be voting flags in (a consensus comes every 10 s), and the client
    // may still be fetching microdescriptors: wait until every node stands in its positions and
    // Tor has every node's microdescriptor.
    std::set<std::string> guards, exits, all;
    for (const TestnetRelay& r : net.relays) {
        all.insert(r.country);
        if (r.role == "guard") guards.insert(r.country);
        if (r.role == "exit") exits.insert(r.country);
    }
    // An empty value means the descriptor is not there yet; the first such relay ends the check.
    const auto described = [&] {
        for (const TestnetRelay& r : net.relays) {
            const std::string key = "md/id/" + r.fingerprint;
            if (okReplyValue(tor("GETINFO " + key), key).empty()) return false;
        }
        return true;
    };
    for (const auto deadline = Clock::now() + std::chrono::seconds(90); Clock::now() < deadline;) {
        const Json lists = model.countryLists(tor, true);
        // Sets turn into sorted arrays without duplicates, so two guards in one country still
        // compare as one entry.
        if (lists["entry"] == Json(guards) && lists["middle"] == Json(all) && lists["exit"] == Json(exits) &&
            described()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

ExactPathPump::~ExactPathPump() {
    // A destructor is noexcept by default, so an exception leaving it would end the whole test
    // program.
    try {
        if (client.isConnected()) model.restoreDefaultRouting(tor);
    } catch (const std::exception&) {
    }
}

bool ExactPathPump::pumpUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        client.poll();
        for (const std::string& event : client.takeEvents()) {
            const std::vector<std::string> words = splitWords(event);
            if (words.size() >= 5 && words[1] == "CIRC" && words[3] == "BUILT") {
                // emplace keeps the time of the first BUILT event for an id.
                builtAt.emplace(words[2], Clock::now());
                std::vector<std::string>& path = builtPaths[words[2]];
                // A hop reads "$", 40 hex digits, then often "~" and a nickname; this keeps the
                // digits only.
                for (const std::string& hop : splitTrimmed(words[4], ',')) path.push_back(hop.substr(1, 40));
            }
            // The client's own streams: CONNECT (purpose USER) and RESOLVE (DNS_REQUEST) requests.
            if (words.size() >= 6 && words[1] == "STREAM" && (words[3] == "NEW" || words[3] == "NEWRESOLVE") &&
                (event.find(" PURPOSE=USER") != std::string::npos ||
                 event.find(" PURPOSE=DNS_REQUEST") != std::string::npos) &&
                words[5].find(".onion:") == std::string::npos) {
                userStreamTargets[words[2]] = words[5];
            }
            if (!(event.starts_with("650 CIRC ") || event.starts_with("650 STREAM "))) continue;
            if (filter && !filter(event)) continue;
            try {
                model.handleEvent(tor, event);
            } catch (const std::exception& error) {
                // The error is kept for the test to inspect, and the remaining events still get
                // their turn.
                modeErrors.push_back(error.what());
            }
        }
        // Checked before the deadline, so even a limit of zero handles one round of events.
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace ombrix::test
