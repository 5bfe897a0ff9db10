/*
 * Maps the 13 role numbers to fonts and converts their sizes for both back ends. Every function
 * that takes a role reaches the table through clampRole, so an unknown number cannot read past its
 * end.
 */
#include "render/fonts.h"

#include <cmath>

namespace ombrix {
namespace {

constexpr FontSpec kRoles[13] = {
    {8.0f, 600, kTextFamily},     {8.5f, 400, kTextFamily},     {8.5f, 600, kTextFamily},
    {9.5f, 400, kTextFamily},     {9.5f, 600, kTextFamily},     {10.5f, 600, kTextFamily},
    {12.0f, 600, kDisplayFamily}, {15.0f, 600, kDisplayFamily}, {16.0f, 700, kDisplayFamily},
    {21.0f, 700, kDisplayFamily}, {18.0f, 600, kDisplayFamily}, {9.0f, 400, kMonoFamily},
    {8.5f, 400, kMonoFamily},
};

}  // namespace

// Indexed by the FontFamily values, so the order must follow that enum.
const FontFamilyNames kFontFamilies[3] = {
    {L"Segoe UI Variable Text", L"Segoe UI"},
    {L"Segoe UI Variable Display", L"Segoe UI"},
    {L"Cascadia Mono", L"Consolas"},
};

int clampRole(int role) { return role >= 0 && role < 13 ? role : 3; }

FontSpec fontSpec(int role) { return kRoles[clampRole(role)]; }

const wchar_t* gdiFace(int family) { return family == kMonoFamily ? L"Consolas" : L"Segoe UI"; }

// A point is 1/72 inch: role 3 at 96 DPI is 96 * 9.5 / 72 = 12.67, which gdiFontHeight rounds to
// -13.
float fontSizeDips(int role, int dpi) { return static_cast<float>(dpi) * fontSpec(role).points / 72.0f; }

int gdiFontHeight(int role, int dpi) { return -static_cast<int>(lroundf(fontSizeDips(role, dpi))); }

int gdiFontWeight(int role) {
    const int w = fontSpec(role).weight;
    return w >= 700 ? 700 : w >= 600 ? 600 : 400;
}

}  // namespace ombrix
