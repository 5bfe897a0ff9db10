#pragma once
// Best and median wall time of repeated runs, for the route planner's benchmarks.
#include <algorithm>
#include <chrono>
#include <vector>

namespace ombrix::bench {

struct Figures {
    double best = 0;    // milliseconds
    double median = 0;  // milliseconds
};

template <typename F>
Figures measure(int runs, F&& body) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

}  // namespace ombrix::bench
