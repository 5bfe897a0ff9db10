// The licence text for the edit box: lines kept with CR LF, blank runs as one blank line,
// carriage returns dropped; a missing resource gives the fallback sentence under its heading.
#include <gtest/gtest.h>

#include "common/build_config.h"
#include "ui/about_text.h"
#include "ui/formatters.h"

namespace ombrix {
namespace {

TEST(AboutText, LicenceLinesKeepTheirBreaksForTheEditBox) {
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"a\nb\n\n\nc\n", L"a\r\nb\r\n\r\nc\r\n\r\n"},
        {L"a\r\nb\r\n", L"a\r\nb\r\n\r\n"},
        {L"\n\n  lead\nx\tin\r line", L"  lead\r\nx\tin line"},
        {L"a\n\t\t\n \nb", L"a\r\n\r\nb"},
        {L"Files: *\nCopyright: 2013 A\n  2018 B\nLicense: Expat\n",
         L"Files: *\r\nCopyright: 2013 A\r\n  2018 B\r\nLicense: Expat\r\n\r\n"},
        {L"", L""},
        {L"\n\n\n", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(licenceForEditBox(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(AboutText, MissingResourcesKeepTheirHeadingsAndFallBack) {
    const std::wstring fallback = L"(The licence text is embedded in Ombrix.exe.)";
    EXPECT_EQ(loadLicenceText(4321), fallback);
    const std::wstring text = buildAboutText();
    EXPECT_EQ(text.rfind(L"Ombrix ", 0), 0u);
    size_t at = 0;
    // Each heading: the component, its address from the build settings, the licence and a colon.
    const std::wstring headings[] = {
        L"Feather icons (" + widenAscii(kIconsProjectUrl) + L"), MIT License:",
        L"flag-icons (" + widenAscii(kFlagsProjectUrl) + L"), MIT License:",
        L"nlohmann/json (" + widenAscii(kJsonProjectUrl) + L"), MIT License:",
        L"Tor (" + widenAscii(kTorProjectUrl) + L"), BSD 3-clause license:",
    };
    for (const std::wstring& heading : headings) {
        at = text.find(heading, at);
        ASSERT_NE(at, std::wstring::npos) << testing::PrintToString(heading);
        EXPECT_EQ(text.compare(at + heading.size() + 4, fallback.size(), fallback), 0) << testing::PrintToString(heading);
    }
    EXPECT_NE(text.find(L"THIRD-PARTY COMPONENTS\r\n\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(std::wstring(L"2026 ") + kMakerName), std::wstring::npos);
}

}  // namespace
}  // namespace ombrix
