// The flag atlas: loaded once from the program's resources, drawn by row on both back ends.
#include "render/flag_atlas.h"

#include <algorithm>
#include <shlwapi.h>

// GDI+'s C++ headers use the min and max macros that NOMINMAX takes away.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "render/renderer.h"
#include "render/shape_geometry.h"

namespace ombrix {

using namespace Gdiplus::DllExports;

// The stream goes last, because GDI+ may read from it for as long as the image exists. The null
// tests let an atlas abandoned halfway through loadFlagAtlas be destroyed the same way.
FlagAtlas::~FlagAtlas() {
    for (Gdiplus::GpBitmap*& cell : cells) {
        if (cell) GdipDisposeImage(std::exchange(cell, nullptr));
    }
    if (image) GdipDisposeImage(std::exchange(image, nullptr));
    stream.reset();
    // GDI+ stays started: other images may still be alive at process exit.
}

namespace {

// The premultiplied pixels of the whole image with a gutter of edge pixels around every cell.
bool buildPadded(FlagAtlas& atlas) {
    UINT width = 0, height = 0;
    if (GdipGetImageWidth(atlas.image, &width) != Gdiplus::Ok || GdipGetImageHeight(atlas.image, &height) != Gdiplus::Ok)
        return false;
    // Whole cells only: a 512 x 384 image gives 16 columns and 16 lines, and pixels beyond the
    // last full cell are ignored. An image smaller than one cell is refused.
    const int columns = static_cast<int>(width) / kFlagCellWidth, lines = static_cast<int>(height) / kFlagCellHeight;
    if (columns < 1 || lines < 1) return false;
    Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data{};
    // Asks for premultiplied 32-bit pixels, the layout drawFlag declares for its Direct2D bitmap,
    // so they can be copied unchanged. From here to the unlock nothing may return early, or the
    // image would stay locked.
    if (GdipBitmapLockBits(atlas.image, &all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
        return false;
    // 36 x 28 pixels with the gutters, so 16 x 16 cells make a padded copy of 576 x 448.
    constexpr int cw = kFlagCellWidth + 2 * kFlagGutter, ch = kFlagCellHeight + 2 * kFlagGutter;
    atlas.paddedWidth = columns * cw;
    atlas.paddedHeight = lines * ch;
    atlas.padded.assign(static_cast<size_t>(atlas.paddedWidth) * atlas.paddedHeight, 0);
    auto source = [&](int x, int y) {
        // Stride counts bytes and may differ from width * 4, so the row is found in bytes before
        // the pointer is read as pixels.
        return reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride)[x];
    };
    for (int line = 0; line < lines; ++line) {
        for (int column = 0; column < columns; ++column) {
            for (int y = 0; y < ch; ++y) {
                // Clamping makes the gutter: y 0, 1 and 2 all read the cell's row 0, y 25 reads
                // row 23, and so do 26 and 27.
                const int sy = line * kFlagCellHeight + std::clamp(y - kFlagGutter, 0, kFlagCellHeight - 1);
                for (int x = 0; x < cw; ++x) {
                    // Stays within its own column: in column 1, x from 0 to 35 reads source pixels
                    // 32 to 63 and never the flag beside it.
                    const int sx = column * kFlagCellWidth + std::clamp(x - kFlagGutter, 0, kFlagCellWidth - 1);
                    atlas.padded[static_cast<size_t>(line * ch + y) * atlas.paddedWidth + column * cw + x] = source(sx, sy);
                }
            }
        }
    }
    GdipBitmapUnlockBits(atlas.image, &data);
    return true;
}

}  // namespace

// Each early return hands the half-filled atlas to its destructor, which frees whatever exists by
// then. GDI+ has to be started before the first Gdip call.
std::unique_ptr<FlagAtlas> loadFlagAtlas(HMODULE module, int resource) {
    auto atlas = std::make_unique<FlagAtlas>();
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, background thread, codecs
    if (Gdiplus::GdiplusStartup(&atlas->gdiplusToken, &input, nullptr) != Gdiplus::Ok) return nullptr;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (!bytes || size == 0) return nullptr;
    // The stream is stored in the atlas, not in a local, because the bitmap created from it needs
    // it for its whole life. SHCreateMemStream makes its own copy of the resource bytes.
    atlas->stream = ComPtr<IStream>();
    *atlas->stream.put() = SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
    if (!atlas->stream) return nullptr;
    if (GdipCreateBitmapFromStream(atlas->stream.get(), &atlas->image) != Gdiplus::Ok || !atlas->image) {
        atlas->image = nullptr;
        return nullptr;
    }
    if (!buildPadded(*atlas)) return nullptr;  // also decodes now, once, rather than at the first draw
    return atlas;
}

// Draws nothing for a row out of range, outside a paint or for an empty box. The atlas is loaded
// by the first call that gets past these tests.
void Painter::drawFlag(int row, const RECT& rect) {
    const RECT box = limitRect(rect);
    if (row < 0 || row >= kFlagCells || !drawing() || isEmpty(box)) return;
    Renderer& r = *renderer;
    if (!r.flagAtlasTried) {
        // Set before the attempt, so a resource that fails to load is not decoded again at each
        // flag; later calls find a null atlas and leave.
        r.flagAtlasTried = true;
        ++r.counters.atlasLoads;
        r.flags = loadFlagAtlas(GetModuleHandleW(nullptr), r.flagResource);
    }
    FlagAtlas* atlas = r.flags.get();
    if (!atlas) return;
    const int column = row % kFlagCellsPerLine, line = row / kFlagCellsPerLine;
    if (usingD2D) {
        constexpr int cw = kFlagCellWidth + 2 * kFlagGutter, ch = kFlagCellHeight + 2 * kFlagGutter;
        // The image may hold fewer cells than the row limit allows; such a row is skipped instead
        // of drawn from outside the bitmap.
        if (column * cw >= atlas->paddedWidth || line * ch >= atlas->paddedHeight) return;
        // Uploaded once and reused. A Direct2D bitmap belongs to the render target that made it,
        // so it must be dropped along with that target. After a failure it stays null and the next
        // draw tries again.
        if (!r.flagBitmap) {
            const D2D1_BITMAP_PROPERTIES props{{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96.0f, 96.0f};
            if (FAILED(r.renderTarget->CreateBitmap(D2D1::SizeU(atlas->paddedWidth, atlas->paddedHeight),
                                                    atlas->padded.data(), atlas->paddedWidth * 4, &props,
                                                    r.flagBitmap.put()))) {
                r.flagBitmap.reset();
                return;
            }
        }
        // Starts inside the gutter: row 18 reads x 74 to 106 and y 30 to 54. Linear filtering at
        // the edge then mixes in copies of the flag's own pixels.
        const float sx = static_cast<float>(column * cw + kFlagGutter), sy = static_cast<float>(line * ch + kFlagGutter);
        const D2D1_RECT_F source{sx, sy, sx + kFlagCellWidth, sy + kFlagCellHeight};
        const D2D1_RECT_F dest{static_cast<float>(box.left), static_cast<float>(box.top), static_cast<float>(box.right),
                               static_cast<float>(box.bottom)};
        r.renderTarget->DrawBitmap(r.flagBitmap.get(), dest, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, source);
        // The half pixel inset puts the centre of the one pixel line inside the outermost pixels,
        // so it covers them exactly instead of blurring over two.
        if (ID2D1SolidColorBrush* border = r.solidBrush(RGB(0, 0, 0), 0.18f))
            r.renderTarget->DrawRectangle({dest.left + 0.5f, dest.top + 0.5f, dest.right - 0.5f, dest.bottom - 0.5f},
                                          border, 1.0f);
        return;
    }
    // A reference into the cache: the clone made below stays there for later draws and is freed
    // with the atlas. It is cut from the original image, without gutters, so the source rectangle
    // starts at 0, 0.
    Gdiplus::GpBitmap*& cell = atlas->cells[row];
    if (!cell && GdipCloneBitmapAreaI(column * kFlagCellWidth, line * kFlagCellHeight, kFlagCellWidth, kFlagCellHeight,
                                      PixelFormat32bppPARGB, atlas->image, &cell) != Gdiplus::Ok) {
        cell = nullptr;
        return;
    }
    Gdiplus::GpGraphics* graphics = nullptr;
    if (GdipCreateFromHDC(hdc, &graphics) != Gdiplus::Ok) return;
    Gdiplus::GpImageAttributes* attributes = nullptr;
    GdipCreateImageAttributes(&attributes);
    // Edge pixels repeat outward, so the filter never reaches past the cell.
    if (attributes) GdipSetImageAttributesWrapMode(attributes, Gdiplus::WrapModeTileFlipXY, 0, FALSE);
    GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
    GdipDrawImageRectRectI(graphics, cell, box.left, box.top, box.right - box.left, box.bottom - box.top, 0, 0,
                           kFlagCellWidth, kFlagCellHeight, Gdiplus::UnitPixel, attributes, nullptr, nullptr);
    if (attributes) GdipDisposeImageAttributes(attributes);
    GdipDeleteGraphics(graphics);
}

}  // namespace ombrix
