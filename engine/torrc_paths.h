#pragma once
// How torrc names files. Options that take a path alone get it quoted; a program that Tor starts
// itself (a bridge transport) is one word of a longer line, which Tor splits at blanks without
// removing quotes and starts through the ANSI code page.
#include <filesystem>
#include <string>

namespace ombrix {

// pathToUtf8 of the path, quoted as a control-protocol string (backslashes doubled).
std::string torrcQuotedPath(const std::filesystem::path& path);

// Printable ASCII without blanks, '#' (a comment in torrc) or '"'.
bool isPlainTorrcWord(const std::string& text);

// The transport program as one torrc word: the absolute path when it is plain, else the path
// relative to Tor's working folder (".\..." when the program lies inside it), else the short
// 8.3 form. Throws when none of them is plain.
std::string torrcProgramWord(const std::filesystem::path& program, const std::filesystem::path& workingFolder);

// The program's path relative to folder (".\" + the rest) when it lies strictly inside it,
// comparing lexically and ignoring letter case; empty otherwise.
std::wstring relativeInside(const std::filesystem::path& program, const std::filesystem::path& folder);

}  // namespace ombrix
