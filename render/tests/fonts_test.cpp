/*
 * Holds each font role to literal sizes, weights and families, and checks the GDI and DIP values
 * derived from them at 96 and 144 dpi. A second test covers the face names GDI gets per family.
 */
#include "render/fonts.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(FontRoles, SizesWeightsAndFamiliesAt96And144Dpi) {
    struct Case {
        int role;
        float points;
        int weight;
        int family;
        // Heights are points x dpi / 72, rounded to nearest and negated: 8.5 points give 11.33, so
        // -11, at 96 dpi and -17 at 144. GDI reads a negative height as character height without
        // internal leading.
        int height96;
        int height144;
    };
    const Case cases[] = {
        {0, 8, 600, kTextFamily, -11, -16},      {1, 8.5f, 400, kTextFamily, -11, -17},
        {2, 8.5f, 600, kTextFamily, -11, -17},   {3, 9.5f, 400, kTextFamily, -13, -19},
        {4, 9.5f, 600, kTextFamily, -13, -19},   {5, 10.5f, 600, kTextFamily, -14, -21},
        {6, 12, 600, kDisplayFamily, -16, -24},  {7, 15, 600, kDisplayFamily, -20, -30},
        {8, 16, 700, kDisplayFamily, -21, -32},  {9, 21, 700, kDisplayFamily, -28, -42},
        {10, 18, 600, kDisplayFamily, -24, -36}, {11, 9, 400, kMonoFamily, -12, -18},
        {12, 8.5f, 400, kMonoFamily, -11, -17},
        // Every other role is role 3.
        {13, 9.5f, 400, kTextFamily, -13, -19},  {-1, 9.5f, 400, kTextFamily, -13, -19},
    };
    for (const Case& c : cases) {
        const FontSpec spec = fontSpec(c.role);
        // Exact float comparison works because every size is a multiple of one half.
        EXPECT_EQ(spec.points, c.points) << "role " << c.role;
        EXPECT_EQ(spec.weight, c.weight) << "role " << c.role;
        EXPECT_EQ(spec.family, c.family) << "role " << c.role;
        EXPECT_EQ(gdiFontHeight(c.role, 96), c.height96) << "role " << c.role;
        EXPECT_EQ(gdiFontHeight(c.role, 144), c.height144) << "role " << c.role;
        EXPECT_EQ(gdiFontWeight(c.role), c.weight) << "role " << c.role;
    }
    // Here the size stays unrounded: 9.5 x 96 / 72 = 12.667, where GDI gets 13.
    EXPECT_NEAR(fontSizeDips(3, 96), 12.667f, 0.001f);
    EXPECT_FLOAT_EQ(fontSizeDips(9, 96), 28.0f);
    EXPECT_FLOAT_EQ(fontSizeDips(3, 144), 19.0f);
}

TEST(FontRoles, GdiFacesAreTheFallbacks) {
    EXPECT_STREQ(gdiFace(kTextFamily), L"Segoe UI");
    EXPECT_STREQ(gdiFace(kDisplayFamily), L"Segoe UI");
    EXPECT_STREQ(gdiFace(kMonoFamily), L"Consolas");
    EXPECT_STREQ(kFontFamilies[kMonoFamily].preferred, L"Cascadia Mono");
    EXPECT_STREQ(kFontFamilies[kDisplayFamily].fallback, L"Segoe UI");
}

}  // namespace
}  // namespace ombrix
