#pragma once
// Point lists of the arc and the area chart, and the guards every shape passes through. Pure.
#include <windows.h>

#include <vector>

namespace ombrix {

struct PointF {
    float x;
    float y;
};

// Coordinates beyond this many pixels are clamped: no surface is that large, and GDI spends
// seconds (under Wine) on shapes of millions of pixels.
inline constexpr float kCoordLimit = 65536.0f;

float limitCoord(float v);  // NaN gives 0
RECT limitRect(const RECT& rect);
bool isEmpty(const RECT& rect);
float clampAlpha(float alpha);  // NaN gives 0
bool allFinite(std::initializer_list<float> values);

// Points i = 0..n of the arc, n = max(2, |sweep| / 3); angles in degrees, clockwise on screen.
// A sweep beyond one turn is drawn as one turn. Empty when |sweep| < 0.5 or r <= 0.
std::vector<PointF> arcPoints(float cx, float cy, float r, float startDegrees, float sweepDegrees);

// The chart's points, right-aligned in max(slots, n) slots; empty for fewer than 2 samples, an
// empty rect or max <= 0. A sample that is not a number counts as 0.
std::vector<PointF> chartPoints(const std::vector<float>& samples, size_t slots, const RECT& rect, float max);

}  // namespace ombrix
