#pragma once
// A 32-bit top-down memory bitmap selected into a memory DC, as the UI paints into, with pixel
// access and a PNG writer for looking at what was drawn.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ombrix::test {

class Surface {
public:
    Surface(int width, int height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    RECT rect() const { return {0, 0, width_, height_}; }
    void clear(COLORREF colour);
    COLORREF pixel(int x, int y) const;  // 0x00BBGGRR
    std::vector<std::uint32_t> snapshot() const;
    // The smallest rectangle holding every pixel that differs from the background by more than
    // the tolerance; empty ({0, 0, 0, 0}) when there is none.
    RECT inkBounds(COLORREF background, int tolerance = 40) const;
    // The same, looking only inside the area.
    RECT inkBounds(COLORREF background, int tolerance, const RECT& area) const;
    bool savePng(const std::filesystem::path& path) const;

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

// Largest per-channel difference of two colours.
int colourDistance(COLORREF a, COLORREF b);

}  // namespace ombrix::test
