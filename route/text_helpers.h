#pragma once
// Small text helpers shared by the route planner. All are pure and never throw (apart from
// running out of memory).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// Without leading and trailing space, CR, LF and tab.
std::string trimmed(std::string_view text);
std::string_view trimmedView(std::string_view text);

// ASCII a-z to A-Z, every other byte unchanged.
std::string toUpperAscii(std::string_view text);

// Pieces between delimiters, each trimmed. Empty pieces count, except that a delimiter at the
// very end gives no empty last piece and the empty text gives no pieces.
std::vector<std::string> splitTrimmed(std::string_view text, char delimiter);

// Runs of non-whitespace (space, tab, LF, VT, FF, CR).
std::vector<std::string> splitWords(std::string_view text);

// Strict dotted quad; `value` is meaningful only when the result is true.
bool parseIpv4(std::string_view text, std::uint32_t& value);

// Port of a host:port target (1..65535), else 0.
int portOf(std::string_view target);

// Helpers for the parsers that work on views instead of copies.
inline bool isWordSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whole text a decimal number (at least one digit) that fits `max`.
bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value);

}  // namespace ombrix
