#include "render/shape_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(ArcPoints, OneSegmentPerThreeDegreesAtLeastTwo) {
    struct Case {
        float r, sweep;
        size_t points;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {10, 0.4f, 0},  {10, -0.4f, 0}, {0, 90, 0},    {-1, 90, 0},    {10, 5, 3},     {10, 360, 121},
        {10, -90, 31},  {10, 1e9f, 121},  // beyond one turn: one turn, not a billion points
        {nan, 90, 0},   {10, nan, 0},   {10, std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(arcPoints(50, 50, c.r, 0, c.sweep).size(), c.points) << c.r << " " << c.sweep;
}

TEST(ArcPoints, ClockwiseFromTheStartAngle) {
    const auto points = arcPoints(100, 100, 10, -90, 90);  // twelve o'clock to three o'clock
    ASSERT_EQ(points.size(), 31u);
    EXPECT_NEAR(points.front().x, 100, 1e-4);
    EXPECT_NEAR(points.front().y, 90, 1e-4);
    EXPECT_NEAR(points.back().x, 110, 1e-4);
    EXPECT_NEAR(points.back().y, 100, 1e-4);
    const auto back = arcPoints(100, 100, 10, 0, -90);  // counter-clockwise: three to twelve
    EXPECT_NEAR(back.back().x, 100, 1e-4);
    EXPECT_NEAR(back.back().y, 90, 1e-4);
}

TEST(ChartPoints, RightAlignedInTheSlots) {
    const RECT rect{0, 0, 890, 100};
    EXPECT_TRUE(chartPoints({5}, 90, rect, 10).empty());
    EXPECT_TRUE(chartPoints({5, 6}, 90, rect, 0).empty());
    EXPECT_TRUE(chartPoints({5, 6}, 90, RECT{10, 0, 10, 100}, 10).empty());
    // Three samples in 90 slots take the right-most 2/89 of the width.
    const auto three = chartPoints({5, 20, -3}, 90, rect, 10);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_FLOAT_EQ(three[0].x, 870);
    EXPECT_FLOAT_EQ(three[1].x, 880);
    EXPECT_FLOAT_EQ(three[2].x, 890);
    EXPECT_FLOAT_EQ(three[0].y, 50);   // half of max
    EXPECT_FLOAT_EQ(three[1].y, 0);    // above max: the top edge
    EXPECT_FLOAT_EQ(three[2].y, 100);  // negative: the bottom edge
    // More samples than slots spread over the whole width.
    const auto many = chartPoints({1, 1, 1, 1, 1}, 2, RECT{0, 0, 40, 10}, 1);
    EXPECT_FLOAT_EQ(many.front().x, 0);
    EXPECT_FLOAT_EQ(many.back().x, 40);
    // A sample that is not a number lies at the bottom.
    const auto withNan = chartPoints({std::numeric_limits<float>::quiet_NaN(), 1}, 2, RECT{0, 0, 10, 10}, 1);
    EXPECT_FLOAT_EQ(withNan.front().y, 10);
}

TEST(Guards, LimitsAndAlpha) {
    EXPECT_EQ(limitCoord(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(limitCoord(1e30f), kCoordLimit);
    EXPECT_EQ(limitCoord(-1e30f), -kCoordLimit);
    const RECT huge = limitRect(RECT{LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX});
    EXPECT_EQ(huge.right - huge.left, 2 * static_cast<LONG>(kCoordLimit));
    EXPECT_TRUE(isEmpty(RECT{5, 0, 5, 10}));
    EXPECT_TRUE(isEmpty(RECT{6, 0, 5, 10}));
    EXPECT_TRUE(isEmpty(RECT{0, 10, 5, 0}));
    EXPECT_FALSE(isEmpty(RECT{0, 0, 1, 1}));
    EXPECT_EQ(clampAlpha(-1), 0);
    EXPECT_EQ(clampAlpha(2), 1);
    EXPECT_EQ(clampAlpha(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace ombrix
