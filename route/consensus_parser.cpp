#include "route/consensus_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "route/microdescriptor.h"
#include "route/text_helpers.h"

namespace ombrix {
namespace {

constexpr char kNoConsensus[] = "Tor has no usable consensus yet. Wait for bootstrap to finish.";

// The shortest entry that gives a relay: "r", a one-letter name, a 27-character identity and
// a 7-character address, with the blanks between them.
constexpr std::size_t kMinRelayEntryBytes = 39;

// Lines that begin with "r": the relay count of a well-formed document, so the list does not
// move while it grows. Capped by what the document could hold, so that a file of short junk
// lines starting with "r" cannot reserve a hundred times its own size.
std::size_t countRelayLines(std::string_view document) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < document.size(); ++i) {
        if (document[i] == 'r' && (i == 0 || document[i - 1] == '\n')) ++count;
    }
    return std::min(count, document.size() / kMinRelayEntryBytes + 1);
}

// Starts a relay from an "r" line; false drops the entry.
bool startRelay(const std::vector<std::string_view>& words, const std::vector<GeoRange>& geo, Relay& relay) {
    if (words.size() < 3) return false;
    std::string fingerprint = identityToFingerprint(words[2]);
    if (fingerprint.empty()) return false;
    for (std::size_t i = 3; i < words.size(); ++i) {
        std::uint32_t value = 0;
        if (!parseIpv4(words[i], value)) continue;
        relay = Relay{};
        relay.fingerprint = std::move(fingerprint);
        relay.name = std::string(words[1]);
        relay.address = std::string(words[i]);
        relay.country = lookupCountry(geo, value);
        relay.ipv4Prefix16 = static_cast<int>(value >> 16);
        return true;
    }
    return false;
}

void readBandwidth(const std::vector<std::string_view>& words, Relay& relay) {
    constexpr std::string_view kPrefix = "Bandwidth=";
    for (std::string_view word : words) {
        if (word.size() <= kPrefix.size() || word[0] != 'B' || word.substr(0, kPrefix.size()) != kPrefix) continue;
        std::uint64_t value = 0;
        if (parseDecimal(word.substr(kPrefix.size()), std::numeric_limits<std::uint64_t>::max(), value)) {
            relay.bandwidth = static_cast<double>(value);
        }
    }
}

}  // namespace

std::vector<Relay> parseRelays(std::string_view document, const std::vector<GeoRange>& geo) {
    std::vector<Relay> relays;
    relays.reserve(countRelayLines(document));
    Relay pending;
    bool hasPending = false;
    std::vector<std::string_view> words;
    words.reserve(16);

    // One pass over the document: lines end at LF, words at the C locale's blanks, so every
    // line is read as if it had been trimmed and split on its own.
    const char* p = document.data();
    const char* const end = p + document.size();
    while (p < end) {
        words.clear();
        while (p < end && *p != '\n') {
            if (isWordSpace(*p)) {
                ++p;
                continue;
            }
            const char* begin = p;
            while (p < end && !isWordSpace(*p)) ++p;
            words.emplace_back(begin, static_cast<std::size_t>(p - begin));
            // Only r, s, a and w lines matter: skip the rest of any other line unsplit.
            if (words.size() == 1 && !(words[0].size() == 1 && (words[0][0] == 'r' || words[0][0] == 's' ||
                                                               words[0][0] == 'a' || words[0][0] == 'w'))) {
                const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                p = lf ? static_cast<const char*>(lf) : end;
                words.clear();
            }
        }
        if (p < end) ++p;  // past the LF
        if (words.empty()) continue;
        const char keyword = words[0][0];

        if (keyword == 'r') {
            if (hasPending) relays.push_back(std::move(pending));
            hasPending = startRelay(words, geo, pending);
            continue;
        }
        if (!hasPending) continue;
        if (keyword == 's') {
            for (std::size_t i = 1; i < words.size(); ++i) pending.flags.insert(words[i]);
        } else if (keyword == 'a') {
            std::uint32_t prefix = 0;
            if (words.size() >= 2 && ipv6Prefix32(words[1], prefix)) pending.ipv6Prefixes32.insert(prefix);
        } else if (keyword == 'w') {
            readBandwidth(words, pending);
        }
    }
    if (hasPending) relays.push_back(std::move(pending));
    if (relays.empty()) throw std::runtime_error(kNoConsensus);
    return relays;
}

Json jsonArrayFromSet(const std::set<std::string>& values) {
    Json array = Json::array();
    for (const std::string& value : values) array.push_back(value);
    return array;
}

Json countryPools(const std::vector<Relay>& relays) {
    std::set<std::string> entry;
    std::set<std::string> middle;
    std::set<std::string> exit;
    for (const Relay& relay : relays) {
        const std::string& c = relay.country;
        if (!isCountryCode(c)) continue;
        if (relay.eligibleAt(0, 3)) entry.insert(c);
        if (relay.eligibleAt(1, 3)) middle.insert(c);
        if (relay.eligibleAt(2, 3)) exit.insert(c);
    }
    return Json{{"entry", jsonArrayFromSet(entry)},
                {"middle", jsonArrayFromSet(middle)},
                {"exit", jsonArrayFromSet(exit)}};
}

std::optional<std::string_view> soleDataBlock(std::string_view reply, std::string_view key) {
    const std::string opener = "250+" + std::string(key) + "=\r\n";
    constexpr std::string_view kClose = ".\r\n250 OK\r\n";
    if (reply.size() < opener.size() + kClose.size() || reply.substr(0, opener.size()) != opener ||
        reply.substr(reply.size() - kClose.size()) != kClose) {
        return std::nullopt;
    }
    const std::string_view body = reply.substr(opener.size(), reply.size() - opener.size() - kClose.size());
    if (!body.empty() && body.substr(body.size() - std::min<std::size_t>(2, body.size())) != "\r\n") {
        return std::nullopt;
    }
    // A "." line inside would end the block early (okReplyValue also takes one before a bare LF).
    const auto dotLineAt = [&](std::size_t at) {
        const std::string_view rest = body.substr(at + 1);
        return rest.substr(0, 1) == "\n" || rest.substr(0, 2) == "\r\n";
    };
    if (!body.empty() && body[0] == '.' && dotLineAt(0)) return std::nullopt;
    for (std::size_t at = body.find("\n."); at != std::string_view::npos; at = body.find("\n.", at + 1)) {
        if (dotLineAt(at + 1)) return std::nullopt;
    }
    return body;
}

std::string okReplyValue(std::string_view reply, std::string_view key) {
    const auto startsWith = [](std::string_view line, std::string_view head, std::string_view k) {
        return line.size() > head.size() + k.size() && line.substr(0, head.size()) == head &&
               line.substr(head.size(), k.size()) == k && line[head.size() + k.size()] == '=';
    };
    std::string value;
    bool inBlock = false;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        std::size_t lf = reply.find('\n', pos);
        if (lf == std::string_view::npos) lf = reply.size();
        std::string_view line = reply.substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (inBlock) {
            if (line == ".") {
                inBlock = false;
                continue;
            }
            if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
            value.append(line);
            value.push_back('\n');
            continue;
        }
        const std::size_t valueAt = 4 + key.size() + 1;
        if (startsWith(line, "250+", key)) {
            inBlock = true;
            // pos is one past the end when the opener is the reply's last, unterminated line.
            value.reserve(value.size() + (reply.size() - std::min(pos, reply.size())));
            value.append(line.substr(valueAt));
        } else if (startsWith(line, "250-", key) || startsWith(line, "250 ", key)) {
            value.append(line.substr(valueAt));
            value.push_back('\n');
        }
    }
    const std::string_view kept = trimmedView(value);
    if (kept.size() == value.size()) return value;
    return std::string(kept);
}

}  // namespace ombrix
