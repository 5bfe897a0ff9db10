// The Wine prefix the build makes must give our UI fonts real glyphs: without the font
// replacements DirectWrite measures "Segoe UI" and "Consolas" text as zero and draws nothing.
#include <windows.h>
#include <dwrite.h>

#include <gtest/gtest.h>

namespace {

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

float directWriteWidth(const wchar_t* family, const wchar_t* text) {
    ComPtr<IDWriteFactory> factory;
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(factory.out()))))
        return -1;
    ComPtr<IDWriteTextFormat> format;
    if (FAILED(factory->CreateTextFormat(family, nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                         DWRITE_FONT_STRETCH_NORMAL, 14.0f, L"en-us", format.out())))
        return -2;
    ComPtr<IDWriteTextLayout> layout;
    if (FAILED(factory->CreateTextLayout(text, static_cast<UINT32>(wcslen(text)), format.p, 1000.0f, 100.0f,
                                         layout.out())))
        return -3;
    DWRITE_TEXT_METRICS metrics{};
    if (FAILED(layout->GetMetrics(&metrics))) return -4;
    return metrics.width;
}

TEST(PrefixFonts, DirectWriteMeasuresUiFonts) {
    for (const wchar_t* family : {L"Segoe UI", L"Consolas", L"Tahoma"}) {
        float width = directWriteWidth(family, L"Ombrix 0.4.9");
        EXPECT_GT(width, 20.0f) << "family " << testing::PrintToString(std::wstring(family));
    }
}

}  // namespace
