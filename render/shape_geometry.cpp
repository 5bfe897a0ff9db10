/*
 * Turns angles and samples into point lists, and limits numbers before they reach a drawing call.
 * Bad input gives an empty list or a harmless value instead of an error.
 */
#include "render/shape_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix {

// NaN is tested first because std::clamp returns it unchanged; an infinity becomes the limit of
// its sign.
float limitCoord(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -kCoordLimit, kCoordLimit); }

RECT limitRect(const RECT& rect) {
    constexpr LONG limit = static_cast<LONG>(kCoordLimit);
    return RECT{std::clamp(rect.left, -limit, limit), std::clamp(rect.top, -limit, limit),
                std::clamp(rect.right, -limit, limit), std::clamp(rect.bottom, -limit, limit)};
}

// A reversed rect counts as empty too.
bool isEmpty(const RECT& rect) { return rect.left >= rect.right || rect.top >= rect.bottom; }

float clampAlpha(float alpha) { return std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f); }

bool allFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::vector<PointF> arcPoints(float cx, float cy, float r, float startDegrees, float sweepDegrees) {
    if (!allFinite({cx, cy, r, startDegrees, sweepDegrees}) || r <= 0 || std::fabs(sweepDegrees) < 0.5f) return {};
    const float sweep = std::clamp(sweepDegrees, -360.0f, 360.0f);
    // About three degrees a segment: a sweep of 270 gives 90 segments and 91 points, a sweep of 1
    // gives 2 segments.
    const int n = std::max(2, static_cast<int>(std::fabs(sweep) / 3.0f));
    std::vector<PointF> points;
    points.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        // Each angle is computed from i, so no rounding error builds up along the arc.
        const double theta = (i * static_cast<double>(sweep) / n + startDegrees) * std::numbers::pi / 180.0;
        points.push_back({static_cast<float>(cx + r * std::cos(theta)), static_cast<float>(cy + r * std::sin(theta))});
    }
    return points;
}

std::vector<PointF> chartPoints(const std::vector<float>& samples, size_t slots, const RECT& rect, float max) {
    const size_t n = samples.size();
    // Written as !(max > 0) so that a NaN maximum is refused as well.
    if (n < 2 || isEmpty(rect) || !(max > 0)) return {};
    // s is at least n, which is at least 2, so s - 1 is never zero.
    const size_t s = std::max(slots, n);
    const double step = static_cast<double>(rect.right - rect.left) / static_cast<double>(s - 1);
    const double height = static_cast<double>(rect.bottom - rect.top);
    std::vector<PointF> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const float sample = std::isnan(samples[i]) ? 0.0f : samples[i];
        const double v = std::clamp(static_cast<double>(sample) / max, 0.0, 1.0);
        // The last sample lies on the right edge. With width 100, 11 slots and 3 samples the step
        // is 10, and x is right - 20, right - 10 and right.
        points.push_back({static_cast<float>(rect.right - static_cast<double>(n - 1 - i) * step),
                          static_cast<float>(rect.bottom - height * v)});
    }
    return points;
}

}  // namespace ombrix
