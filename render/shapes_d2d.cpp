// The shapes on Direct2D: solid brushes come from the cache; gradients and path geometries are
// made for the one call that draws with them.
#include <algorithm>

#include "render/palette.h"
#include "render/renderer.h"
#include "render/shapes.h"

namespace ombrix::d2d {
namespace {

// The values are pixel edges, not centres: left 0 and right 10 cover exactly ten pixels.
D2D1_RECT_F toRectF(const RECT& r) {
    return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
            static_cast<float>(r.bottom)};
}

// Here alpha is used as given, without the rounding to a byte that solidBrush does.
D2D1_COLOR_F colourF(COLORREF c, float alpha) {
    return {GetRValue(c) / 255.0f, GetGValue(c) / 255.0f, GetBValue(c) / 255.0f, alpha};
}

D2D1_ROUNDED_RECT rounded(const D2D1_RECT_F& rect, float radius) { return {rect, radius, radius}; }

// A gradient-stop collection with gamma 2.2 and clamping; null when it cannot be made.
ComPtr<ID2D1GradientStopCollection> stops(Renderer& r, std::initializer_list<D2D1_GRADIENT_STOP> list) {
    ComPtr<ID2D1GradientStopCollection> collection;
    std::vector<D2D1_GRADIENT_STOP> v(list);
    if (FAILED(r.renderTarget->CreateGradientStopCollection(v.data(), static_cast<UINT32>(v.size()),
                                                            D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                                            collection.put())))
        collection.reset();
    return collection;
}

// Stop 0 lies at from and stop 1 at to; beyond them the end colours continue. The brush holds its
// own reference to the stops, so the local one may go.
ComPtr<ID2D1LinearGradientBrush> linearBrush(Renderer& r, D2D1_POINT_2F from, D2D1_POINT_2F to,
                                             std::initializer_list<D2D1_GRADIENT_STOP> list) {
    ComPtr<ID2D1LinearGradientBrush> brush;
    ComPtr<ID2D1GradientStopCollection> collection = stops(r, list);
    if (!collection ||
        FAILED(r.renderTarget->CreateLinearGradientBrush({from, to}, collection.get(), brush.put())))
        brush.reset();
    return brush;
}

// One figure through the points; null when the geometry cannot be made.
ComPtr<ID2D1PathGeometry> polyGeometry(Renderer& r, const std::vector<PointF>& points, bool area, float baseline) {
    ComPtr<ID2D1PathGeometry> geometry;
    ComPtr<ID2D1GeometrySink> sink;
    // The order matters: the empty test protects front() and back() below, and Open runs only on a
    // geometry that was made.
    if (points.empty() || FAILED(r.d2dFactory->CreatePathGeometry(geometry.put())) || FAILED(geometry->Open(sink.put())))
        return {};
    if (area) {
        // The outline starts on the baseline under the first point and comes back to it under the
        // last. Points (0,10) and (50,5) with baseline 20 give (0,20), (0,10), (50,5), (50,20).
        sink->BeginFigure({points.front().x, baseline}, D2D1_FIGURE_BEGIN_FILLED);
        for (const PointF& p : points) sink->AddLine({p.x, p.y});
        sink->AddLine({points.back().x, baseline});
        sink->EndFigure(D2D1_FIGURE_END_CLOSED);
    } else {
        // Hollow and open, so the ends are not joined. The first point starts the figure, which is
        // why the loop begins at 1.
        sink->BeginFigure({points.front().x, points.front().y}, D2D1_FIGURE_BEGIN_HOLLOW);
        for (size_t i = 1; i < points.size(); ++i) sink->AddLine({points[i].x, points[i].y});
        sink->EndFigure(D2D1_FIGURE_END_OPEN);
    }
    // AddLine reports nothing itself; an error on the way shows up here, and a geometry cannot be
    // drawn before its sink is closed.
    if (FAILED(sink->Close())) return {};
    return geometry;
}

}  // namespace

// solidBrush returns null without a render target, so the brush test also guards the use of the
// target, here and in the other solid shapes.
void fillRect(Renderer& r, const RECT& rect, COLORREF colour, float alpha) {
    if (auto* brush = r.solidBrush(colour, alpha)) r.renderTarget->FillRectangle(toRectF(rect), brush);
}

void fillRoundRect(Renderer& r, const RECT& rect, float radius, COLORREF colour, float alpha) {
    if (auto* brush = r.solidBrush(colour, alpha))
        r.renderTarget->FillRoundedRectangle(rounded(toRectF(rect), radius), brush);
}

void strokeRoundRect(Renderer& r, const RECT& rect, float radius, COLORREF colour, float width, float alpha) {
    auto* brush = r.solidBrush(colour, alpha);
    if (!brush) return;
    D2D1_RECT_F f = toRectF(rect);
    // A stroke is centred on its outline, so moving the outline in by half the width keeps the
    // paint inside the rect. With left 0 and width 2 the outline is at 1 and the paint covers 0 to
    // 2.
    const float inset = width / 2;
    f = {f.left + inset, f.top + inset, f.right - inset, f.bottom - inset};
    r.renderTarget->DrawRoundedRectangle(rounded(f, radius), brush, width);
}

// The fill goes first and the border covers its edge; if the border brush fails, the plain fill
// remains.
void fillRoundRectBordered(Renderer& r, const RECT& rect, float radius, COLORREF fill, COLORREF border) {
    fillRoundRect(r, rect, radius, fill, 1.0f);
    auto* brush = r.solidBrush(border, 1.0f);
    if (!brush) return;
    const D2D1_RECT_F f = toRectF(rect);
    // Half a pixel inwards puts the one-pixel line on whole pixels: a left edge at 10 gives an
    // outline at 10.5, covering 10 to 11. At 10 it would smear over two columns.
    r.renderTarget->DrawRoundedRectangle(rounded({f.left + 0.5f, f.top + 0.5f, f.right - 0.5f, f.bottom - 0.5f}, radius),
                                         brush, 1.0f);
}

void fillRoundRectGradient(Renderer& r, const RECT& rect, float radius, COLORREF from, COLORREF to, bool vertical) {
    const D2D1_RECT_F f = toRectF(rect);
    // When not vertical, the gradient runs diagonally from the top left to the bottom right
    // corner, not straight across.
    const D2D1_POINT_2F end = vertical ? D2D1_POINT_2F{f.left, f.bottom} : D2D1_POINT_2F{f.right, f.bottom};
    auto brush = linearBrush(r, {f.left, f.top}, end, {{0.0f, colourF(from, 1.0f)}, {1.0f, colourF(to, 1.0f)}});
    if (brush) r.renderTarget->FillRoundedRectangle(rounded(f, radius), brush.get());
}

// Draw it before the shape that casts it, since the layers also cover the inside of the rect. Less
// than one layer draws nothing.
void dropShadow(Renderer& r, const RECT& rect, float radius, int layers) {
    // The faint layers add up where they overlap: three of them darken by about 8 percent, the
    // outermost alone by under 3.
    auto* brush = r.solidBrush(RGB(0, 0, 0), 0.028f);
    if (!brush) return;
    const D2D1_RECT_F f = toRectF(rect);
    for (int k = layers; k >= 1; --k) {
        const float d = static_cast<float>(k);  // inflated by d on every side, then moved down by d
        // The two moves cancel at the top: for d = 3 the layer adds nothing above, 3 pixels at
        // each side and 6 below.
        r.renderTarget->FillRoundedRectangle(rounded({f.left - d, f.top, f.right + d, f.bottom + 2 * d}, radius + d),
                                             brush);
    }
}

void fillCircle(Renderer& r, float cx, float cy, float radius, COLORREF colour, float alpha) {
    if (auto* brush = r.solidBrush(colour, alpha))
        r.renderTarget->FillEllipse(D2D1_ELLIPSE{{cx, cy}, radius, radius}, brush);
}

// The ring is centred on the radius, so radius 10 and width 4 paint from 8 to 12.
void strokeCircle(Renderer& r, float cx, float cy, float radius, float width, COLORREF colour, float alpha) {
    if (auto* brush = r.solidBrush(colour, alpha))
        r.renderTarget->DrawEllipse(D2D1_ELLIPSE{{cx, cy}, radius, radius}, brush, width);
}

void radialGlow(Renderer& r, float cx, float cy, float radius, COLORREF colour, int percent, COLORREF background) {
    // The stops are opaque colours already mixed with the background, so the glow fades out only
    // on a surface of that same colour. The middle share is an integer: 30 percent gives 1650 /
    // 100 = 16.
    auto collection = stops(r, {{0.0f, colourF(blend(background, colour, percent), 1.0f)},
                                {0.68f, colourF(blend(background, colour, percent * 55 / 100), 1.0f)},
                                {1.0f, colourF(background, 1.0f)}});
    ComPtr<ID2D1RadialGradientBrush> brush;
    if (!collection || FAILED(r.renderTarget->CreateRadialGradientBrush({{cx, cy}, {0, 0}, radius, radius},
                                                                        collection.get(), brush.put())))
        return;
    r.renderTarget->FillEllipse(D2D1_ELLIPSE{{cx, cy}, radius, radius}, brush.get());
}

// The round caps reach half the width past both ends: width 4 from x = 10 to 20 covers 8 to 22.
void drawLine(Renderer& r, PointF a, PointF b, COLORREF colour, float width, float alpha) {
    if (auto* brush = r.solidBrush(colour, alpha))
        r.renderTarget->DrawLine({a.x, a.y}, {b.x, b.y}, brush, width, r.roundStroke.get());
}

// The gradient crosses the circle's bounding square diagonally and does not follow the arc, so a
// point's colour depends on where it lies and not on its place in the list.
void drawGradientArc(Renderer& r, const std::vector<PointF>& points, float cx, float cy, float radius, float width,
                     COLORREF from, COLORREF to, float alpha) {
    auto geometry = polyGeometry(r, points, false, 0);
    auto brush = linearBrush(r, {cx - radius, cy - radius}, {cx + radius, cy + radius},
                             {{0.0f, colourF(from, alpha)}, {1.0f, colourF(to, alpha)}});
    if (geometry && brush) r.renderTarget->DrawGeometry(geometry.get(), brush.get(), width, r.roundStroke.get());
}

void drawAreaChart(Renderer& r, const std::vector<PointF>& points, const RECT& rect, COLORREF colour, int percent,
                   COLORREF background) {
    const float bottom = static_cast<float>(rect.bottom);
    auto area = polyGeometry(r, points, true, bottom);
    auto line = polyGeometry(r, points, false, 0);
    // The gradient spans the whole rect, not the height of the curve, so the fill under a low
    // sample starts paler than under a high one.
    auto fill = linearBrush(r, {0, static_cast<float>(rect.top)}, {0, bottom},
                            {{0.0f, colourF(blend(background, colour, percent), 1.0f)},
                             {1.0f, colourF(background, 1.0f)}});
    auto* stroke = r.solidBrush(colour, 1.0f);
    // Everything is made before anything is drawn, so a failure leaves no half-drawn chart.
    if (!area || !line || !fill || !stroke) return;
    r.renderTarget->FillGeometry(area.get(), fill.get());
    // The line comes last, over the upper edge of the fill. It is centred on the points, so a
    // sample at the maximum reaches one pixel above the rect.
    r.renderTarget->DrawGeometry(line.get(), stroke, 2.0f, r.roundStroke.get());
}

}  // namespace ombrix::d2d
