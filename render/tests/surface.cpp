/*
 * Paints go through a memory DC into a bitmap whose pixels are also reachable through bits_, so
 * tests can read back what was drawn. GDI may batch its drawing, so each method that touches bits_
 * directly calls GdiFlush first. inkBounds is built on pixel and colourDistance, while savePng
 * encodes the pixels itself with the small CRC and chunk helpers.
 */
#include "render/tests/surface.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace ombrix::test {

Surface::Surface(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    // The bitmap owns the memory behind bits, so DeleteObject releases it and bits_ is never freed
    // by itself.
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    previous_ = SelectObject(dc_, bitmap_);
}

Surface::~Surface() {
    // A bitmap cannot be deleted while it is selected into a DC, so the original one goes back
    // first.
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

void Surface::clear(COLORREF colour) {
    GdiFlush();
    // COLORREF keeps red in the low byte, the bitmap keeps blue there: RGB(255, 128, 0) is
    // 0x000080FF and is stored as 0xFFFF8000.
    const std::uint32_t bgra = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour) | 0xFF000000u;
    std::fill(bits_, bits_ + static_cast<size_t>(width_) * height_, bgra);
}

COLORREF Surface::pixel(int x, int y) const {
    GdiFlush();
    // Nothing is checked here: x and y must lie inside the surface, which inkBounds ensures by
    // clamping its area.
    const std::uint32_t v = bits_[static_cast<size_t>(y) * width_ + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::vector<std::uint32_t> Surface::snapshot() const {
    GdiFlush();
    std::vector<std::uint32_t> pixels(bits_, bits_ + static_cast<size_t>(width_) * height_);
    for (auto& p : pixels) p &= 0xFFFFFF;  // the alpha byte is not part of the picture
    return pixels;
}

RECT Surface::inkBounds(COLORREF background, int tolerance) const { return inkBounds(background, tolerance, rect()); }

RECT Surface::inkBounds(COLORREF background, int tolerance, const RECT& area) const {
    // Starts inside out, so the first ink pixel sets all four sides: one at (4, 7) gives {4, 7, 5,
    // 8}. Right is exclusive and at least 1 once ink is found, so 0 means none.
    RECT ink{width_, height_, 0, 0};
    for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, height_); ++y) {
        for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, width_); ++x) {
            if (colourDistance(pixel(x, y), background) <= tolerance) continue;
            ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
                   std::max<LONG>(ink.bottom, y + 1)};
        }
    }
    return ink.right == 0 ? RECT{0, 0, 0, 0} : ink;
}

namespace {

std::uint32_t crc32(const std::uint8_t* data, size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction gives a mask of all ones or zero, so the polynomial is applied only when
        // the low bit is set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, but the CRC covers the type as well.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32(body.data(), body.size()));
}

}  // namespace

// An RGB PNG with stored (uncompressed) deflate blocks: simple, and only for looking at.
bool Surface::savePng(const std::filesystem::path& path) const {
    GdiFlush();
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<size_t>(height_) * (1 + 3 * width_));
    for (int y = 0; y < height_; ++y) {
        // Every PNG row starts with a filter byte; 0 means unfiltered.
        raw.push_back(0);
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t v = bits_[static_cast<size_t>(y) * width_ + x];
            raw.push_back((v >> 16) & 0xFF);
            raw.push_back((v >> 8) & 0xFF);
            raw.push_back(v & 0xFF);
        }
    }
    std::vector<std::uint8_t> z{0x78, 0x01};
    // A stored block has a 16-bit length, so 108120 raw bytes become blocks of 65535 and 42585,
    // the last flagged final. Empty input still gets one final block.
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        // The length and its complement go low byte first, unlike the big-endian numbers from
        // put32.
        z.push_back(n & 0xFF);
        z.push_back(n >> 8);
        z.push_back(~n & 0xFF);
        z.push_back((~n >> 8) & 0xFF);
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
        if (n == 0) break;
    }
    std::uint32_t a = 1, b = 0;
    // Adler-32 over the raw bytes, without block headers, closes the zlib stream.
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, width_);
    put32(header, height_);
    // 8 bits per channel, colour type 2 (RGB), then default compression and filtering, no
    // interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // A file that could not be opened gives false too, as the stream stays failed.
    return static_cast<bool>(file);
}

int colourDistance(COLORREF a, COLORREF b) {
    return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                     std::abs(GetBValue(a) - GetBValue(b))});
}

}  // namespace ombrix::test
