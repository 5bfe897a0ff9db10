// Prints how long a preset evaluation takes on the real 6,088-relay consensus: with the relay
// list warm, and with a forced reload of the consensus next to the time of reading the same
// reply into country pools alone.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "route/route_model.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/bench_timing.h"
#include "tests/support/test_env.h"

int main() {
    using namespace ombrix;
    using test::Figures;
    using test::measure;

    std::ifstream in(test::testSourceDir() / "tests" / "data" / "nsall-2022-11-19.txt", std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    const std::string nsAll = test::nsAllReply(body.str());
    const std::string guards = test::dataReply("entry-guards",
                                         "$00985F710072780C50E59116B0328B8D2A085378~a up\n"
                                         "$0011BD2485AD45D984EC4159C88FC066E5E3300E~b up\n");
    const CommandFn tor = [&](const std::string& line) { return line == "GETINFO ns/all" ? nsAll : guards; };

    // A full history: 200 runs over ten exit countries in the last days.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const char* countries[] = {"DE", "NL", "US", "FR", "SE", "CH", "FI", "GB", "CA", "RO"};
    Json history = Json::array();
    for (int i = 0; i < 200; ++i) {
        history.push_back({{"ts", now - 600 * i}, {"country", countries[i % 10]}, {"ok", i % 7 != 0},
                           {"quality", i % 7 != 0 ? "clean" : "failed"}, {"kbps", 2000 + 37 * i},
                           {"latency_ms", 150 + i % 90}});
    }

    RouteModel model(L"Z:\\usr\\share\\tor\\geoip");
    const Json request = {{"preset", "balanced"}};
    Json plan;
    Json pools;
    model.countryLists(tor, true);
    const Figures warm = measure(30, [&] { plan = model.evaluatePreset(tor, request, history); });
    const Figures reading = measure(15, [&] { pools = model.countryLists(tor, true); });
    const Figures cold = measure(15, [&] {
        model.reset();  // forgets the relay list, so the evaluation reads the consensus again
        plan = model.evaluatePreset(tor, request, history);
    });

    std::printf("evaluatePreset \"balanced\", real consensus, relay list warm: best %.2f ms, median %.2f ms "
                "(target: 15 ms)\n",
                warm.best, warm.median);
    std::printf("evaluatePreset \"balanced\" with a forced consensus reload: best %.1f ms, median %.1f ms; reading "
                "the same reply into pools: best %.1f ms, median %.1f ms; ratio of medians %.2f (target: 3)\n",
                cold.best, cold.median, reading.best, reading.median, cold.median / reading.median);
    std::printf("plan: %s/%s, performance %s, safety %s, %s candidates\n", plan["route"]["middle"][0].dump().c_str(),
                plan["route"]["exit"][0].dump().c_str(), plan["performance_score"].dump().c_str(),
                plan["safety_score"].dump().c_str(), plan["candidate_count"].dump().c_str());

    // Figures of a broken run mean nothing.
    if (plan["applicable"] != true || pools["exit"].empty()) {
        std::printf("wrong result: %s\n", plan.dump().c_str());
        return 1;
    }
    return 0;
}
