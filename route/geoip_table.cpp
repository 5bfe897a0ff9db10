#include "route/geoip_table.h"

#include <algorithm>
#include <cstring>

#include "route/mapped_file.h"
#include "route/text_helpers.h"

namespace ombrix {
namespace {

// Anything far larger than the packaged file (about 10 MB) is not a GeoIP file.
constexpr std::uintmax_t kMaxGeoIpFileBytes = 256ull * 1024 * 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits only, at most 4294967295.
bool parseAddressNumber(const char* begin, const char* end, std::uint32_t& value) {
    if (begin == end) return false;
    std::uint64_t v = 0;
    for (const char* p = begin; p != end; ++p) {
        if (!isDigit(*p)) return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

void trimRange(const char*& begin, const char*& end) {
    while (begin < end && isTrimSpace(*begin)) ++begin;
    while (end > begin && isTrimSpace(end[-1])) --end;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

// One line without its LF; false when the line is a comment, blank or malformed.
bool parseLine(const char* begin, const char* end, GeoRange& row) {
    trimRange(begin, end);
    if (begin == end || *begin == '#') return false;

    // Exactly three comma-separated pieces; one trailing comma adds no piece.
    const char* pieceBegin[3];
    const char* pieceEnd[3];
    int pieces = 0;
    const char* p = begin;
    for (;;) {
        if (pieces == 3) return false;
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        pieceBegin[pieces] = p;
        pieceEnd[pieces] = comma ? comma : end;
        ++pieces;
        if (!comma) break;
        p = comma + 1;
        if (p == end) break;
    }
    if (pieces != 3) return false;
    for (int i = 0; i < 3; ++i) trimRange(pieceBegin[i], pieceEnd[i]);

    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (!parseAddressNumber(pieceBegin[0], pieceEnd[0], first)) return false;
    if (!parseAddressNumber(pieceBegin[1], pieceEnd[1], last)) return false;
    if (last < first) return false;
    if (pieceEnd[2] - pieceBegin[2] != 2) return false;
    const char a = upper(pieceBegin[2][0]);
    const char b = upper(pieceBegin[2][1]);
    const bool letters = isUpperLetter(a) && isUpperLetter(b);
    const bool unknown = a == '?' && b == '?';
    if (!letters && !unknown) return false;
    row.first = first;
    row.last = last;
    row.country[0] = a;
    row.country[1] = b;
    return true;
}

// The shape of nearly every line, "first,last,CC" with an LF or CRLF end, read in one pass.
// Returns the position after the line, or null when the line needs the general reader; a line
// it takes is read exactly as the general reader would read it.
const char* parseCommonLine(const char* p, const char* end, GeoRange& row, bool& used) {
    std::uint64_t numbers[2];
    for (std::uint64_t& number : numbers) {
        const char* start = p;
        std::uint64_t v = 0;
        while (p < end && isDigit(*p) && p - start < 10) v = v * 10 + static_cast<unsigned>(*p++ - '0');
        if (p == start || p == end || *p != ',') return nullptr;
        number = v;
        ++p;
    }
    if (end - p < 2 || p[0] == '\n' || p[1] == '\n') return nullptr;
    const char a = upper(p[0]);
    const char b = upper(p[1]);
    p += 2;
    if (p < end && *p == '\r') ++p;
    if (p < end && *p != '\n') return nullptr;
    used = numbers[0] <= 0xFFFFFFFFull && numbers[1] <= 0xFFFFFFFFull && numbers[1] >= numbers[0] &&
           ((isUpperLetter(a) && isUpperLetter(b)) || (a == '?' && b == '?'));
    if (used) {
        row.first = static_cast<std::uint32_t>(numbers[0]);
        row.last = static_cast<std::uint32_t>(numbers[1]);
        row.country[0] = a;
        row.country[1] = b;
    }
    return p < end ? p + 1 : end;
}

}  // namespace

std::vector<GeoRange> parseGeoIpText(std::string_view text) {
    std::vector<GeoRange> table;
    const char* p = text.data();
    const char* const end = p + text.size();
    // One row per line at most: reserving that avoids every reallocation. A row needs at least
    // 7 bytes ("0,0,AA" and its LF), which bounds the reserve for a file of short junk lines.
    table.reserve(std::min(static_cast<std::size_t>(std::count(p, end, '\n')) + 1, text.size() / 7 + 1));
    while (p < end) {
        GeoRange row;
        bool used = false;
        if (const char* next = parseCommonLine(p, end, row, used)) {
            if (used) table.push_back(row);
            p = next;
            continue;
        }
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = lf ? lf : end;
        if (parseLine(p, lineEnd, row)) table.push_back(row);
        p = lf ? lf + 1 : end;
    }
    const auto byFirst = [](const GeoRange& a, const GeoRange& b) { return a.first < b.first; };
    if (!std::is_sorted(table.begin(), table.end(), byFirst)) {
        std::sort(table.begin(), table.end(), byFirst);
    }
    return table;
}

std::vector<GeoRange> loadGeoIpTable(const std::filesystem::path& path) {
    // The whole file at once, parsed in place with pointers: a line-by-line stream parse is
    // several times slower under Wine. A file that cannot be read gives an empty table.
    const MappedFile file(path, kMaxGeoIpFileBytes);
    return parseGeoIpText(file.bytes());
}

std::string lookupCountry(const std::vector<GeoRange>& table, std::uint32_t address) {
    const auto after = std::upper_bound(table.begin(), table.end(), address,
                                        [](std::uint32_t a, const GeoRange& row) { return a < row.first; });
    if (after == table.begin()) return "??";
    const GeoRange& row = *(after - 1);
    if (address > row.last) return "??";
    return row.countryText();
}

}  // namespace ombrix
