/*
 * Makes drawing resources on demand, keeps them for reuse and releases them in dependency order.
 * ensureD2D has to succeed before solidBrush can return a brush. After discardDeviceResources the
 * next ensureD2D call builds only a new render target, because the factories are kept.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cmath>

#include "render/flag_atlas.h"

namespace ombrix {

std::uint64_t brushKey(COLORREF colour, float alpha) {
    // std::clamp would pass NaN through to lroundf, so NaN is caught first.
    const float a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
    return (static_cast<std::uint64_t>(lroundf(a * 255.0f)) << 32) | colour;
}

Renderer::Renderer() = default;

Renderer::~Renderer() {
    flags.reset();
    discardDeviceResources();
    for (auto& format : textFormats) format.reset();
    for (auto& sign : ellipsisSigns) sign.reset();
    for (HFONT& font : gdiFonts) {
        if (font) DeleteObject(std::exchange(font, nullptr));
    }
    for (HFONT& font : retiredFonts) {
        if (font) DeleteObject(std::exchange(font, nullptr));
    }
    for (auto& g : strokeGeometries) g.reset();
    for (auto& g : fillGeometries) g.reset();
    roundStroke.reset();
    dwriteFactory.reset();
    d2dFactory.reset();
}

bool Renderer::ensureD2D() {
    // Brushes and the bitmap belong to this target, so it is kept until it is discarded.
    if (renderTarget) return true;
    if (d2dUnavailable) return false;
    auto fail = [this] {
        d2dUnavailable = true;
        return false;
    };
    // Present with any value, also empty, turns Direct2D off for the run.
    SetLastError(ERROR_SUCCESS);
    // With no buffer the call returns the size needed with the terminator, so even an empty
    // variable gives 1. The error code was cleared first so that an old "not found" cannot hide
    // another failure.
    if (GetEnvironmentVariableW(L"OMBRIX_NO_D2D", nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        return fail();
    if (!d2dFactory && FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, d2dFactory.put())))
        return fail();
    if (!dwriteFactory && FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                                     dwriteFactory.putAs<IUnknown>())))
        return fail();
    if (!roundStroke) {
        const D2D1_STROKE_STYLE_PROPERTIES round{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                                 D2D1_LINE_JOIN_ROUND, 10.0f, D2D1_DASH_STYLE_SOLID, 0.0f};
        d2dFactory->CreateStrokeStyle(&round, nullptr, 0, roundStroke.put());  // without it: default style
    }
    // At 96 DPI one Direct2D unit is one pixel, so the shapes can pass pixel coordinates unscaled.
    const D2D1_RENDER_TARGET_PROPERTIES props{
        D2D1_RENDER_TARGET_TYPE_SOFTWARE,
        D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE},
        96.0f, 96.0f, D2D1_RENDER_TARGET_USAGE_NONE, D2D1_FEATURE_LEVEL_DEFAULT};
    if (FAILED(d2dFactory->CreateDCRenderTarget(&props, renderTarget.put())) || !renderTarget) return fail();
    ++counters.renderTargets;
    return true;
}

void Renderer::discardDeviceResources() {
    brushes.clear();
    flagBitmap.reset();
    renderTarget.reset();
}

// The returned pointer is borrowed: the cache owns the brush, and discardDeviceResources gives it
// up.
ID2D1SolidColorBrush* Renderer::solidBrush(COLORREF colour, float alpha) {
    if (!renderTarget) return nullptr;
    const std::uint64_t key = brushKey(colour, alpha);
    if (auto it = brushes.find(key); it != brushes.end()) return it->second.get();
    // The alpha comes from the rounded byte in the key, so calls that share a key also share the
    // exact colour: 0.028 becomes 7 / 255.
    const D2D1_COLOR_F c{GetRValue(colour) / 255.0f, GetGValue(colour) / 255.0f, GetBValue(colour) / 255.0f,
                         static_cast<float>(key >> 32) / 255.0f};
    ComPtr<ID2D1SolidColorBrush> brush;
    if (FAILED(renderTarget->CreateSolidColorBrush(c, brush.put())) || !brush) return nullptr;
    ++counters.brushes;
    // Only a brush that was made is stored, so a failure is tried again on the next call.
    return (brushes[key] = std::move(brush)).get();
}

void Renderer::releaseFonts() {
    for (auto& format : textFormats) format.reset();
    for (auto& sign : ellipsisSigns) sign.reset();
    for (int role = 0; role < kFontRoleCount; ++role) {
        // The older font goes before its slot is overwritten, or its handle would leak. A font
        // retired by one call is deleted by the next.
        if (retiredFonts[role]) DeleteObject(retiredFonts[role]);
        retiredFonts[role] = std::exchange(gdiFonts[role], nullptr);
    }
}

}  // namespace ombrix
