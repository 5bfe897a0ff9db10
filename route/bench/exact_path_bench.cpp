// Prints what the exact path's event handling costs: an event that sends nothing (Tor's own
// streams, other circuits, progress of attached streams), beside the cost of only splitting the
// same lines into words; and a page load of twenty streams against an instant control port.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "route/route_model_impl.h"
#include "route/tests/route_fixtures.h"
#include "route/text_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ombrix;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Best of `runs` of `body`, in microseconds per call of `perRun` items.
template <typename F>
double bestPerItem(int runs, int perRun, F&& body) {
    // Starts above any real timing, so the first run always replaces it; with `runs` at 0 this
    // value itself would be returned.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        // The minimum is kept because interruptions by the system can only lengthen a run. For
        // example, 40,000 us over 20,000 items counts as 2 us per item.
        best = std::min(best, microsecondsSince(start) / perRun);
    }
    return best;
}

}  // namespace

int main() {
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    // One relay suits each position of the three-hop path: only g has the Guard flag and only x
    // has Exit, while m has neither.
    model.countryListsFromText(test::networkStatus({{"g", 1, "1.1.0.1", "Fast Guard Running Stable Valid"},
                                                    {"m", 2, "7.1.0.1", "Fast Running Stable Valid"},
                                                    {"x", 3, "2.1.0.1", "Exit Fast Running Stable Valid"}}));
    test::ScriptedTor tor;
    int nextCircuit = 1;
    int sent = 0;
    tor.replies["GETCONF UseBridges"] = "250 UseBridges=0\r\n";
    // Stands in for Tor's control port and replies at once, so the timings hold the planner's own
    // work and no network wait. The lambda holds `sent` and `nextCircuit` by reference: the first
    // is the evidence that quiet events send nothing, the second gives each new circuit the next
    // id from 1 up.
    tor.onUnknown = [&](const std::string& line) -> std::string {
        ++sent;
        if (line.starts_with("EXTENDCIRCUIT ")) return "250 EXTENDED " + std::to_string(nextCircuit++) + "\r\n";
        // Must come before the general GETINFO case, which would refuse it with 552. Cutting the 8
        // characters of "GETINFO " leaves the "md/id/..." key that the data reply has to repeat.
        if (line.starts_with("GETINFO md/id/")) return test::dataReply(line.substr(8), "p accept 1-65535\n");
        if (line.starts_with("GETINFO ")) return "552 Unrecognized key\r\n";
        return "250 OK\r\n";
    };
    const CommandFn command = tor.fn();
    const std::string fp = test::fingerprintFor(1);
    model.buildExactPath(command, "DE,CA,NL", 3);

    // Twenty streams of a page load: NEW for each, then each circuit's BUILT.
    const auto pageStart = Clock::now();
    // Streams 100 to 119. Two of them, 105 and 106, come back in the quiet events below, so those
    // ids have to stay within this range.
    for (int s = 0; s < 20; ++s) {
        model.handleEvent(command, "650 STREAM " + std::to_string(100 + s) +
                                       " NEW 0 www.example.com:443 SOURCE_ADDR=127.0.0.1:50000 PURPOSE=USER "
                                       "CLIENT_PROTOCOL=SOCKS5 NYM_EPOCH=0 SESSION_GROUP=-4");
    }
    // Read before the BUILT loop starts, so requesting circuits and attaching streams are timed
    // apart.
    const double requested = microsecondsSince(pageStart);
    const auto builtStart = Clock::now();
    // `nextCircuit` is one past the last id handed out, so this reports every circuit requested so
    // far as built, whatever their number.
    for (int c = 1; c < nextCircuit; ++c) {
        model.handleEvent(command, "650 CIRC " + std::to_string(c) + " BUILT $" + fp + "~g PURPOSE=CONTROLLER");
    }
    const double attached = microsecondsSince(builtStart);
    int attachedCount = 0;
    for (const auto& entry : model.heldStreams) attachedCount += entry.second.attached;

    // Events that send nothing while twenty streams are held.
    const std::string dirFetch = "127.11.0.1.$" + fp + ".exit:9030";
    // Ten lines replayed in order. Stream 900, stream 901 and circuit 7000 lie outside the ids
    // used by the page load, while 105 and 106 are its own streams making progress. Stream 900
    // goes from NEW to CLOSED within one pass, so the next pass can open it again under the same
    // id.
    const std::vector<std::string> quiet = {
        "650 STREAM 900 NEW 0 " + dirFetch + " PURPOSE=DIR_FETCH CLIENT_PROTOCOL=UNKNOWN NYM_EPOCH=0 "
            "SESSION_GROUP=-2 ISO_FIELDS=SESSION_GROUP",
        "650 STREAM 900 SENTCONNECT 7 " + dirFetch + " CLIENT_PROTOCOL=UNKNOWN NYM_EPOCH=0 SESSION_GROUP=-2",
        "650 STREAM 900 SUCCEEDED 7 " + dirFetch + " CLIENT_PROTOCOL=UNKNOWN NYM_EPOCH=0 SESSION_GROUP=-2",
        "650 STREAM 900 CLOSED 7 " + dirFetch + " REASON=END REMOTE_REASON=DONE CLIENT_PROTOCOL=UNKNOWN",
        "650 CIRC 7000 EXTENDED $" + fp + "~g,$" + fp + "~m BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL "
            "TIME_CREATED=2026-12-16T16:32:53.254802",
        "650 CIRC 7000 BUILT $" + fp + "~g,$" + fp + "~m,$" + fp + "~x BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL "
            "TIME_CREATED=2026-12-16T16:32:53.254802",
        "650 STREAM 105 SENTCONNECT 6 www.example.com:443 CLIENT_PROTOCOL=SOCKS5 NYM_EPOCH=0 SESSION_GROUP=-4",
        "650 STREAM 105 SUCCEEDED 6 93.184.216.34:443 CLIENT_PROTOCOL=SOCKS5 NYM_EPOCH=0 SESSION_GROUP=-4",
        "650 STREAM 106 CONTROLLER_WAIT 0 www.example.com:443 CLIENT_PROTOCOL=SOCKS5 NYM_EPOCH=0",
        "650 STREAM 901 NEW 0 aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion:80 PURPOSE=USER",
    };
    // With ten lines, one run handles 20,000 events, which makes the cost of reading the clock
    // negligible per event.
    constexpr int kRounds = 2000;
    // Commands sent during set-up and the page load are legitimate, so only the growth from here
    // on counts against the quiet events.
    const int sentBefore = sent;
    const double perEvent = bestPerItem(5, kRounds * static_cast<int>(quiet.size()), [&] {
        for (int r = 0; r < kRounds; ++r) {
            for (const std::string& line : quiet) model.handleEvent(command, line);
        }
    });
    // Summed and tested at the end so that the result of the splitting is used and the compiler
    // cannot drop the work being timed.
    std::size_t words = 0;
    const double splitOnly = bestPerItem(5, kRounds * static_cast<int>(quiet.size()), [&] {
        for (int r = 0; r < kRounds; ++r) {
            for (const std::string& line : quiet) words += splitWords(line).size();
        }
    });

    // The targets are printed for the reader only; a slow run still exits with 0.
    std::printf("handleEvent, event that sends nothing (exact path on, 20 streams held): best %.2f us per event "
                "(target: 100 us); reference, splitting the same line into words: %.2f us\n",
                perEvent, splitOnly);
    std::printf("page load of 20 streams, instant control port: %.0f us to request 20 circuits, %.0f us to attach "
                "%d streams once built (target: 2 s)\n",
                requested, attached, attachedCount);

    // Figures of a broken run mean nothing.
    if (!model.exactActive || attachedCount != 20 || sent != sentBefore || words == 0) {
        std::printf("wrong result: mode %d, %d attached, %d commands sent by quiet events\n", model.exactActive,
                    attachedCount, sent - sentBefore);
        // The non-zero status lets a calling script tell a broken run from a slow one, since the
        // figures have already been printed by now.
        return 1;
    }
    return 0;
}
