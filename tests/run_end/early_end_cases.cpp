// Test programs that end before their run is complete, each in its own way; run by
// check-early-ends.sh through scripts/wine-run.sh, which must fail every one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Recursion that no compiler turns into a loop: every level keeps a frame of its own.
int descend(int levels) {
    volatile char frame[256];
    frame[0] = static_cast<char>(levels);
    return levels == 0 ? frame[0] : descend(levels - 1) + frame[0];
}

constexpr int kFarTooDeep = 100'000'000;

}  // namespace

TEST(EarlyEnd, Passes) { EXPECT_EQ(descend(10), 55); }

TEST(EarlyEnd, StackOverflowInMainThread) { EXPECT_NE(descend(kFarTooDeep), 1); }

TEST(EarlyEnd, StackOverflowInAnotherThread) {
    int result = 1;
    std::thread worker([&] { result = descend(kFarTooDeep); });
    worker.join();
    EXPECT_NE(result, 1);
}

TEST(EarlyEnd, ExitZeroInATest) { std::exit(0); }

TEST(EarlyEnd, Hangs) { std::this_thread::sleep_for(std::chrono::hours(1)); }
