// The tick with its status poll, and state() afterwards, when a scripted control port answers the
// poll with 100,000 circuits or with one circuit of 100,000 hops, beside the same with a normal
// answer of 20 circuits in the same run. Prints figures; fails only if the snapshot is not bounded.
#include "engine/engine_impl.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/bench_timing.h"
#include "torctl/tests/scripted_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ombrix;

// circuitLine takes these in turn by hop number, and measure() gives each of them a country before
// its ticks, so every relay in the scripted answers is a known one.
const std::string kFingerprints[] = {"FA39471DEE7D46B26D972904D5BD875B2D932869", "60B2E887E505CC10CD24DBC2B6538A034887500B",
                                     "0011223344556677889900112233445566778899"};

// One circuit as the control port lists it: id, status, then relays as $fingerprint~name, with a
// comma before every hop but the first. circuitLine(7, 2) starts "7 BUILT
// $FA39…~relay0,$60B2…~relay1". Past three hops the same relays repeat, so a path can be as long
// as wanted.
std::string circuitLine(int id, int hops) {
    std::string line = std::to_string(id) + " BUILT ";
    for (int hop = 0; hop < hops; ++hop)
        line += (hop ? ",$" : "$") + kFingerprints[hop % 3] + "~relay" + std::to_string(hop % 3);
    return line + " BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL TIME_CREATED=2026-12-16T17:00:00.000000";
}

// Ids run from 1 to count and every line has the same number of hops, so either the list or a
// single path can be made huge while the other stays normal.
std::vector<std::string> circuits(int count, int hops) {
    std::vector<std::string> lines;
    for (int id = 1; id <= count; ++id) lines.push_back(circuitLine(id, hops));
    return lines;
}

// What one scripted answer cost and what the engine kept of it. replyBytes is the size of the
// answer sent; the counts and snapshotBytes are read from the engine's state after the last tick;
// both times are medians in milliseconds.
struct PollFigures {
    size_t replyBytes = 0;
    size_t snapshotBytes = 0;
    size_t circuitCount = 0;
    size_t mostHops = 0;
    double tickMs = 0;
    double stateMs = 0;
};

// Ticks that each run the status poll against the answer, then state() copies of the result.
PollFigures measure(const test::EngineFolders& folders, const std::string& answer, int ticks) {
    TorEngine::Impl impl(folders.app.native());
    // rfind with position 0 is a prefix test: only the poll's GETINFO gets the big answer, while
    // any other command gets a bare 250 OK. The script runs until readLine gives no line.
    test::ScriptedPeer tor([&](test::PeerLink& link) {
        while (const auto line = link.readLine(30000))
            link.send(line->rfind("GETINFO version ", 0) == 0 ? answer : std::string("250 OK\r\n"));
    });
    impl.torProcess.launch(folders.torExe().native(), {L"hang"}, folders.app);
    impl.control.connect(tor.port(), 2000);
    // Only the poll is measured: countries known, lists present, no exit check (not ready).
    for (const std::string& fingerprint : kFingerprints) impl.relayCountries[fingerprint] = "DE";
    impl.state["availableCountries"]["middle"] = {"DE"};
    impl.lastCountryRefresh = TorEngine::Impl::Clock::now();

    PollFigures figures;
    figures.replyBytes = answer.size();
    // The last poll is set back to the clock's epoch before every tick, so the poll is due each
    // time. Without that, ticks in quick succession would mostly be idle ones and the median would
    // hide the poll's cost.
    figures.tickMs = test::measure(ticks, [&] {
        impl.lastStatusPoll = {};
        impl.tick();
    }).median;
    // A lost connection is reported but does not end the run, so read the figures printed after
    // this message with it in mind.
    if (!impl.control.isConnected()) std::printf("  the control connection was lost: %s\n", impl.state["lastError"].dump().c_str());
    // Comparing the sizes uses the copy, so it cannot be optimised away, and stops the bench if
    // the copy has lost top-level keys.
    figures.stateMs = test::measure(21, [&] {
        if (impl.snapshot().size() != impl.state.size()) std::abort();
    }).median;
    // The strict handler throws on text that is not valid UTF-8, so this line checks the
    // snapshot's text as well as measuring it.
    figures.snapshotBytes = impl.snapshot().dump(-1, ' ', false, Json::error_handler_t::strict).size();
    for (const Json& circuit : impl.state["circuits"]) figures.mostHops = std::max(figures.mostHops, circuit["path"].size());
    figures.circuitCount = impl.state["circuits"].size();
    // The client's end is closed before finish() is called, because the peer's script is still
    // waiting for a next line.
    impl.torProcess.close();
    impl.control.close();
    tor.finish();
    return figures;
}

// The floor under the tick: the control client alone receiving the same answer.
double receiveOnly(const std::string& answer, int times) {
    // Every line gets the big answer here, whatever it asks, as the client sends nothing but the
    // one command being timed.
    test::ScriptedPeer tor([&](test::PeerLink& link) {
        while (link.readLine(30000)) link.send(answer);
    });
    ControlClient client;
    client.connect(tor.port(), 2000);
    const double median = test::measure(times, [&] { client.sendCommand("GETINFO version status/bootstrap-phase", 15000); }).median;
    client.close();
    tor.finish();
    return median;
}

void print(const char* name, const PollFigures& f) {
    std::printf("  %-34s answer %10zu bytes | %3zu circuits, at most %zu hops | snapshot %8zu bytes | tick %8.2f ms | "
                "state() %7.3f ms\n",
                name, f.replyBytes, f.circuitCount, f.mostHops, f.snapshotBytes, f.tickMs, f.stateMs);
}

}  // namespace

int main() {
    test::EngineFolders folders("status-poll-bench");
    const PollFigures reference = measure(folders, test::statusPollReply("0.4.9.11", "50", circuits(20, 3)), 21);
    const PollFigures many = measure(folders, test::statusPollReply("0.4.9.11", "50", circuits(100000, 3)), 5);
    // The underscore is there because long is a keyword. The two huge answers get 5 ticks each
    // instead of 21 to keep the run short.
    const PollFigures long_ = measure(folders, test::statusPollReply("0.4.9.11", "50", circuits(1, 100000)), 5);

    std::printf("status poll on a scripted control port (median of the ticks, each with the poll; state() median of 21)\n");
    print("reference: 20 circuits of 3 hops", reference);
    print("100,000 circuits of 3 hops", many);
    print("1 circuit of 100,000 hops", long_);
    std::printf("  reference: the control client alone receiving the answer of 100,000 circuits %.2f ms, of 100,000 "
                "hops %.2f ms\n",
                receiveOnly(test::statusPollReply("0.4.9.11", "50", circuits(100000, 3)), 5),
                receiveOnly(test::statusPollReply("0.4.9.11", "50", circuits(1, 100000)), 5));
    std::printf("  snapshot of 100,000 circuits: %.2f x the reference; state(): %.2f x; tick: %.2f x\n",
                static_cast<double>(many.snapshotBytes) / static_cast<double>(reference.snapshotBytes),
                many.stateMs / reference.stateMs, many.tickMs / reference.tickMs);

    // Of 100,000 circuits exactly 256 must remain, and of 100,000 hops exactly 8, while the 20
    // normal circuits must all survive. These are exact comparisons, so changing the engine's
    // limits means changing the numbers here too.
    if (many.circuitCount != 256 || long_.mostHops != 8 || reference.circuitCount != 20) {
        std::printf("the polled circuit list is not bounded\n");
        return 1;
    }
    return 0;
}
