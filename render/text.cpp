// Text and fonts: DirectWrite formats and GDI fonts per role, drawText and the measurers.
#include <climits>
#include <cmath>
#include <cwctype>
#include <vector>

#include "render/fonts.h"
#include "render/gdi_object.h"
#include "render/painter.h"
#include "render/renderer.h"

namespace ombrix {
namespace {

UINT32 length32(const std::wstring& text) { return static_cast<UINT32>(std::min<size_t>(text.size(), INT_MAX)); }

// The screen DC with a font selected, for measuring outside a paint.
class ScreenDc {
public:
    explicit ScreenDc(HFONT font) : dc_(GetDC(nullptr)), selected_(dc_, font) {}
    ~ScreenDc() {
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
    SelectedObject selected_;
};

// Metrics of the whole text laid out in the format within the given box; false when DirectWrite
// cannot lay it out, and the caller measures with GDI.
bool layoutMetrics(Renderer& r, const std::wstring& text, IDWriteTextFormat* format, float maxWidth, float maxHeight,
                   DWRITE_TEXT_METRICS& metrics) {
    ComPtr<IDWriteTextLayout> layout;
    return SUCCEEDED(r.dwriteFactory->CreateTextLayout(text.c_str(), length32(text), format, maxWidth, maxHeight,
                                                       layout.put())) &&
           SUCCEEDED(layout->GetMetrics(&metrics));
}

// Both back ends draw every wrapped line that starts inside the rectangle, so the last one may be
// cut through. A text that needs more lines than fit whole is cut after the last word that still
// fits them with an ellipsis after it: the longest such start whose wrapped height (heightOf) is
// at most `room`. Empty when not even the first word fits.
template <typename HeightOf>
std::wstring cutAfterWordToFit(const std::wstring& text, float room, HeightOf heightOf) {
    // Ends of words: a blank that follows a character that is not one.
    std::vector<size_t> ends;
    for (size_t i = 1; i < text.size(); ++i)
        if (iswspace(text[i]) && !iswspace(text[i - 1])) ends.push_back(i);
    std::wstring best;
    size_t low = 0, high = ends.size();  // the answer lies in ends[low, high)
    while (low < high) {
        const size_t middle = (low + high) / 2;
        std::wstring candidate = text.substr(0, ends[middle]) + L"\u2026";
        if (heightOf(candidate) <= room) {
            best = std::move(candidate);
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return best;
}

// Height of the text wrapped at words to the width in the DC's font, with the drawing's flags.
float gdiWrappedHeight(HDC dc, const std::wstring& text, int width, UINT format) {
    RECT box{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(length32(text)), &box, format | DT_CALCRECT);
    return static_cast<float>(box.bottom);
}

// The wrapped text as GDI shows it in the rectangle: whole lines only (see cutAfterWordToFit).
std::wstring gdiWholeLines(HDC dc, const std::wstring& text, const RECT& rect, UINT format) {
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (gdiWrappedHeight(dc, text, width, format) <= static_cast<float>(height)) return text;
    TEXTMETRICW metrics{};
    if (!GetTextMetricsW(dc, &metrics) || metrics.tmHeight <= 0) return {};
    const int line = static_cast<int>(metrics.tmHeight);
    const float room = static_cast<float>(std::max(1, height / line) * line);
    return cutAfterWordToFit(text, room, [&](const std::wstring& s) { return gdiWrappedHeight(dc, s, width, format); });
}

// The wrapped text as DirectWrite shows it in the rectangle: whole lines only. The text itself
// when it fits or cannot be laid out.
std::wstring dwriteWholeLines(Renderer& r, IDWriteTextFormat* format, const std::wstring& text, const RECT& rect) {
    const float width = static_cast<float>(rect.right - rect.left), height = static_cast<float>(rect.bottom - rect.top);
    ComPtr<IDWriteTextLayout> layout;
    if (FAILED(r.dwriteFactory->CreateTextLayout(text.c_str(), length32(text), format, width, 100000.0f, layout.put())))
        return text;
    UINT32 count = 0;
    layout->GetLineMetrics(nullptr, 0, &count);
    std::vector<DWRITE_LINE_METRICS> lines(count);
    if (count == 0 || FAILED(layout->GetLineMetrics(lines.data(), count, &count))) return text;
    float room = 0;
    size_t fitting = 0;
    for (const DWRITE_LINE_METRICS& line : lines) {
        if (fitting > 0 && room + line.height > height) break;
        room += line.height;
        ++fitting;
    }
    if (fitting == lines.size()) return text;
    return cutAfterWordToFit(text, room, [&](const std::wstring& s) {
        DWRITE_TEXT_METRICS metrics{};
        return layoutMetrics(r, s, format, width, 100000.0f, metrics) ? metrics.height : 100000.0f;
    });
}

}  // namespace

const std::wstring& Renderer::familyName(int family) {
    std::wstring& name = familyNames[family];
    if (!name.empty()) return name;
    name = kFontFamilies[family].fallback;
    ComPtr<IDWriteFontCollection> fonts;
    if (dwriteFactory && SUCCEEDED(dwriteFactory->GetSystemFontCollection(fonts.put(), FALSE)) && fonts) {
        UINT32 index = 0;
        BOOL exists = FALSE;
        if (SUCCEEDED(fonts->FindFamilyName(kFontFamilies[family].preferred, &index, &exists)) && exists)
            name = kFontFamilies[family].preferred;
    }
    return name;
}

IDWriteTextFormat* Renderer::textFormat(int role, int dpi) {
    role = clampRole(role);
    if (textFormats[role]) return textFormats[role].get();
    if (!dwriteFactory) return nullptr;
    const FontSpec spec = fontSpec(role);
    const std::wstring& family = familyName(spec.family);
    if (FAILED(dwriteFactory->CreateTextFormat(family.c_str(), nullptr, static_cast<DWRITE_FONT_WEIGHT>(spec.weight),
                                               DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                               fontSizeDips(role, dpi), L"", textFormats[role].put()))) {
        textFormats[role].reset();
        return nullptr;
    }
    ++counters.textFormats;
    // Each role has its own ellipsis sign: the sign takes the size and font of its format.
    dwriteFactory->CreateEllipsisTrimmingSign(textFormats[role].get(), ellipsisSigns[role].put());
    return textFormats[role].get();
}

IDWriteInlineObject* Renderer::ellipsisSign(int role) { return ellipsisSigns[clampRole(role)].get(); }

HFONT Renderer::gdiFont(int role, int dpi) {
    role = clampRole(role);
    if (gdiFonts[role]) return gdiFonts[role];
    const FontSpec spec = fontSpec(role);
    gdiFonts[role] = CreateFontW(gdiFontHeight(role, dpi), 0, 0, 0, gdiFontWeight(role), FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                 DEFAULT_PITCH, gdiFace(spec.family));
    if (gdiFonts[role]) ++counters.gdiFonts;
    return gdiFonts[role];
}

HFONT Painter::gdiFont(FontRole role) { return ensureRenderer().gdiFont(role, dpi); }

void Painter::drawText(const std::wstring& text, const RECT& rect, FontRole role, COLORREF colour, unsigned flags) {
    if (text.empty() || !drawing() || rect.left >= rect.right || rect.top >= rect.bottom) return;
    Renderer& r = ensureRenderer();
    const bool wrap = flags & TextFlag::Wrap;
    const bool ellipsis = flags & TextFlag::Ellipsis;
    if (usingD2D) {
        IDWriteTextFormat* format = r.textFormat(role, dpi);
        ID2D1SolidColorBrush* brush = r.solidBrush(colour, 1.0f);
        if (!format || !brush) return;
        format->SetTextAlignment((flags & TextFlag::Center)  ? DWRITE_TEXT_ALIGNMENT_CENTER
                                 : (flags & TextFlag::Right) ? DWRITE_TEXT_ALIGNMENT_TRAILING
                                                             : DWRITE_TEXT_ALIGNMENT_LEADING);
        format->SetParagraphAlignment((flags & TextFlag::VCenter)  ? DWRITE_PARAGRAPH_ALIGNMENT_CENTER
                                      : (flags & TextFlag::Bottom) ? DWRITE_PARAGRAPH_ALIGNMENT_FAR
                                                                   : DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
        format->SetWordWrapping(wrap ? DWRITE_WORD_WRAPPING_WRAP : DWRITE_WORD_WRAPPING_NO_WRAP);
        DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_NONE, 0, 0};
        if (ellipsis) {
            trimming.granularity = wrap ? DWRITE_TRIMMING_GRANULARITY_WORD : DWRITE_TRIMMING_GRANULARITY_CHARACTER;
            format->SetTrimming(&trimming, r.ellipsisSign(role));
        } else {
            format->SetTrimming(&trimming, nullptr);
        }
        std::wstring shown = wrap && ellipsis ? dwriteWholeLines(r, format, text, rect) : text;
        if (shown.empty()) shown = text;  // the first word alone overflows: the trimming cuts it
        const D2D1_RECT_F layout{static_cast<float>(rect.left), static_cast<float>(rect.top),
                                 static_cast<float>(rect.right), static_cast<float>(rect.bottom)};
        // The clip option alone is not honoured everywhere (Wine draws past the rectangle).
        r.renderTarget->PushAxisAlignedClip(layout, D2D1_ANTIALIAS_MODE_ALIASED);
        r.renderTarget->DrawText(shown.c_str(), length32(shown), format, layout, brush, D2D1_DRAW_TEXT_OPTIONS_CLIP,
                                 DWRITE_MEASURING_MODE_NATURAL);
        r.renderTarget->PopAxisAlignedClip();
        return;
    }
    SelectedObject font(hdc, r.gdiFont(role, dpi));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, colour & 0xFFFFFF);
    UINT format = DT_NOPREFIX;
    if (flags & TextFlag::Center) format |= DT_CENTER;
    else if (flags & TextFlag::Right) format |= DT_RIGHT;
    if (wrap) {
        format |= DT_WORDBREAK;
        if (ellipsis) {
            // Whole lines only; a word longer than a line ends in an ellipsis of its own.
            format |= DT_WORD_ELLIPSIS | DT_EDITCONTROL;
            std::wstring fitting = gdiWholeLines(hdc, text, rect, format);
            if (fitting.empty()) {
                fitting = text;  // the first word alone overflows: cut it at a character
                format = (format & ~DT_WORD_ELLIPSIS) | DT_END_ELLIPSIS;
            }
            RECT box = rect;
            DrawTextW(hdc, fitting.c_str(), static_cast<int>(length32(fitting)), &box, format);
            return;
        }
    } else {
        format |= DT_SINGLELINE;
        if (flags & TextFlag::VCenter) format |= DT_VCENTER;
        else if (flags & TextFlag::Bottom) format |= DT_BOTTOM;
        if (ellipsis) format |= DT_END_ELLIPSIS;
    }
    RECT box = rect;
    DrawTextW(hdc, text.c_str(), static_cast<int>(length32(text)), &box, format);
}

int Painter::textWidth(const std::wstring& text, FontRole role) {
    if (text.empty()) return 0;
    Renderer& r = ensureRenderer();
    if (r.ensureD2D() && r.dwriteFactory) {
        if (IDWriteTextFormat* format = r.textFormat(role, dpi)) {
            format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
            DWRITE_TEXT_METRICS metrics{};
            if (layoutMetrics(r, text, format, 100000.0f, 1000.0f, metrics))
                return static_cast<int>(ceilf(metrics.widthIncludingTrailingWhitespace));
        }
    }
    ScreenDc screen(r.gdiFont(role, dpi));
    SIZE size{};
    if (!screen.get() || !GetTextExtentPoint32W(screen.get(), text.c_str(), static_cast<int>(length32(text)), &size))
        return 0;
    return size.cx;
}

int Painter::textHeight(const std::wstring& text, FontRole role, int width) {
    if (text.empty() || width < 1) return 0;
    Renderer& r = ensureRenderer();
    if (r.ensureD2D() && r.dwriteFactory) {
        if (IDWriteTextFormat* format = r.textFormat(role, dpi)) {
            format->SetWordWrapping(DWRITE_WORD_WRAPPING_WRAP);
            DWRITE_TEXT_METRICS metrics{};
            if (layoutMetrics(r, text, format, static_cast<float>(width), 100000.0f, metrics))
                return static_cast<int>(ceilf(metrics.height));
        }
    }
    ScreenDc screen(r.gdiFont(role, dpi));
    RECT box{0, 0, width, 0};
    if (!screen.get()) return 0;
    DrawTextW(screen.get(), text.c_str(), static_cast<int>(length32(text)), &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    return box.bottom;
}

}  // namespace ombrix
