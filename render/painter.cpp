// The Painter: the paint bracket, the DPI, and every shape checked once and sent to the back end
// of this paint.
#include "render/painter.h"

#include <algorithm>
#include <cmath>

#include "render/renderer.h"
#include "render/shapes.h"

namespace ombrix {

// constinit works because the constructor is constexpr, so the instance is ready without start-up
// code; the renderer is created on first need.
Painter& painter() {
    static constinit Painter instance;
    return instance;
}

Painter::~Painter() { delete renderer; }

Renderer& Painter::ensureRenderer() {
    if (!renderer) renderer = new Renderer();
    return *renderer;
}

// An unchanged DPI returns early, so fonts already handed out survive a repeated call. Without a
// renderer there is nothing to release and the value is only stored.
void Painter::setDpi(int newDpi) {
    if (newDpi == dpi) return;
    dpi = newDpi;
    if (renderer) renderer->releaseFonts();
}

// Chooses the back end for this paint; the shapes afterwards only look at usingD2D. An empty clip,
// or a failure to set up or bind Direct2D, leads to GDI. The renderer is created before that
// choice, since the shapes dereference it without a test.
bool Painter::beginPaint(HDC dc, const RECT& clip, POINT paintOffset) {
    hdc = dc;
    offset = paintOffset;
    usingD2D = false;
    Renderer& r = ensureRenderer();
    // With a null DC drawing() is false, so the shapes return at once and endPaint has nothing to
    // undo.
    if (!dc) return false;
    if (!isEmpty(clip) && r.ensureD2D()) {
        // BindDC wants DC pixels, which are logical coordinates minus the offset. With clip.left
        // 100 and offset.x 40 the target starts at pixel 60, and the translation below puts
        // logical 100 at its left edge.
        const RECT bound{clip.left - offset.x, clip.top - offset.y, clip.right - offset.x, clip.bottom - offset.y};
        if (SUCCEEDED(r.renderTarget->BindDC(dc, &bound))) {
            // At 96 DPI one Direct2D unit is one pixel, as in GDI.
            r.renderTarget->SetDpi(96.0f, 96.0f);
            r.renderTarget->BeginDraw();
            r.renderTarget->SetTransform(D2D1::Matrix3x2F::Translation(-static_cast<float>(clip.left),
                                                                       -static_cast<float>(clip.top)));
            r.renderTarget->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
            r.renderTarget->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
            usingD2D = true;
            return true;
        }
    }
    // GDI gets the same mapping from the viewport origin: with offset.x 40, logical 100 lands on
    // pixel 60. The old origin is kept for endPaint.
    SetViewportOrgEx(dc, -offset.x, -offset.y, &savedOrigin);
    return false;
}

// Has to follow beginPaint: it finishes the Direct2D batch or puts the viewport origin back.
// Clearing hdc makes later shapes do nothing until the next beginPaint, and a second call has no
// effect.
void Painter::endPaint() {
    if (usingD2D) {
        usingD2D = false;
        // Direct2D answers with this code when the device is lost. Resources tied to it cannot be
        // used again, so they are dropped and a later paint can create new ones.
        if (renderer && renderer->renderTarget && renderer->renderTarget->EndDraw() == static_cast<HRESULT>(D2DERR_RECREATE_TARGET))
            renderer->discardDeviceResources();
    } else if (hdc) {
        SetViewportOrgEx(hdc, savedOrigin.x, savedOrigin.y, nullptr);
    }
    hdc = nullptr;
}

namespace {

// GDI's stand-in for alpha: the colour mixed with what lies under it, opaque.
COLORREF gdiColour(COLORREF background, COLORREF colour, float alpha) {
    // Works in whole percents: alpha 0.5 mixes at 50, 0.125 at 12. The result matches the screen
    // only if the caller has set background to the colour really underneath.
    alpha = clampAlpha(alpha);
    return alpha >= 1.0f ? colour : blend(background, colour, static_cast<int>(alpha * 100.0f));
}

bool positive(float radius) { return std::isfinite(radius) && radius > 0; }

}  // namespace

void Painter::fillRect(const RECT& rect, COLORREF colour, float alpha) {
    // Limiting comes before the empty test, so the test applies to the box that is actually drawn.
    const RECT box = limitRect(rect);
    if (!drawing() || isEmpty(box)) return;
    if (usingD2D) d2d::fillRect(*renderer, box, colour, alpha);
    else gdi::fillRect(hdc, box, gdiColour(background, colour, alpha));
}

void Painter::fillRoundRect(const RECT& rect, float radius, COLORREF colour, float alpha) {
    const RECT box = limitRect(rect);
    if (!drawing() || isEmpty(box) || !std::isfinite(radius)) return;
    radius = limitCoord(radius);
    if (usingD2D) d2d::fillRoundRect(*renderer, box, radius, colour, alpha);
    else gdi::fillRoundRect(hdc, box, radius, gdiColour(background, colour, alpha));
}

void Painter::strokeRoundRect(const RECT& rect, float radius, COLORREF colour, float width, float alpha) {
    const RECT box = limitRect(rect);
    // NaN must not reach the casts to int below, where the result would be undefined. The casts
    // cut fractions, so under GDI a width of 1.5 becomes 1.
    if (!drawing() || isEmpty(box) || !allFinite({radius, width})) return;
    radius = limitCoord(radius);
    width = limitCoord(width);
    if (usingD2D) d2d::strokeRoundRect(*renderer, box, radius, colour, width, alpha);
    else gdi::roundRect(hdc, box, static_cast<int>(radius), 0, gdiColour(background, colour, alpha), false,
                        static_cast<int>(width));
}

void Painter::fillRoundRectBordered(const RECT& rect, float radius, COLORREF fill, COLORREF border) {
    const RECT box = limitRect(rect);
    if (!drawing() || isEmpty(box) || !std::isfinite(radius)) return;
    radius = limitCoord(radius);
    if (usingD2D) {
        d2d::fillRoundRectBordered(*renderer, box, radius, fill, border);
    } else {
        // One call: the fill's own outline would lie exactly under the border.
        gdi::roundRect(hdc, box, static_cast<int>(radius), fill, border, true, 1);
    }
}

void Painter::fillRoundRectGradient(const RECT& rect, float radius, COLORREF from, COLORREF to, bool vertical) {
    const RECT box = limitRect(rect);
    if (!drawing() || isEmpty(box) || !std::isfinite(radius)) return;
    radius = limitCoord(radius);
    if (usingD2D) {
        d2d::fillRoundRectGradient(*renderer, box, radius, from, to, vertical);
    } else {
        // GDI gets one flat colour halfway between the two. The bytes are added as int, so 200 and
        // 100 make 300 and then 150 without wrapping.
        auto mid = [](BYTE a, BYTE b) { return static_cast<BYTE>((a + b) / 2); };
        const COLORREF average = RGB(mid(GetRValue(from), GetRValue(to)), mid(GetGValue(from), GetGValue(to)),
                                     mid(GetBValue(from), GetBValue(to)));
        gdi::fillRoundRect(hdc, box, radius, average);
    }
}

void Painter::dropShadow(const RECT& rect, float radius, int layers) {
    const RECT box = limitRect(rect);
    // Under GDI the shadow is left out rather than imitated. The cap of 64 layers bounds the work
    // for one shadow.
    if (!drawing() || !usingD2D || isEmpty(box) || layers < 1 || !std::isfinite(radius)) return;
    d2d::dropShadow(*renderer, box, limitCoord(radius), std::min(layers, 64));
}

void Painter::fillCircle(float cx, float cy, float r, COLORREF colour, float alpha) {
    if (!drawing() || !positive(r) || !allFinite({cx, cy})) return;
    cx = limitCoord(cx), cy = limitCoord(cy), r = limitCoord(r);
    if (usingD2D) d2d::fillCircle(*renderer, cx, cy, r, colour, alpha);
    else gdi::fillCircle(hdc, cx, cy, r, gdiColour(background, colour, alpha));
}

void Painter::strokeCircle(float cx, float cy, float r, float width, COLORREF colour, float alpha) {
    if (!drawing() || !positive(r) || !allFinite({cx, cy, width})) return;
    cx = limitCoord(cx), cy = limitCoord(cy), r = limitCoord(r), width = limitCoord(width);
    if (usingD2D) d2d::strokeCircle(*renderer, cx, cy, r, width, colour, alpha);
    else gdi::strokeCircle(hdc, cx, cy, r, width, gdiColour(background, colour, alpha));
}

void Painter::radialGlow(float cx, float cy, float r, COLORREF colour, int percent, COLORREF backgroundColour) {
    if (!drawing() || !usingD2D || !positive(r) || !allFinite({cx, cy})) return;
    d2d::radialGlow(*renderer, limitCoord(cx), limitCoord(cy), limitCoord(r), colour, std::clamp(percent, 0, 100),
                    backgroundColour);
}

void Painter::drawLine(float x1, float y1, float x2, float y2, COLORREF colour, float width, float alpha) {
    if (!drawing() || !allFinite({x1, y1, x2, y2, width})) return;
    const PointF a{limitCoord(x1), limitCoord(y1)}, b{limitCoord(x2), limitCoord(y2)};
    width = limitCoord(width);
    if (usingD2D) d2d::drawLine(*renderer, a, b, colour, width, alpha);
    else gdi::drawLine(hdc, a, b, gdiColour(background, colour, alpha), width);
}

void Painter::drawGradientArc(float cx, float cy, float r, float width, float startDegrees, float sweepDegrees,
                              COLORREF from, COLORREF to, float alpha) {
    if (!drawing() || !allFinite({cx, cy, r, width})) return;
    cx = limitCoord(cx), cy = limitCoord(cy), r = limitCoord(r), width = limitCoord(width);
    const std::vector<PointF> points = arcPoints(cx, cy, r, startDegrees, sweepDegrees);
    if (points.empty()) return;
    // Both back ends follow the same points, but GDI draws them in from alone, without to or
    // alpha.
    if (usingD2D) d2d::drawGradientArc(*renderer, points, cx, cy, r, width, from, to, clampAlpha(alpha));
    else gdi::polyline(hdc, points, from, static_cast<int>(width), true);
}

void Painter::drawAreaChart(const std::vector<float>& samples, size_t slots, const RECT& rect, float max,
                            COLORREF colour, int percent, COLORREF backgroundColour) {
    const RECT box = limitRect(rect);
    if (!drawing()) return;
    const std::vector<PointF> points = chartPoints(samples, slots, box, max);
    if (points.empty()) return;
    // The GDI chart is only a line of width 2 in the full colour; percent and backgroundColour
    // have no effect there.
    if (usingD2D) d2d::drawAreaChart(*renderer, points, box, colour, std::clamp(percent, 0, 100), backgroundColour);
    else gdi::polyline(hdc, points, colour, 2, false);
}

}  // namespace ombrix
