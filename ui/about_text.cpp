/*
 * Assembles the text of the licence box from build settings, a fixed table of components and
 * licence files embedded as resources. buildAboutText writes the product lines, then walks the
 * table in order and has loadLicenceText fetch each licence by its resource number. That text
 * passes through licenceForEditBox, which rewrites its line ends for an edit control. Nothing is
 * cached, so each call reads the resources again.
 */
#include "ui/about_text.h"

#include <windows.h>

#include "common/build_config.h"
#include "common/text.h"
#include "ui/formatters.h"

namespace ombrix {

namespace {

struct Licence {
    unsigned short resourceId;
    const wchar_t* component;
    const char* address;  // a setting of the build
    const wchar_t* licence;
};

constexpr Licence kLicences[] = {
    {210, L"Feather icons", kIconsProjectUrl, L"MIT License"},
    {211, L"flag-icons", kFlagsProjectUrl, L"MIT License"},
    {212, L"nlohmann/json", kJsonProjectUrl, L"MIT License"},
    {213, L"Tor", kTorProjectUrl, L"BSD 3-clause license"},
};

bool blankLine(std::wstring_view line) { return line.find_first_not_of(L" \t") == std::wstring_view::npos; }

}  // namespace

// Collects one line at a time and writes the break before a line, not after it. "A\n\n\nB" gives
// "A", one CR LF CR LF for the two blank lines, then "B".
std::wstring licenceForEditBox(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size() + 16);
    // Starts true so that blank lines at the top count as repeats and add nothing.
    bool afterBlank = true;
    std::wstring line;
    auto endLine = [&] {
        if (blankLine(line)) {
            if (!afterBlank) out += L"\r\n\r\n";
            afterBlank = true;
        } else {
            if (!afterBlank && !out.empty()) out += L"\r\n";  // an edit control breaks lines only at CR LF
            out += line;
            afterBlank = false;
        }
        line.clear();
    };
    for (wchar_t ch : text) {
        if (ch == L'\r') continue;
        if (ch == L'\n') endLine();
        else line += ch;
    }
    // Flushes the last line, which may have no line feed after it.
    endLine();
    return out;
}

std::wstring loadLicenceText(unsigned short resourceId) {
    const std::wstring fallback = L"(The licence text is embedded in Ombrix.exe.)";
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!info) return fallback;
    HGLOBAL handle = LoadResource(module, info);
    const DWORD size = SizeofResource(module, info);
    // The pointer refers to the loaded module's own memory, so there is nothing to free. The data
    // has no terminating zero, which is why the size is passed on with it.
    const void* bytes = handle ? LockResource(handle) : nullptr;
    if (!bytes) return fallback;
    return licenceForEditBox(fromUtf8(std::string(static_cast<const char*>(bytes), size)));
}

std::wstring buildAboutText() {
    const std::wstring year = copyrightYear();
    std::wstring text = L"Ombrix " + widenAscii(kVersion) + L"\r\n";
    text += L"Copyright \u00A9 " + (year.empty() ? std::wstring() : year + L" ") + kMakerName + L". All rights reserved.\r\n\r\n";
    text += L"Ombrix is an independent application, not an official Tor Project product.\r\n\r\n";
    text += L"THIRD-PARTY COMPONENTS\r\n\r\n";
    bool first = true;
    for (const Licence& licence : kLicences) {
        // The separator goes before each entry except the first, so none follows the last licence.
        if (!first) text += L"\r\n\r\n";
        first = false;
        text += std::wstring(licence.component) + L" (" + widenAscii(licence.address) + L"), " + licence.licence + L":\r\n\r\n";
        text += loadLicenceText(licence.resourceId);
    }
    return text;
}

}  // namespace ombrix
