#pragma once
// Texts of the update state object.
#include <string>

namespace ombrix {

// Each UTF-16 unit below 128 becomes that byte; every other unit becomes '?'.
std::string toAscii(const std::wstring& text);

// Local time now as "YYYY-MM-DD HH:MM", the "checkedAt" of the update state.
std::string checkedAtText();

}  // namespace ombrix
