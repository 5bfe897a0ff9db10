/*
 * Converts text through the Windows code page calls and checks UTF-8 with its own scanner. Each
 * conversion asks for the size first and then fills a string of that size. The checking side rests
 * on one rule for a single sequence: the scan for the well-formed start applies it repeatedly, and
 * both the validity test and the repair build on that scan. Of these functions only utf8ToWide
 * throws on bad text.
 */
#include "common/text.h"

#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace ombrix {

namespace {

// The Windows call takes an int length and fails on 0, so empty and oversized input return ""
// before it. Without flags it turns an unpaired surrogate into U+FFFD.
std::string narrow(const wchar_t* data, size_t length) {
    if (length == 0 || length > INT_MAX) return {};
    int n = static_cast<int>(length);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, data, n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, data, n, out.data(), bytes, nullptr, nullptr) != bytes) return {};
    return out;
}

// Length of the well-formed UTF-8 sequence at text[at], or 0 when it is ill-formed (overlong
// forms, surrogates and code points beyond U+10FFFF included, as JSON serialisers reject them).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    // Bytes are compared as unsigned, because char may be signed and 0x80 and above would then be
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte has a range that depends on the lead; later bytes are checked against
    // the full 80 to BF.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // C0 and C1 are left out, as they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // For example, E0 80 AF fails because 80 is below A0: it would spell a character that fits
        // in fewer bytes.
        if (lead == 0xE0) low = 0xA0;
        // ED followed by A0 or more would encode a surrogate.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 would already lie beyond U+10FFFF.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // This must come before the later bytes are read; a sequence cut short at the end counts as
    // ill-formed.
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Bytes from the start of text that are well-formed UTF-8.
std::size_t wellFormedPrefix(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Tor's texts are nearly all ASCII: eight bytes at a time while none has its top bit set.
        if (text.size() - at >= 8) {
            std::uint64_t eight = 0;
            // memcpy reads from any alignment, and byte order does not matter because the mask is
            // the same for every byte.
            std::memcpy(&eight, text.data() + at, 8);
            if ((eight & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        // Reached with fewer than eight bytes left or a non-ASCII byte among the next eight; it
        // moves on one sequence and then the fast path is tried again.
        const std::size_t length = sequenceLength(text, at);
        if (length == 0) break;
        at += length;
    }
    return at;
}

}  // namespace

bool isValidUtf8(std::string_view text) { return wellFormedPrefix(text) == text.size(); }

std::string validUtf8(std::string text) {
    std::size_t at = wellFormedPrefix(text);
    if (at == text.size()) return text;  // the usual case: no copy
    // The well-formed start is kept as it is, so the loop below begins at the first bad byte.
    std::string fixed = text.substr(0, at);
    while (at < text.size()) {
        const std::size_t length = sequenceLength(text, at);
        if (length == 0) {
            fixed += "\xEF\xBF\xBD";
            // Skips one byte only, so a good character right after a bad lead survives: C3
            // followed by "(" gives U+FFFD and "(".
            ++at;
        } else {
            fixed.append(text, at, length);
            at += length;
        }
    }
    return fixed;
}

std::string utf8Prefix(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte cut off, and it exists because the text is longer than maxBytes.
    // With "a", a three-byte euro sign and a limit of 3, end goes from 3 to 1 and "a" remains.
    // Three steps back are enough, as a sequence has at most three continuation bytes.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the sequence the cut falls into.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && maxBytes - end < 3) --end;
    text.resize(end);
    return text;
}

std::string toUtf8(const std::wstring& text) { return narrow(text.data(), text.size()); }

std::string toUtf8(const wchar_t* text) { return text ? narrow(text, wcslen(text)) : std::string(); }

std::wstring fromUtf8(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    int n = static_cast<int>(text.size());
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), n, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring out(static_cast<size_t>(chars), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), n, out.data(), chars) != chars) return {};
    return out;
}

std::wstring utf8ToWide(const std::string& text) {
    // Handled first because Windows returns 0 for a zero length, which would look like ill-formed
    // text below.
    if (text.empty()) return {};
    if (text.size() > INT_MAX) throw std::runtime_error("Invalid UTF-8 text");
    int n = static_cast<int>(text.size());
    // With this flag the call fails on ill-formed bytes instead of replacing them.
    int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (chars <= 0) throw std::runtime_error("Invalid UTF-8 text");
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, out.data(), chars);
    return out;
}

std::string trim(std::string text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // Cannot be npos here, since a non-blank character was found above.
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string pathToUtf8(const std::filesystem::path& path) { return toUtf8(path.native()); }

}  // namespace ombrix
