/*
 * Stores a relay's flags compactly, decides which hops the relay may take, and decodes its
 * identity and IPv6 prefix from consensus text. Published flags become bits through a binary
 * search in one sorted table, and FlagSet sends any other word to a text set, so a word lives in
 * exactly one of the two places. The readers work on fixed-size buffers and refuse malformed input
 * by an empty string or false. readHexGroups is the shared core of the two functions that read
 * colon-separated groups.
 */
#include "route/relay.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "route/text_helpers.h"

namespace ombrix {

namespace {

// The flags of Tor's directory protocol, FlagSet's bits, ordered by length and then by bytes
// so that most comparisons of a lookup stop at the length.
constexpr std::string_view kPublishedFlags[] = {
    "Exit",    "Fast",    "Guard",     "HSDir",     "Sybil",      "V2Dir",        "Valid",
    "Stable",  "BadExit", "Running",   "Authority", "StaleDesc", "MiddleOnly", "NoEdConsensus"};

// Bit of a published flag, or -1.
int publishedFlagBit(std::string_view word) {
    // The search covers the half-open range [low, high) and relies on the table's order; a flag
    // added out of order could be missed. For "Fast" it tries index 7 (Stable, longer), 3 (HSDir,
    // longer), then 1, a match. The index is also the flag's bit, so the table must not outgrow
    // the 32 bits of known_.
    int low = 0;
    int high = static_cast<int>(std::size(kPublishedFlags));
    while (low < high) {
        const int middle = (low + high) / 2;
        const std::string_view candidate = kPublishedFlags[middle];
        int order = candidate.size() < word.size() ? -1 : (candidate.size() > word.size() ? 1 : 0);
        for (std::size_t i = 0; order == 0 && i < word.size(); ++i) {
            const auto a = static_cast<unsigned char>(candidate[i]);
            const auto b = static_cast<unsigned char>(word[i]);
            if (a != b) order = a < b ? -1 : 1;
        }
        if (order == 0) return middle;
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    return -1;
}

}  // namespace

void FlagSet::insert(std::string_view word) {
    if (word.empty()) return;
    for (char c : word) {
        if (isWordSpace(c)) return;
    }
    const int bit = publishedFlagBit(word);
    if (bit >= 0) {
        known_ |= 1u << bit;
        return;
    }
    // The transparent comparison finds a string_view directly, so a string is built only for a new
    // word.
    if (others_.find(word) == others_.end()) others_.emplace(word);
}

bool FlagSet::contains(std::string_view word) const {
    const int bit = publishedFlagBit(word);
    // insert never puts a published flag into others_, so the bit alone settles the answer.
    if (bit >= 0) return (known_ >> bit) & 1u;
    return others_.find(word) != others_.end();
}

std::vector<std::string> FlagSet::words() const {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < std::size(kPublishedFlags); ++i) {
        if ((known_ >> i) & 1u) list.emplace_back(kPublishedFlags[i]);
    }
    list.insert(list.end(), others_.begin(), others_.end());
    // The table is ordered by length first, so the merged list needs its own sort to reach byte
    // order.
    std::sort(list.begin(), list.end());
    return list;
}

bool Relay::eligibleAt(int index, int count) const {
    if (!hasFlag("Running") || !hasFlag("Valid") || !hasFlag("Fast")) return false;
    // MiddleOnly bars a relay from both ends of the path but not from the hops between, which need
    // just the three flags above.
    if (index == 0) return hasFlag("Guard") && hasFlag("Stable") && !hasFlag("MiddleOnly");
    if (index == count - 1) return hasFlag("Exit") && !hasFlag("BadExit") && !hasFlag("MiddleOnly");
    return true;
}

namespace {

// -1 for bytes outside the standard base64 alphabet.
struct Base64Table {
    signed char value[256];
    constexpr Base64Table() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Table kBase64;

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int base64Value(char c) { return kBase64.value[static_cast<unsigned char>(c)]; }

}  // namespace

std::string identityToFingerprint(std::string_view base64) {
    unsigned char bytes[20];
    std::size_t count = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (char c : base64) {
        if (c == '=') break;
        const int v = base64Value(c);
        if (v < 0) return {};
        // Old bits may fall off the top of the word without harm, as fewer than 8 unread bits are
        // held before each shift. 27 characters give 162 bits, which is 20 bytes and 2 spare bits
        // that are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // Checked before the write, so the buffer cannot overrun; a 28th character would
            // complete byte 21 and ends here.
            if (count == sizeof bytes) return {};  // more than 20 bytes
            bytes[count++] = static_cast<unsigned char>((bits >> bitCount) & 0xFF);
        }
    }
    if (count != sizeof bytes) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(40, '0');
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    return out;
}

namespace {

// Reads colon-separated hex groups as splitTrimmed would cut them, into at most `max` slots
// without allocating (relays' "a" lines are read by the thousand).
bool readHexGroups(std::string_view text, std::uint32_t* groups, std::size_t max, std::size_t& count) {
    count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* pieceEnd = p;
        while (pieceEnd < end && *pieceEnd != ':') ++pieceEnd;
        const std::string_view piece = trimmedView(std::string_view(p, static_cast<std::size_t>(pieceEnd - p)));
        // An empty piece fails, so "::" cannot pass through here and ipv6Prefix32 has to cut the
        // text at the gap first. The count test comes before the store below and keeps it within
        // max slots.
        if (piece.empty() || piece.size() > 4 || count == max) return false;
        std::uint32_t value = 0;
        for (char c : piece) {
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        groups[count++] = value;
        if (pieceEnd == end) break;
        p = pieceEnd + 1;  // a colon at the very end adds no empty piece
    }
    return true;
}

}  // namespace

// On failure the vector keeps the groups read before the bad piece, so callers must check the
// result before using it.
bool parseHexGroups(std::string_view text, std::vector<std::uint32_t>& groups) {
    groups.clear();
    for (const std::string& piece : splitTrimmed(text, ':')) {
        std::uint32_t group = 0;
        std::size_t count = 0;
        if (!readHexGroups(piece, &group, 1, count) || count != 1) return false;
        groups.push_back(group);
    }
    return true;
}

bool ipv6Prefix32(std::string_view text, std::uint32_t& value) {
    // Cutting at the closing bracket also drops a port, whose colon would otherwise read as
    // another group.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        text = text.substr(1, close - 1);
    }
    std::uint32_t head[8];
    std::size_t headCount = 0;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!readHexGroups(text, head, 8, headCount) || headCount != 8) return false;
    } else {
        if (text.find("::", gap + 2) != std::string_view::npos) return false;
        std::uint32_t tail[8];
        std::size_t tailCount = 0;
        if (!readHexGroups(text.substr(0, gap), head, 8, headCount)) return false;
        if (!readHexGroups(text.substr(gap + 2), tail, 8, tailCount)) return false;
        // The gap must stand for at least one group, so no more than 7 may be written out.
        if (headCount + tailCount > 7) return false;
        // Zeros fill the gap; the first two groups may come from either side of it.
        std::uint32_t all[8] = {};
        for (std::size_t i = 0; i < headCount; ++i) all[i] = head[i];
        // The tail is aligned to the end of the address. "2001:db8::1" puts 1 in slot 7 and yields
        // 0x20010DB8; with seven groups after a leading "::" the first of them lands in slot 1 and
        // so becomes part of the prefix.
        for (std::size_t i = 0; i < tailCount; ++i) all[8 - tailCount + i] = tail[i];
        head[0] = all[0];
        head[1] = all[1];
    }
    value = (head[0] << 16) | head[1];
    return true;
}

}  // namespace ombrix
