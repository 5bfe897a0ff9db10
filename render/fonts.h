#pragma once
// Font roles: size, weight and family of each of the 13 roles, and the family names. Pure.

namespace ombrix {

enum FontFamily { kTextFamily = 0, kDisplayFamily = 1, kMonoFamily = 2 };

struct FontSpec {
    float points;
    int weight;  // 400, 600 or 700
    int family;  // FontFamily
};

// Any role outside 0..12 is role 3.
FontSpec fontSpec(int role);
int clampRole(int role);

struct FontFamilyNames {
    const wchar_t* preferred;
    const wchar_t* fallback;
};
// DirectWrite uses the preferred family when installed, else the fallback.
extern const FontFamilyNames kFontFamilies[3];
// GDI fonts always use these faces.
const wchar_t* gdiFace(int family);

// Size of a text format in DIPs (pixels: the render target runs at 96 DPI).
float fontSizeDips(int role, int dpi);
// Height of a GDI font: negative, the character height in pixels.
int gdiFontHeight(int role, int dpi);
// GDI weight: 700 from 700 up, 600 from 600 up, else 400.
int gdiFontWeight(int role);

}  // namespace ombrix
