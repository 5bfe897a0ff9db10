/*
 * Times a callable on the steady clock over several runs and reduces the sorted durations to three
 * figures.
 */
#pragma once
// Timings of a benchmark body run several times, in milliseconds.
#include <algorithm>
#include <chrono>
#include <vector>

namespace ombrix::test {

struct Figures {
    double best = 0;
    double median = 0;
    double worst = 0;
};

template <typename F>
Figures measure(int runs, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 4 runs, 4 / 2 = 2 picks the third time, the slower of the middle pair. The caller must
    // pass at least 1 run, since front and back need an element.
    return {times.front(), times[times.size() / 2], times.back()};
}

}  // namespace ombrix::test
