// On the private network: the time from "tor.start" to "Connected" through the facade, beside a
// bare tor client started through the same stand-in (launch to "Bootstrapped 100%"), in
// alternating rounds; then the cost of the engine's tick while connected. Prints figures.
#include "common/files.h"
#include "engine/tests/testnet_engine.h"
#include "engine/torrc_paths.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/child_process.h"
#include "torctl/control_client.h"
#include "torctl/tests/scripted_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Seconds from "tor.start" to "Connected", ticking every 80 ms as the worker does; the engine
// stays connected for the tick figures. Negative on failure.
double engineConnect(test::TestnetEngine& tor) {
    tor.build();
    const auto start = Clock::now();
    tor.engine->perform("tor.start", Json::object());
    Json state = tor.engine->state();
    while (state["status"] != "Connected" && seconds(start) < 120) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        tor.engine->tick();
        state = tor.engine->state();
    }
    return state["status"] == "Connected" ? seconds(start) : -1;
}

// Seconds from the launch of a bare client through the stand-in to its "Bootstrapped 100%".
double bareConnect(const std::string& name) {
    const test::StandInInstall install = test::makeStandInInstall(name);
    const fs::path network = fs::u8path(test::readEnv("OMBRIX_TESTNET"));
    for (const wchar_t* file : {L"geoip", L"geoip6"})
        fs::copy_file(network / L"install" / L"Tor" / file, install.folder / L"Tor" / file);
    const fs::path data = install.folder / L"data";
    fs::create_directories(data / L"tor-data");
    const std::string torrc = "DataDirectory " + torrcQuotedPath(data / L"tor-data") + "\nSocksPort 127.0.0.1:" +
                              std::to_string(test::unusedLoopbackPort()) + "\nControlPort 127.0.0.1:" +
                              std::to_string(test::unusedLoopbackPort()) +
                              "\nCookieAuthentication 1\nClientOnly 1\nAvoidDiskWrites 1\nLog notice stdout\nGeoIPFile " +
                              torrcQuotedPath(install.folder / L"Tor" / L"geoip") + "\n";
    writeFileAtomic(data / L"torrc", torrc);
    const auto start = Clock::now();
    test::ChildProcess tor(install.tor(), {L"-f", (data / L"torrc").native()}, install.folder);
    std::string output;
    const bool done = tor.waitForOutput("Bootstrapped 100%", std::chrono::seconds(120), output);
    const double took = seconds(start);
    tor.closeJob();
    return done ? took : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> engine, bare;
    std::vector<double> idleTicks, pollTicks, pollReference;
    for (int round = 0; round < 3; ++round) {
        bare.push_back(bareConnect("bare-" + std::to_string(round)));
        test::TestnetEngine tor("engine-" + std::to_string(round));
        engine.push_back(engineConnect(tor));
        if (engine.back() < 0 || bare.back() < 0) {
            std::printf("a client did not connect (engine %.1f s, bare %.1f s)\n", engine.back(), bare.back());
            return 1;
        }
        if (round > 0) continue;
        // 12 s of ticks: idle ones, and the ones that ran the 5-second status poll (the only
        // ticks that take tens of milliseconds).
        std::vector<double> ticks;
        const auto start = Clock::now();
        while (seconds(start) < 12) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            const auto t0 = Clock::now();
            tor.engine->tick();
            ticks.push_back(seconds(t0) * 1000);
        }
        std::sort(ticks.begin(), ticks.end());
        idleTicks.assign(ticks.begin(), ticks.end() - 3);
        pollTicks.assign(ticks.end() - 2, ticks.end());
        // Reference: the status poll's GETINFO alone, from a second controller.
        ControlClient side;
        side.connect(tor.controlPort, 2000);
        side.authenticateSafeCookie((tor.data / L"tor-data" / L"control_auth_cookie").native());
        for (int i = 0; i < 9; ++i) {
            const auto t0 = Clock::now();
            side.sendCommand("GETINFO version status/bootstrap-phase status/circuit-established circuit-status "
                             "traffic/read traffic/written",
                             15000);
            pollReference.push_back(seconds(t0) * 1000);
        }
        side.close();
        tor.engine->perform("tor.stop", Json::object());
    }
    std::printf("connect on the private network, 3 rounds (target: the engine at most 1 s over the bare client)\n");
    std::printf("  engine, \"tor.start\" to \"Connected\"          median %5.2f s (rounds %.2f, %.2f, %.2f)\n",
                median(engine), engine[0], engine[1], engine[2]);
    std::printf("  reference: bare client, launch to 100%%      median %5.2f s (rounds %.2f, %.2f, %.2f)\n", median(bare),
                bare[0], bare[1], bare[2]);
    std::printf("  overhead                                    %+5.2f s\n", median(engine) - median(bare));
    std::printf("tick while connected (targets: idle at most 1 ms, with the status poll at most 20 ms)\n");
    std::printf("  idle tick: median %.3f ms, 95th percentile %.3f ms (%zu ticks)\n", median(idleTicks),
                idleTicks[idleTicks.size() * 95 / 100], idleTicks.size());
    std::printf("  the two slowest ticks (the 5-second status polls): %.2f ms and %.2f ms\n", pollTicks[0], pollTicks[1]);
    std::printf("  reference: the poll's GETINFO alone from a second controller, median %.2f ms\n",
                median(pollReference));
    return 0;
}
