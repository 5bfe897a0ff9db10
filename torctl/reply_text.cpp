/*
 * Picks values out of control replies by key and quotes text for a command. replyValue looks for a
 * KEY=value word anywhere in the text, while getinfoValue goes line by line and also reads
 * multi-line data blocks. Both return an empty string for a missing key, so callers cannot tell
 * that from an empty value.
 */
#include "torctl/reply_text.h"

#include <stdexcept>

namespace ombrix {

std::string replyValue(std::string_view text, const std::string& key) {
    const std::string needle = key + '=';
    std::size_t pos = text.find(needle);
    // Only a key that starts a word counts: "TAG=PROGRESS=5" holds no PROGRESS value.
    while (pos != std::string_view::npos && pos != 0 && text[pos - 1] != ' ' && text[pos - 1] != '\n')
        pos = text.find(needle, pos + 1);
    if (pos == std::string_view::npos) return {};
    std::size_t start = pos + needle.size();
    if (start >= text.size()) return {};
    if (text[start] != '"') {
        std::size_t end = text.find_first_of(" \r\n", start);
        return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
    std::string value;
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') break;
        // The escaped character is taken as it is and skipped, so a\"b gives a"b instead of ending
        // at the inner quote.
        if (c == '\\' && i + 1 < text.size()) c = text[++i];
        value += c;
    }
    return value;
}

std::string getinfoValue(const std::string& reply, const std::string& key) {
    const std::string needle = key + '=';
    std::string value;
    bool inBlock = false;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        std::size_t lf = reply.find('\n', pos);
        std::size_t end = lf == std::string::npos ? reply.size() : lf;
        std::string_view line(reply.data() + pos, end - pos);
        pos = lf == std::string::npos ? reply.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (inBlock) {
            if (line == ".") return value;
            // Undoes dot-stuffing: a data line sent as "..x" was ".x", and a lone "." ends the
            // block.
            if (line.starts_with("..")) line.remove_prefix(1);
            if (!value.empty()) value += '\n';
            value.append(line);
            continue;
        }
        // The reply code does not matter: "250-key=" and "552-key=" match alike.
        if (line.size() < 4 || !line.substr(4).starts_with(needle)) continue;
        // Skips three digits, the separator and the needle: "250-key=abc" gives "abc".
        if (line[3] != '+') return std::string(line.substr(4 + needle.size()));
        inBlock = true;
        // The block is no longer than the rest of the reply; one allocation instead of many.
        value.reserve(reply.size() - pos);
    }
    // Reached when no line matched, or when the text ended before the closing dot; then the lines
    // gathered so far are returned.
    return value;
}

std::string quoteString(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (char c : text) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("Control characters are not allowed");
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace ombrix
