// A page load on an exact path of the private Tor network: twenty names resolved at once, with
// the planner as the only one attaching streams. Prints how long each stream waited between its
// circuit's "BUILT" event and its attachment, beside how long the circuits took to build.
#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

#include "route/tests/exact_pump.h"
#include "tests/support/socks_probe.h"

int main() {
    using namespace std::chrono_literals;
    using Clock = ombrix::test::ExactPathPump::Clock;
    ombrix::test::ExactPathPump pump;
    pump.model.buildExactPath(pump.tor, "SE,DE", 2);
    const int socksPort = pump.net.port("CLIENT_SOCKS_PORT");
    const std::string host = pump.net.values.at("CHECK_HOST");

    const auto start = Clock::now();
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 20; ++i) {
        answers.push_back(std::async(std::launch::async, [&] { return ombrix::test::socksResolve(socksPort, host); }));
    }
    pump.pumpUntil(
        [&] {
            return std::all_of(answers.begin(), answers.end(),
                               [](auto& a) { return a.wait_for(0s) == std::future_status::ready; });
        },
        90s);
    int resolved = 0;
    for (auto& a : answers) resolved += a.get() == pump.net.relay("relayDE").address;

    double worstWait = 0;
    Clock::time_point lastBuilt = start;
    for (const auto& [stream, circuit] : pump.attachedTo) {
        const auto built = pump.builtAt.find(circuit);
        if (built == pump.builtAt.end()) continue;
        lastBuilt = std::max(lastBuilt, built->second);
        worstWait = std::max(worstWait, std::chrono::duration<double, std::milli>(pump.attachedAt[stream] -
                                                                                   std::max(built->second, start))
                                            .count());
    }
    std::printf("page load of 20 streams on a 2-hop exact path of the private network: %zu attached, the longest "
                "wait from its circuit built to attached %.1f ms (target: 2 s); reference, the circuits took %.0f ms "
                "to build after the requests\n",
                pump.attachedTo.size(), worstWait,
                std::chrono::duration<double, std::milli>(lastBuilt - start).count());
    if (resolved != 20 || pump.attachedTo.size() < 20 || !pump.modeErrors.empty()) {
        std::printf("wrong result: %d of 20 resolved by the path's exit, %zu attached, %zu mode errors\n", resolved,
                    pump.attachedTo.size(), pump.modeErrors.size());
        return 1;
    }
    return 0;
}
