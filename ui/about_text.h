#pragma once
// The About page's licence box: the product lines and the four embedded third-party licences,
// each reflowed from its text file's lines into paragraphs.
#include <string>
#include <string_view>

namespace ombrix {

// The maker named in the rights line of the About page and of its licence box.
inline constexpr wchar_t kMakerName[] = L"Halvren";

// Lines joined by one blank into paragraphs; a run of blank lines (empty, or blanks and tabs
// only) becomes one paragraph break "\r\n\r\n"; carriage returns vanish.
std::wstring reflowLicence(std::wstring_view text);
// An RCDATA licence of the program's own module, reflowed, or the fallback sentence.
std::wstring loadLicenceText(unsigned short resourceId);
// The whole text of the licence box, read once when the UI is built.
std::wstring buildAboutText();

}  // namespace ombrix
