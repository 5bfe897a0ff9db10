#pragma once
// The decoded flag atlas: the GDI+ image of the PNG resource, one GDI+ bitmap per cell (made when
// first drawn) and a copy for Direct2D in which every cell has a border of its own edge pixels.
// Cells are drawn only from themselves: no filter reads a neighbour's colour.
#include <windows.h>
#include <objidl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/com_ptr.h"

namespace Gdiplus {
class GpBitmap;
}

namespace ombrix {

inline constexpr int kFlagCellWidth = 32;
inline constexpr int kFlagCellHeight = 24;
inline constexpr int kFlagCellsPerLine = 16;
inline constexpr int kFlagGutter = 2;  // pixels of edge copy around every cell of the Direct2D copy

struct FlagAtlas {
    FlagAtlas() = default;
    ~FlagAtlas();
    FlagAtlas(const FlagAtlas&) = delete;
    FlagAtlas& operator=(const FlagAtlas&) = delete;

    ULONG_PTR gdiplusToken = 0;
    ComPtr<IStream> stream;
    Gdiplus::GpBitmap* image = nullptr;
    std::array<Gdiplus::GpBitmap*, 256> cells{};
    // Premultiplied BGRA, cells of (32 + 2 gutters) x (24 + 2 gutters), 16 to a line.
    std::vector<std::uint32_t> padded;
    int paddedWidth = 0;
    int paddedHeight = 0;
};

// Decodes the PNG of the module's RCDATA resource; null when GDI+, the resource or the PNG fails.
std::unique_ptr<FlagAtlas> loadFlagAtlas(HMODULE module, int resource);

}  // namespace ombrix
