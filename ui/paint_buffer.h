#pragma once
// A top-down 32-bit memory bitmap in its own DC: the window paint draws into it, tests read it.
#include <windows.h>

namespace ombrix {

// A top-down 32-bit memory bitmap selected into its own DC for one paint.
class PaintBuffer {
public:
    PaintBuffer(HDC target, int width, int height) {
        dc_ = CreateCompatibleDC(target);
        if (!dc_) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(target, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        if (bitmap_) old_ = SelectObject(dc_, bitmap_);
    }
    ~PaintBuffer() {
        if (old_) SelectObject(dc_, old_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;
    bool ready() const { return dc_ && bitmap_; }
    HDC dc() const { return dc_; }
    DWORD* bits() const { return bits_; }  // 0x00RRGGBB, top-down rows

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    DWORD* bits_ = nullptr;
};

}  // namespace ombrix
