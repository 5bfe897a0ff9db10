/*
 * Turns file paths into text that fits a torrc line. A path that stands alone is quoted, while a
 * program inside a longer line has to pass the plain word test as it is. For that,
 * torrcProgramWord tries the absolute, the relative and the short form in turn, and a helper that
 * fails returns an empty string, which the same test rejects. The relative form is right only
 * while Tor runs in the working folder passed in.
 */
#include "engine/torrc_paths.h"

#include "common/text.h"
#include "engine/config_rules.h"
#include "torctl/reply_text.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

std::vector<std::wstring> componentsOf(const std::filesystem::path& path) {
    std::vector<std::wstring> parts;
    for (const auto& part : path.lexically_normal()) {
        std::wstring text = part.native();
        if (text.empty()) continue;  // the empty name after a trailing separator
        if (text == L"/") text = L"\\";
        parts.push_back(text);
    }
    return parts;
}

std::wstring shortPathOf(const std::filesystem::path& path) {
    // The first call returns the size with the closing null, the second the length without it. A
    // second result that is not smaller means the path changed in between, and it is dropped.
    DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (length == 0) return {};
    std::wstring buffer(length, L'\0');
    DWORD written = GetShortPathNameW(path.c_str(), buffer.data(), length);
    if (written == 0 || written >= length) return {};
    buffer.resize(written);
    return buffer;
}

}  // namespace

std::string torrcQuotedPath(const std::filesystem::path& path) { return quoteString(pathToUtf8(path)); }

bool isPlainTorrcWord(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || c == '#' || c == '"') return false;
    return true;
}

std::wstring relativeInside(const std::filesystem::path& program, const std::filesystem::path& folder) {
    const auto inner = componentsOf(program);
    const auto outer = componentsOf(folder);
    // An empty folder would match every program, and a path with no more parts than the folder
    // cannot lie inside it.
    if (outer.empty() || inner.size() <= outer.size()) return {};
    for (size_t i = 0; i < outer.size(); ++i)
        if (!equalsIgnoringCase(inner[i], outer[i])) return {};
    std::wstring relative = L".";
    for (size_t i = outer.size(); i < inner.size(); ++i) {
        // Normalising leaves ".." only at the start of a relative path: with folder "..", the
        // program "..\..\x.exe" matches the first part and still lies outside.
        if (inner[i] == L"..") return {};
        relative += L'\\';
        relative += inner[i];
    }
    return relative;
}

std::string torrcProgramWord(const std::filesystem::path& program, const std::filesystem::path& workingFolder) {
    std::string word = pathToUtf8(program.lexically_normal().make_preferred());
    if (isPlainTorrcWord(word)) return word;
    // Helps when the blank is in the outer folders: C:\My Apps\Tor\x.exe seen from C:\My Apps
    // becomes .\Tor\x.exe.
    word = toUtf8(relativeInside(program, workingFolder));
    if (isPlainTorrcWord(word)) return word;
    word = toUtf8(shortPathOf(program));
    if (isPlainTorrcWord(word)) return word;
    throw std::runtime_error("Tor cannot start a bridge transport whose path holds blanks or non-ASCII characters: " +
                             pathToUtf8(program));
}

}  // namespace ombrix
