// drawIcon on both back ends; the Direct2D geometries are made once per icon and kind.
#include <algorithm>
#include <cmath>

#include "render/gdi_object.h"
#include "render/icons.h"
#include "render/renderer.h"
#include "render/shape_geometry.h"

namespace ombrix {
namespace {

std::vector<POINT> toDevicePoints(const Subpath& path, float scale, float offsetX, float offsetY) {
    std::vector<POINT> points;
    // One place more than the path needs, for the closing point that drawIcon may append.
    points.reserve(path.points.size() + 1);
    // Limited before rounding, so that the value fits the integer coordinate.
    for (const IconPoint& p : path.points)
        points.push_back({lroundf(limitCoord(scale * p.x + offsetX)), lroundf(limitCoord(scale * p.y + offsetY))});
    return points;
}

// A subpath shorter than this is a dot: drawn as a disc the size of the pen, because Direct2D
// under Wine draws no caps on a geometry's stroke and the dot would vanish.
bool isDot(const Subpath& path) {
    // Reads the first point, so callers must rule out an empty path beforehand.
    float minX = path.points.front().x, maxX = minX, minY = path.points.front().y, maxY = minY;
    for (const IconPoint& p : path.points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    return maxX - minX < 0.05f && maxY - minY < 0.05f;
}

// The points of a figure without repeats and without middle points of straight runs: Wine's
// Direct2D widens such joins into long spikes. The shape is the same.
std::vector<IconPoint> figurePoints(const Subpath& path) {
    // Example: (0,0), (5,0), (10,0), (10,0), (10,5). The third point replaces the second, the
    // fourth is a repeat and is skipped, and the last turns a corner and is kept, leaving (0,0),
    // (10,0), (10,5).
    std::vector<IconPoint> out;
    out.reserve(path.points.size());
    for (const IconPoint& p : path.points) {
        if (!out.empty() && std::fabs(out.back().x - p.x) < 1e-5f && std::fabs(out.back().y - p.y) < 1e-5f) continue;
        if (out.size() >= 2) {
            const IconPoint a = out[out.size() - 2], b = out.back();
            const float ux = b.x - a.x, uy = b.y - a.y, vx = p.x - b.x, vy = p.y - b.y;
            const float cross = ux * vy - uy * vx, dot = ux * vx + uy * vy;
            // Cross over the two lengths is the sine of the turn, so the tolerance does not depend
            // on segment length. dot > 0 spares a line that doubles back: in (0,0), (10,0), (4,0)
            // the cross is 0 but the dot is -60, and the tip at 10 must stay.
            if (std::fabs(cross) <= 1e-4f * std::hypot(ux, uy) * std::hypot(vx, vy) && dot > 0) out.back() = p;
            else out.push_back(p);
        } else {
            out.push_back(p);
        }
    }
    return out;
}

}  // namespace

// Geometries are kept in unscaled icon units, so one serves every size and position. Null means no
// paths of this kind, no factory or a failure; none of these is cached, so the next call looks
// again.
ID2D1PathGeometry* Renderer::iconGeometry(int id, bool fill) {
    const int slot = iconSlot(id);
    auto& cache = fill ? fillGeometries[slot] : strokeGeometries[slot];
    if (cache) return cache.get();
    if (!d2dFactory) return nullptr;
    const std::vector<Subpath>& paths = fill ? iconPaths(slot).fills : iconPaths(slot).strokes;
    if (paths.empty()) return nullptr;
    ComPtr<ID2D1PathGeometry> geometry;
    ComPtr<ID2D1GeometrySink> sink;
    if (FAILED(d2dFactory->CreatePathGeometry(geometry.put())) || FAILED(geometry->Open(sink.put()))) return nullptr;
    for (const Subpath& path : paths) {
        // Dots are left out of strokes here because drawIcon draws them as discs itself.
        if (path.points.empty() || (!fill && isDot(path))) continue;
        const std::vector<IconPoint> points = figurePoints(path);
        sink->BeginFigure({points.front().x, points.front().y}, fill ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
        for (size_t i = 1; i < points.size(); ++i) sink->AddLine({points[i].x, points[i].y});
        sink->EndFigure(path.closed || fill ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
    }
    // The sink reports errors of the calls before it only at Close, so the geometry is counted and
    // cached after that and not earlier.
    if (FAILED(sink->Close())) return nullptr;
    ++counters.geometries;
    cache = std::move(geometry);
    return cache.get();
}

// Icons are laid out on a 24 x 24 square, fitted to the shorter side of the box and centred. A 40
// x 20 box gives s = 20, scale 0.83 and an offset of 10 from the left and 0 from the top.
void Painter::drawIcon(int id, const RECT& rect, COLORREF colour, float strokeWidth) {
    const RECT box = limitRect(rect);
    if (id == 0 || !drawing() || isEmpty(box) || !std::isfinite(strokeWidth)) return;
    const float width = static_cast<float>(box.right - box.left), height = static_cast<float>(box.bottom - box.top);
    const float s = std::min(width, height), scale = s / 24.0f;
    const float offsetX = box.left + (width - s) / 2, offsetY = box.top + (height - s) / 2;
    strokeWidth = std::clamp(strokeWidth, 0.0f, 24.0f);
    Renderer& r = *renderer;
    if (usingD2D) {
        D2D1_MATRIX_3X2_F kept;
        r.renderTarget->GetTransform(&kept);
        // Applied left to right: scale, then move, then the transform already in force. The stroke
        // width is scaled too, so a width of 2 in a 48 pixel box is drawn 4 pixels wide.
        r.renderTarget->SetTransform(D2D1::Matrix3x2F::Scale(scale, scale) *
                                     D2D1::Matrix3x2F::Translation(offsetX, offsetY) * kept);
        if (ID2D1SolidColorBrush* brush = r.solidBrush(colour, 1.0f)) {
            if (ID2D1PathGeometry* stroke = r.iconGeometry(id, false))
                r.renderTarget->DrawGeometry(stroke, brush, strokeWidth, r.roundStroke.get());
            for (const Subpath& path : iconPaths(id).strokes) {
                if (!path.points.empty() && isDot(path))
                    r.renderTarget->FillEllipse({{path.points.front().x, path.points.front().y}, strokeWidth / 2,
                                                 strokeWidth / 2},
                                                brush);
            }
            if (ID2D1PathGeometry* fill = r.iconGeometry(id, true)) r.renderTarget->FillGeometry(fill, brush);
        }
        // Put back even when no brush was available, or everything drawn later would be scaled and
        // shifted.
        r.renderTarget->SetTransform(kept);
        return;
    }
    LOGBRUSH logBrush{BS_SOLID, colour, 0};
    // A geometric pen is needed for round caps and joins. Its width is in whole pixels, at least
    // 1: scale 0.83 with stroke 2 is 1.67, cut to 1.
    GdiObject<HPEN> pen(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                                     static_cast<DWORD>(std::max(scale * strokeWidth, 1.0f)), &logBrush, 0, nullptr));
    GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    // Declared after the pen and the brush, so the selectors are destroyed first: GDI does not
    // delete an object that is still selected.
    SelectedObject selectPen(hdc, pen.get());
    SelectedObject selectBrush(hdc, brush.get());
    const IconPath& icon = iconPaths(id);
    for (const Subpath& path : icon.strokes) {
        std::vector<POINT> points = toDevicePoints(path, scale, offsetX, offsetY);
        if (points.empty()) continue;
        // Polyline does not close a figure itself, so the first point is repeated. A single point
        // becomes a line of no length, and the pen's round caps make it a dot.
        if (path.closed || points.size() == 1) points.push_back(points.front());
        Polyline(hdc, points.data(), static_cast<int>(points.size()));
    }
    for (const Subpath& path : icon.fills) {
        const std::vector<POINT> points = toDevicePoints(path, scale, offsetX, offsetY);
        // Polygon closes the figure itself and, besides filling it, outlines it with the selected
        // pen.
        if (!points.empty()) Polygon(hdc, points.data(), static_cast<int>(points.size()));
    }
}

}  // namespace ombrix
