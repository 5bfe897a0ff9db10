// The shapes on GDI: every pen and brush is made and deleted inside the call.
#include <algorithm>

#include "render/gdi_object.h"
#include "render/shapes.h"

namespace ombrix::gdi {
namespace {

// The limit comes before the cast because converting NaN or a value too large for int is
// undefined.
int px(float v) { return static_cast<int>(limitCoord(v)); }  // truncated toward zero

GdiObject<HPEN> geometricPen(COLORREF colour, int width) {
    LOGBRUSH brush{BS_SOLID, colour, 0};
    return GdiObject<HPEN>(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                                        std::max(1, width), &brush, 0, nullptr));
}

// GDI leaves out the right and bottom edges of the bounding box.
void ellipse(HDC dc, float cx, float cy, float radius, HPEN pen, HBRUSH brush) {
    SelectedObject p(dc, pen);
    SelectedObject b(dc, brush);
    Ellipse(dc, px(cx - radius), px(cy - radius), px(cx + radius), px(cy + radius));
}

}  // namespace

void roundRect(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF pen, bool filled, int penWidth) {
    // Locals are destroyed in reverse order, so the pen and brush outlive the selections below
    // that use them. Keep the declarations in this order.
    GdiObject<HPEN> p(CreatePen(PS_SOLID, std::max(1, penWidth), pen));
    GdiObject<HBRUSH> b(filled ? CreateSolidBrush(fill) : nullptr);
    SelectedObject selectPen(dc, p.get());
    SelectedObject selectBrush(dc, filled ? static_cast<HGDIOBJ>(b.get()) : GetStockObject(NULL_BRUSH));
    // RoundRect takes the width and height of the corner ellipse, not its radius: radius 8 gives
    // 16.
    const int corner = 2 * std::max(0, radius);
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
}

// The brush is passed directly and needs no selection; the right column and bottom row stay
// unpainted.
void fillRect(HDC dc, const RECT& rect, COLORREF colour) {
    GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    if (brush) FillRect(dc, &rect, brush.get());
}

void fillRoundRect(HDC dc, const RECT& rect, float radius, COLORREF colour) {
    // The upper limit keeps the cast and the later doubling in range. The pen has the fill's
    // colour, so no separate outline shows.
    roundRect(dc, rect, static_cast<int>(std::min(radius, kCoordLimit)), colour, colour, true, 1);
}

void fillCircle(HDC dc, float cx, float cy, float radius, COLORREF colour) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, colour));
    GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    ellipse(dc, cx, cy, radius, pen.get(), brush.get());
}

void strokeCircle(HDC dc, float cx, float cy, float radius, float width, COLORREF colour) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, std::max(0, px(width)), colour));  // 0 gives a one-pixel pen
    ellipse(dc, cx, cy, radius, pen.get(), static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
}

void drawLine(HDC dc, PointF a, PointF b, COLORREF colour, float width) {
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, std::max(1, px(width)), colour));
    SelectedObject selected(dc, pen.get());
    MoveToEx(dc, px(a.x), px(a.y), nullptr);
    // With a one-pixel pen LineTo stops just before the end point.
    LineTo(dc, px(b.x), px(b.y));
}

void polyline(HDC dc, const std::vector<PointF>& points, COLORREF colour, int width, bool geometric) {
    std::vector<POINT> device;
    device.reserve(points.size());
    for (const PointF& p : points) device.push_back({px(p.x), px(p.y)});
    // release() hands the raw pen over, so that both branches have the same type and one wrapper
    // owns the result. Only the geometric branch raises the width to at least 1.
    GdiObject<HPEN> pen(geometric ? geometricPen(colour, width).release() : CreatePen(PS_SOLID, width, colour));
    SelectedObject selected(dc, pen.get());
    // Polyline needs two points or more; with fewer nothing is drawn.
    Polyline(dc, device.data(), static_cast<int>(device.size()));
}

}  // namespace ombrix::gdi
