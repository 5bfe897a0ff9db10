#pragma once
// The IPv4 GeoIP table read from Tor's "geoip" file (lines "first,last,CC", addresses as
// 32-bit numbers). Rows keep their country as two bytes so that the ~400,000 rows of the
// packaged file stay small.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

struct GeoRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    char country[2] = {'?', '?'};  // two letters A-Z, or "??"

    std::string countryText() const { return std::string(country, 2); }
};

// Rows sorted by `first`; unreadable file: empty table, malformed lines skipped silently.
std::vector<GeoRange> loadGeoIpTable(const std::filesystem::path& path);
std::vector<GeoRange> parseGeoIpText(std::string_view text);

// Country of an address value: the one row that starts at or below it, if it also ends at or
// above it; otherwise "??".
std::string lookupCountry(const std::vector<GeoRange>& table, std::uint32_t address);

}  // namespace ombrix
