#pragma once
// The one drawing context of the program: every owner-drawn pixel of the UI goes through it.
// Each paint uses Direct2D/DirectWrite when it can be set up, else GDI (GDI+ for flags only).
// Coordinates, sizes, radii and widths are pixels of the surface being painted; only font sizes
// follow the DPI given to setDpi. No operation throws or reports an error: whatever cannot be
// drawn is skipped. UI thread only.
#include <windows.h>

#include <string>
#include <vector>

#include "render/palette.h"

namespace ombrix {

struct Renderer;  // device and factory resources, render/renderer.h

// Font roles 0-12 (size, weight, family); any other value is treated as role 3.
using FontRole = int;
inline constexpr int kFontRoleCount = 13;
inline constexpr FontRole kDefaultFontRole = 3;

// Bits of the flags of Painter::drawText. No bit: one line, left-aligned, at the top.
namespace TextFlag {
inline constexpr unsigned Center = 0x01;    // centre horizontally
inline constexpr unsigned Right = 0x02;     // align right (ignored with Center)
inline constexpr unsigned VCenter = 0x04;   // centre vertically
inline constexpr unsigned Bottom = 0x08;    // align to the bottom (ignored with VCenter)
inline constexpr unsigned Wrap = 0x10;      // break at words; without it the text is one line
inline constexpr unsigned Ellipsis = 0x20;  // text that does not fit ends in an ellipsis
}  // namespace TextFlag

// Icon ids 1-68 (render/icon_ids.h names them); 0 draws nothing, others draw icon 68.
inline constexpr int kIconCount = 68;

// Flag cells: rows of the UI's country table; the atlas holds 256 cells of 32 x 24 pixels.
inline constexpr int kFlagCells = 256;

class Painter {
public:
    constexpr Painter() = default;
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // DPI for font sizes (96 until set). A new value releases the text formats; the GDI fonts
    // handed out before stay valid until the next DPI change, so callers set the new ones on
    // their controls in between.
    void setDpi(int dpi);
    int currentDpi() const { return dpi; }

    // Binds the DC for one paint: logical coordinates = DC pixels + offset. True when this paint
    // uses Direct2D (clipped to clip), false for GDI (viewport origin moved by -offset).
    bool beginPaint(HDC dc, const RECT& clip, POINT paintOffset);
    void endPaint();
    bool isDirect2D() const { return usingD2D; }

    void fillRect(const RECT& rect, COLORREF colour, float alpha);
    void fillRoundRect(const RECT& rect, float radius, COLORREF colour, float alpha);
    void strokeRoundRect(const RECT& rect, float radius, COLORREF colour, float width, float alpha);
    void fillRoundRectBordered(const RECT& rect, float radius, COLORREF fill, COLORREF border);
    void fillRoundRectGradient(const RECT& rect, float radius, COLORREF from, COLORREF to, bool vertical);
    void dropShadow(const RECT& rect, float radius, int layers);  // Direct2D only
    void fillCircle(float cx, float cy, float r, COLORREF colour, float alpha);
    void strokeCircle(float cx, float cy, float r, float width, COLORREF colour, float alpha);
    void radialGlow(float cx, float cy, float r, COLORREF colour, int percent, COLORREF backgroundColour);  // Direct2D only
    void drawLine(float x1, float y1, float x2, float y2, COLORREF colour, float width, float alpha);
    // Angles in degrees from the positive x axis, clockwise on screen (-90 is the top).
    void drawGradientArc(float cx, float cy, float r, float width, float startDegrees, float sweepDegrees,
                         COLORREF from, COLORREF to, float alpha);
    // Right-aligned series in max(slots, samples) slots, newest sample at the right edge.
    void drawAreaChart(const std::vector<float>& samples, size_t slots, const RECT& rect, float max,
                       COLORREF colour, int percent, COLORREF backgroundColour);

    // Text in a font role, opaque, clipped to rect; "&" is drawn as itself.
    void drawText(const std::wstring& text, const RECT& rect, FontRole role, COLORREF colour, unsigned flags);
    int textWidth(const std::wstring& text, FontRole role);             // one line, trailing blanks count
    int textHeight(const std::wstring& text, FontRole role, int width);  // wrapped at words to width
    HFONT gdiFont(FontRole role);  // owned by the drawing layer; never delete it

    // The 24 x 24 icon scaled into the largest centred square of rect; stroke width in design units.
    void drawIcon(int id, const RECT& rect, COLORREF colour, float strokeWidth);
    // The flag cell of a country-table row stretched into rect; rows outside 0..255 draw nothing.
    void drawFlag(int row, const RECT& rect);

    // The colour under what is being drawn: GDI paints alpha as this colour mixed with the colour.
    COLORREF background = 0;

    Renderer& ensureRenderer();
    Renderer* rendererIfAny() const { return renderer; }

private:
    bool drawing() const { return hdc != nullptr; }

    Renderer* renderer = nullptr;
    HDC hdc = nullptr;
    POINT offset{};
    POINT savedOrigin{};
    int dpi = 96;
    bool usingD2D = false;
};

// The one Painter of the process.
Painter& painter();

}  // namespace ombrix
