#pragma once
// Network-status documents ("GETINFO ns/all" or Tor's cached consensus) to relay records, and
// the country pools of a relay list.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "route/geoip_table.h"
#include "route/relay.h"

namespace ombrix {

// Relays in document order, each placed in its GeoIP country. Throws the "no usable consensus"
// message when no entry has a readable identity and IPv4 address.
std::vector<Relay> parseRelays(std::string_view document, const std::vector<GeoRange>& geo);

// {"entry", "middle", "exit"}: sorted two-letter codes with a relay eligible there.
Json countryPools(const std::vector<Relay>& relays);

Json jsonArrayFromSet(const std::set<std::string>& values);

// The value of `key` in a successful control reply: one-line values, "250+" data blocks (with
// dot-unstuffing) and repeated keys joined in reply order, trimmed.
std::string okReplyValue(std::string_view reply, std::string_view key);

// The body of a reply that is exactly one "250+key=" data block followed by "250 OK", as Tor
// sends "GETINFO ns/all"; nothing for any other shape. Read line by line, the body gives the
// relays okReplyValue's copy would give (a dot-stuffed line is never an r, s, a or w line), so
// the multi-megabyte copy can be skipped.
std::optional<std::string_view> soleDataBlock(std::string_view reply, std::string_view key);

}  // namespace ombrix
