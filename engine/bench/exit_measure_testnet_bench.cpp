// On the private network: from "Ready" to a verified exit, and the exit check the user asks for,
// beside a plain curl of the exit-check service through the same SOCKS port; and the route
// measurement's rate beside plain curls of the same download through the same SOCKS port, taken
// in turns: one isolated like the measurement (SOCKS credentials of its own, so a fresh circuit
// whose building curl counts in its average), one on the circuit Tor already has. The engine is
// ticked every 80 ms, as the worker thread does.
#include "common/text.h"
#include "engine/tests/testnet_engine.h"
#include "tools/torbridge/tests/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ombrix::Json;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Ticks every 80 ms until the predicate holds; the elapsed milliseconds, or -1 after the limit.
template <typename F>
double tickUntil(ombrix::test::TestnetEngine& tor, F&& done, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        if (done(tor.tick())) return msSince(start);
        std::this_thread::sleep_for(80ms);
    }
    return -1;
}

std::vector<std::wstring> plainCurl(int socksPort) {
    return {L"--disable", L"--silent", L"--show-error", L"--fail", L"--proxy",
            L"socks5h://127.0.0.1:" + std::to_wstring(socksPort), L"--noproxy", L""};
}

}  // namespace

int main() {
    using namespace ombrix;
    test::TestnetEngine tor("exit-measure-bench");
    tor.build();
    tor.engine->perform("tor.start", Json::object());
    if (tickUntil(tor, [](const Json& s) { return s["ready"] == true; }, 120s) < 0) {
        std::printf("Tor did not become ready\n");
        return 1;
    }
    const double readyToVerified =
        tickUntil(tor, [](const Json& s) { return s["exit"]["state"] == "verified"; }, 60s);

    const std::wstring checkUrl = fromUtf8(test::testnetValue("EXIT_CHECK_URL"));
    const std::wstring speedUrl = fromUtf8(test::testnetValue("SPEED_TEST_URL"));
    std::vector<double> engineChecks, plainChecks, engineKbps, isolatedKbps, sharedKbps;
    for (int round = 0; round < 5; ++round) {
        const auto asked = Clock::now();
        tor.engine->perform("tor.checkExit", Json::object());
        const double settled = tickUntil(tor, [](const Json& s) { return s["exit"]["state"] != "checking"; }, 60s);
        if (settled >= 0 && tor.engine->state()["exit"]["state"] == "verified") engineChecks.push_back(msSince(asked));

        std::vector<std::wstring> args = plainCurl(tor.socksPort);
        args.insert(args.end(), {L"--url", checkUrl});
        const auto started = Clock::now();
        const test::RunResult check = test::runToEnd(tor.install.curl(), args);
        if (check.code == 0) plainChecks.push_back(msSince(started));

        tor.engine->perform("route.measure", Json::object());
        tickUntil(tor, [](const Json& s) { return s["measurement"]["state"] != "measuring"; }, 70s);
        const Json measurement = tor.engine->state()["measurement"];
        if (measurement["state"] == "complete") engineKbps.push_back(measurement["kbps"].get<double>());

        for (const bool isolated : {true, false}) {
            args = plainCurl(tor.socksPort);
            if (isolated) args.insert(args.end(), {L"--proxy-user", L"bench-" + std::to_wstring(round) + L":probing"});
            args.insert(args.end(), {L"--output", L"NUL", L"--write-out", L"%{speed_download}", L"--url", speedUrl});
            const test::RunResult download = test::runToEnd(tor.install.curl(), args);
            if (download.code != 0) continue;
            (isolated ? isolatedKbps : sharedKbps).push_back(std::stod(download.output) * 8 / 1000);
        }
    }
    tor.engine->perform("tor.stop", Json::object());

    std::printf("exit check on the private network (engine ticked every 80 ms)\n");
    std::printf("  \"Ready\" to a verified exit:              %7.0f ms\n", readyToVerified);
    std::printf("  tor.checkExit to verified, median of %zu: %7.0f ms\n", engineChecks.size(), median(engineChecks));
    std::printf("  reference, plain curl, median of %zu:     %7.0f ms\n", plainChecks.size(), median(plainChecks));
    const double isolated = median(isolatedKbps), shared = median(sharedKbps);
    std::printf("route measurement of 1 MiB through the same SOCKS port, in turns\n");
    std::printf("  route.measure, median of %zu:                    %7.0f kbps\n", engineKbps.size(),
                median(engineKbps));
    std::printf("  reference, plain curl isolated alike, median of %zu: %7.0f kbps  ratio %.2f (at least 0.90)\n",
                isolatedKbps.size(), isolated, isolated > 0 ? median(engineKbps) / isolated : 0);
    std::printf("  reference, plain curl on Tor's open circuit, median of %zu: %7.0f kbps  ratio %.2f\n",
                sharedKbps.size(), shared, shared > 0 ? median(engineKbps) / shared : 0);
    return readyToVerified >= 0 && engineChecks.size() == 5 && engineKbps.size() == 5 ? 0 : 1;
}
