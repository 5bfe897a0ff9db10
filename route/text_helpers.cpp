/*
 * Trims, splits and parses short texts for the route code. Splitting builds on trimming, and the
 * IPv4 and port parsers both hand their digits to parseDecimal, which checks the range. The
 * parsers report failure through their result and write the output value only on success.
 */
#include "route/text_helpers.h"

namespace ombrix {

// The result points into the caller's text and is valid only as long as that is; an all-blank text
// gives an empty view.
std::string_view trimmedView(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimSpace(text[begin])) ++begin;
    while (end > begin && isTrimSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<std::string> splitTrimmed(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            pieces.push_back(trimmed(text.substr(start)));
            return pieces;
        }
        pieces.push_back(trimmed(text.substr(start, at - start)));
        start = at + 1;
    }
    // A delimiter at the very end adds no empty last piece.
    return pieces;
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isWordSpace(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !isWordSpace(text[i])) ++i;
        // Trailing whitespace leaves i equal to begin, and no empty word is added.
        if (i > begin) words.emplace_back(text.substr(begin, i - begin));
    }
    return words;
}

bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checks v * 10 + digit against max before computing it, so nothing overflows. With max
        // 255 and v 25, digit 5 passes (250 / 10 = 25) and digit 6 fails (249 / 10 = 24). Needs
        // max >= 9, since max - digit is unsigned.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool parseIpv4(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.back() == '.') return false;
    std::uint32_t result = 0;
    int parts = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        const char* partEnd = p;
        while (partEnd < end && *partEnd != '.') ++partEnd;
        const std::string_view piece = trimmedView(std::string_view(p, static_cast<std::size_t>(partEnd - p)));
        if (++parts > 4) return false;
        // A lone "0" passes but "01" does not, so no part can be mistaken for octal.
        if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return false;
        std::uint64_t part = 0;
        if (!parseDecimal(piece, 255, part)) return false;
        result = result * 256 + static_cast<std::uint32_t>(part);
        if (partEnd == end) break;
        p = partEnd + 1;
    }
    if (parts != 4) return false;
    value = result;
    return true;
}

int portOf(std::string_view target) {
    // The last colon counts, so "[::1]:80" gives 80.
    const std::size_t colon = target.rfind(':');
    if (colon == std::string_view::npos) return 0;
    std::uint64_t port = 0;
    if (!parseDecimal(target.substr(colon + 1), 65535, port) || port == 0) return 0;
    return static_cast<int>(port);
}

}  // namespace ombrix
