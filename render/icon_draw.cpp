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
    points.reserve(path.points.size() + 1);
    for (const IconPoint& p : path.points)
        points.push_back({lroundf(limitCoord(scale * p.x + offsetX)), lroundf(limitCoord(scale * p.y + offsetY))});
    return points;
}

}  // namespace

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
        if (path.points.empty()) continue;
        const IconPoint first = path.points.front();
        sink->BeginFigure({first.x, first.y}, fill ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
        for (size_t i = 1; i < path.points.size(); ++i) sink->AddLine({path.points[i].x, path.points[i].y});
        if (path.points.size() == 1) sink->AddLine({first.x + 0.01f, first.y});  // a dot under round caps
        sink->EndFigure(path.closed || fill ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
    }
    if (FAILED(sink->Close())) return nullptr;
    ++counters.geometries;
    cache = std::move(geometry);
    return cache.get();
}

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
        r.renderTarget->SetTransform(D2D1::Matrix3x2F::Scale(scale, scale) *
                                     D2D1::Matrix3x2F::Translation(offsetX, offsetY) * kept);
        if (ID2D1SolidColorBrush* brush = r.solidBrush(colour, 1.0f)) {
            if (ID2D1PathGeometry* stroke = r.iconGeometry(id, false))
                r.renderTarget->DrawGeometry(stroke, brush, strokeWidth, r.roundStroke.get());
            if (ID2D1PathGeometry* fill = r.iconGeometry(id, true)) r.renderTarget->FillGeometry(fill, brush);
        }
        r.renderTarget->SetTransform(kept);
        return;
    }
    LOGBRUSH logBrush{BS_SOLID, colour, 0};
    GdiObject<HPEN> pen(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                                     static_cast<DWORD>(std::max(scale * strokeWidth, 1.0f)), &logBrush, 0, nullptr));
    GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    SelectedObject selectPen(hdc, pen.get());
    SelectedObject selectBrush(hdc, brush.get());
    const IconPath& icon = iconPaths(id);
    for (const Subpath& path : icon.strokes) {
        std::vector<POINT> points = toDevicePoints(path, scale, offsetX, offsetY);
        if (points.empty()) continue;
        if (path.closed || points.size() == 1) points.push_back(points.front());
        Polyline(hdc, points.data(), static_cast<int>(points.size()));
    }
    for (const Subpath& path : icon.fills) {
        const std::vector<POINT> points = toDevicePoints(path, scale, offsetX, offsetY);
        if (!points.empty()) Polygon(hdc, points.data(), static_cast<int>(points.size()));
    }
}

}  // namespace ombrix
