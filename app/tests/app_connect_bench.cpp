// Time to "Connected" on the private Tor network: the engine alone, driven as the worker drives
// it, beside the App (worker, queues, event drain, tray) started with "--connect", in the same run.
// Target: the App takes at most 1 s more than the engine alone.
#include "app/app.h"
#include "app/tests/recording_ui.h"
#include "engine/tests/testnet_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace ombrix;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double engineAlone(const std::string& name) {
    test::TestnetEngine tor(name);
    tor.build();
    const auto t0 = Clock::now();
    tor.engine->perform("tor.start", Json::object());
    const Json state = tor.waitStatus("Connected", std::chrono::seconds(120));
    const double seconds = secondsSince(t0);
    tor.engine->shutdown();
    return state["status"] == "Connected" ? seconds : -1;
}

double appWithConnect(const std::string& name) {
    test::TestnetEngine tor(name);  // install, data folder and ports; the App builds its own engine
    const auto t0 = Clock::now();
    AppServices services;
    services.engine = torEngineFactory(tor.install.folder.native());
    auto app = std::make_unique<App>(std::move(services));
    registerMainWindowClass(GetModuleHandleW(nullptr));
    CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, L"Ombrix", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr,
                    nullptr, GetModuleHandleW(nullptr), app.get());
    app->connectOnStart = true;
    app->start();
    double seconds = -1;
    bool quit = false;
    while (!quit && secondsSince(t0) < 120) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) quit = true;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const auto& states = app->ui->impl().states;
        if (seconds < 0 && !states.empty() && states.back().value("status", "") == "Connected") {
            seconds = secondsSince(t0);
            app->requestExit();
        }
        if (!quit) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    app.reset();
    return seconds;
}

// The best of the rounds: the figure least disturbed by the rest of the machine.
double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

int runRounds() {
    std::vector<double> engine, program;
    // Alternating, so that a slower moment of the machine does not fall on one side only.
    for (int round = 0; round < 2; ++round) {
        engine.push_back(engineAlone("bench-engine-" + std::to_string(round)));
        program.push_back(appWithConnect("bench-app-" + std::to_string(round)));
    }
    for (size_t i = 0; i < engine.size(); ++i)
        std::printf("round %zu: engine alone %.2f s, App with --connect %.2f s\n", i + 1, engine[i], program[i]);
    const double difference = best(program) - best(engine);
    std::printf("tor.start to \"Connected\": engine alone %.2f s (reference), App %.2f s, difference %+.2f s "
                "(target: at most +1.00 s)\n",
                best(engine), best(program), difference);
    const bool failed = std::count(engine.begin(), engine.end(), -1.0) + std::count(program.begin(), program.end(), -1.0) > 0;
    return failed ? 1 : 0;
}

}  // namespace

int main() {
    // A round that cannot even start (a port taken meanwhile, say) says why instead of aborting.
    try {
        return runRounds();
    } catch (const std::exception& failure) {
        std::printf("a round failed: %s\n", failure.what());
        return 1;
    }
}
