#pragma once
// The shape operations of each back end. The Painter checks its inputs (a paint in progress, a
// non-empty limited rect, finite numbers, a positive radius) before it calls them.
#include <windows.h>

#include <vector>

#include "render/shape_geometry.h"

namespace ombrix {

struct Renderer;

namespace d2d {
void fillRect(Renderer& r, const RECT& rect, COLORREF colour, float alpha);
void fillRoundRect(Renderer& r, const RECT& rect, float radius, COLORREF colour, float alpha);
void strokeRoundRect(Renderer& r, const RECT& rect, float radius, COLORREF colour, float width, float alpha);
void fillRoundRectBordered(Renderer& r, const RECT& rect, float radius, COLORREF fill, COLORREF border);
void fillRoundRectGradient(Renderer& r, const RECT& rect, float radius, COLORREF from, COLORREF to, bool vertical);
void dropShadow(Renderer& r, const RECT& rect, float radius, int layers);
void fillCircle(Renderer& r, float cx, float cy, float radius, COLORREF colour, float alpha);
void strokeCircle(Renderer& r, float cx, float cy, float radius, float width, COLORREF colour, float alpha);
void radialGlow(Renderer& r, float cx, float cy, float radius, COLORREF colour, int percent, COLORREF background);
void drawLine(Renderer& r, PointF a, PointF b, COLORREF colour, float width, float alpha);
void drawGradientArc(Renderer& r, const std::vector<PointF>& points, float cx, float cy, float radius, float width,
                     COLORREF from, COLORREF to, float alpha);
void drawAreaChart(Renderer& r, const std::vector<PointF>& points, const RECT& rect, COLORREF colour, int percent,
                   COLORREF background);
}  // namespace d2d

// GDI has no alpha: callers pass the colour already mixed with the background.
namespace gdi {
void roundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF pen, bool filled, int penWidth);
void fillRect(HDC dc, const RECT& rect, COLORREF colour);
void fillRoundRect(HDC dc, const RECT& rect, float radius, COLORREF colour);
void fillCircle(HDC dc, float cx, float cy, float radius, COLORREF colour);
void strokeCircle(HDC dc, float cx, float cy, float radius, float width, COLORREF colour);
void drawLine(HDC dc, PointF a, PointF b, COLORREF colour, float width);
void polyline(HDC dc, const std::vector<PointF>& points, COLORREF colour, int width, bool geometricPen);
}  // namespace gdi

}  // namespace ombrix
