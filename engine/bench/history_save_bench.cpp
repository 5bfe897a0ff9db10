// Prints how long saving settings.json takes with the measurement history full (200 records of
// speed measurements with their routes), beside writing the same bytes alone; and what the tick's
// look for a change made outside costs, beside the idle tick it is part of.
#include "common/files.h"
#include "engine/engine_impl.h"
#include "engine/measurement_history.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/bench_timing.h"

#include <cstdio>

int main() {
    using namespace ombrix;
    test::EngineFolders folders("history-save");
    TorEngine::Impl engine(folders.app.native());
    Json route = engine.state["route"];
    route["exit"] = Json::array({"DE", "NL", "SE"});
    route["preset"] = "balanced";
    for (std::size_t i = 0; i < kHistoryRecords; ++i) {
        const long long offset = static_cast<long long>(i);
        appendHistoryRecord(engine.measurements, Json{{"ts", unixSeconds() - offset},
                                                      {"country", "DE"},
                                                      {"ok", true},
                                                      {"quality", "clean"},
                                                      {"kbps", 18234.5 + offset},
                                                      {"latency_ms", 412.25 + offset},
                                                      {"route", route},
                                                      {"exitFingerprint", std::string(40, 'A')}});
    }
    for (int i = 0; i < 50; ++i) engine.state["history"].push_back(route);

    const std::string bytes = serialiseStored(engine.buildPersistedDocument());
    const int runs = 60;
    const test::Figures save = test::measure(runs, [&] { engine.saveSettings(); });
    const test::Figures write = test::measure(runs, [&] { writeFileAtomic(engine.settingsPath(), bytes); });
    const test::Figures serialise = test::measure(runs, [&] { (void)serialiseStored(engine.lendPersistedDocument()); });

    std::printf("settings.json with %zu history records (%zu bytes), %d runs\n", engine.measurements.size(),
                bytes.size(), runs);
    std::printf("  save (serialise + atomic write):   median %6.2f ms, worst %6.2f ms  (limit 10 ms)\n", save.median,
                save.worst);
    std::printf("  reference, atomic write alone:     median %6.2f ms, worst %6.2f ms\n", write.median, write.worst);
    std::printf("  reference, serialise alone:        median %6.2f ms, worst %6.2f ms\n", serialise.median,
                serialise.worst);

    // The look at settings.json, with nothing changed: its attributes only. The tick makes it
    // every 2 s, so once in 25 ticks of 80 ms.
    const int looks = 400;
    const test::Figures look = test::measure(looks, [&] {
        if (engine.takeUpOutsideChange()) std::printf("unexpected: a change was found\n");
    });
    const test::Figures idleTick = test::measure(looks, [&] {
        engine.settingsFile.lookedNow();  // no look in this tick
        engine.tick();
    });
    std::printf("look for a change made outside (nothing changed), %d runs\n", looks);
    std::printf("  the look:                          median %6.3f ms, worst %6.3f ms; per 80 ms tick %6.4f ms\n",
                look.median, look.worst, look.median / 25);
    std::printf("  reference, an idle tick without it: median %6.3f ms, worst %6.3f ms\n", idleTick.median,
                idleTick.worst);
    return 0;
}
