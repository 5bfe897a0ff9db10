// Prints how long saving settings.json takes with the measurement history full (200 records of
// speed measurements with their routes), beside writing the same bytes alone.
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
    const test::Figures write = test::measure(runs, [&] { writeFileAtomic(engine.settingsPath, bytes); });
    const test::Figures serialise = test::measure(runs, [&] { (void)serialiseStored(engine.lendPersistedDocument()); });

    std::printf("settings.json with %zu history records (%zu bytes), %d runs\n", engine.measurements.size(),
                bytes.size(), runs);
    std::printf("  save (serialise + atomic write):   median %6.2f ms, worst %6.2f ms  (limit 10 ms)\n", save.median,
                save.worst);
    std::printf("  reference, atomic write alone:     median %6.2f ms, worst %6.2f ms\n", write.median, write.worst);
    std::printf("  reference, serialise alone:        median %6.2f ms, worst %6.2f ms\n", serialise.median,
                serialise.worst);
    return 0;
}
