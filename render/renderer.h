#pragma once
// The Painter's resource holder: Direct2D and DirectWrite factories, the one DC render target,
// the caches of brushes, text formats, GDI fonts and icon geometries, and the flag atlas.
// Three lifetimes: device resources (render target, brushes, flag bitmap) go with a lost device;
// factory resources (stroke style, text formats with their ellipsis signs, geometries) survive it;
// the GDI fonts live until the DPI changes (and a DPI change later, see retiredFonts).
#include <d2d1.h>
#include <dwrite.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/com_ptr.h"
#include "render/painter.h"

namespace ombrix {

struct FlagAtlas;  // render/flag_atlas.h

inline constexpr int kIconSlots = kIconCount + 1;
inline constexpr int kFontFamilyCount = 3;
inline constexpr int kFlagAtlasResource = 201;

// How many resources were made; a repaint of an unchanged frame adds none.
struct RenderCounters {
    int renderTargets = 0;
    int brushes = 0;
    int textFormats = 0;
    int gdiFonts = 0;
    int geometries = 0;  // cached icon geometries only
    int atlasLoads = 0;
};

struct Renderer {
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The factories and the render target exist (made when missing); false for the rest of the
    // run once making them failed or OMBRIX_NO_D2D is set.
    bool ensureD2D();
    void discardDeviceResources();
    // Cached per colour and alpha byte; null when it cannot be made.
    ID2D1SolidColorBrush* solidBrush(COLORREF colour, float alpha);
    // Cached per role, made at the given DPI; null without DirectWrite or when creation failed.
    IDWriteTextFormat* textFormat(int role, int dpi);
    IDWriteInlineObject* ellipsisSign(int role);  // made with the role's text format
    const std::wstring& familyName(int family);   // resolved once: preferred when installed
    HFONT gdiFont(int role, int dpi);
    ID2D1PathGeometry* iconGeometry(int id, bool fill);
    // A new DPI: text formats and their signs go at once; the GDI fonts are kept one generation
    // longer, because controls may still hold them until the UI hands out the new ones.
    void releaseFonts();

    ComPtr<ID2D1Factory> d2dFactory;
    ComPtr<IDWriteFactory> dwriteFactory;
    ComPtr<ID2D1DCRenderTarget> renderTarget;
    ComPtr<ID2D1StrokeStyle> roundStroke;
    ComPtr<ID2D1Bitmap> flagBitmap;
    std::unique_ptr<FlagAtlas> flags;
    bool flagAtlasTried = false;
    int flagResource = kFlagAtlasResource;  // RCDATA id in the program's module
    std::map<std::uint64_t, ComPtr<ID2D1SolidColorBrush>> brushes;
    std::array<ComPtr<IDWriteTextFormat>, kFontRoleCount> textFormats;
    std::array<ComPtr<IDWriteInlineObject>, kFontRoleCount> ellipsisSigns;
    std::array<HFONT, kFontRoleCount> gdiFonts{};
    std::array<HFONT, kFontRoleCount> retiredFonts{};
    std::array<ComPtr<ID2D1PathGeometry>, kIconSlots> strokeGeometries;
    std::array<ComPtr<ID2D1PathGeometry>, kIconSlots> fillGeometries;
    std::array<std::wstring, kFontFamilyCount> familyNames;
    bool d2dUnavailable = false;
    RenderCounters counters;
};

// The brush-cache key: the alpha byte in bits 32-39 above the whole COLORREF.
std::uint64_t brushKey(COLORREF colour, float alpha);

}  // namespace ombrix
