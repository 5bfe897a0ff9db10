#pragma once
// The About page's licence box: the product lines and the four embedded third-party licences,
// each with its text file's lines.
#include <string>
#include <string_view>

namespace ombrix {

// The maker named in the rights line of the About page and of its licence box.
inline constexpr wchar_t kMakerName[] = L"Halvren";

// The lines of a licence file kept as lines ending in CR LF, since copyright fields and notices
// are laid out by line; a run of blank lines (empty, or blanks and tabs only) becomes one blank
// line, leading blank lines vanish and so do carriage returns.
std::wstring licenceForEditBox(std::wstring_view text);
// An RCDATA licence of the program's own module, with its lines kept, or the fallback sentence.
std::wstring loadLicenceText(unsigned short resourceId);
// The whole text of the licence box, read once when the UI is built.
std::wstring buildAboutText();

}  // namespace ombrix
