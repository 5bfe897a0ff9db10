/*
 * Turns the text of a relay's microdescriptor into family members, family ids and exit-policy
 * summaries, and answers from those summaries whether a port may be reached. Parsing only stores
 * the policy words; exitPolicyAllows reads their port ranges on each call and refuses the port
 * when they are malformed. normalizeFingerprint gives family members the one spelling in which
 * relay fingerprints are compared, so lookups between the two match.
 */
#include "route/microdescriptor.h"

#include <algorithm>
#include <vector>

#include "route/text_helpers.h"

namespace ombrix {

bool isLongLivedPort(int port) {
    return std::find(kLongLivedPorts.begin(), kLongLivedPorts.end(), port) != kLongLivedPorts.end();
}

MicroDescriptor parseMicroDescriptor(std::string_view text) {
    MicroDescriptor md;
    for (const std::string& line : splitTrimmed(text, '\n')) {
        const std::vector<std::string> words = splitWords(line);
        if (words.empty()) continue;
        const std::string& keyword = words[0];
        if (keyword == "family") {
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::string fingerprint = normalizeFingerprint(words[i]);
                if (!fingerprint.empty()) md.family.insert(std::move(fingerprint));
            }
        } else if (keyword == "family-ids") {
            // The words vector is not empty here, so begin() + 1 is valid even when no id follows
            // the keyword.
            md.familyIds.insert(words.begin() + 1, words.end());
        } else if ((keyword == "p" || keyword == "p6") && words.size() == 3 &&
                   (words[1] == "accept" || words[1] == "reject")) {
            (keyword == "p" ? md.policyKind : md.policy6Kind) = words[1];
            (keyword == "p" ? md.policyPorts : md.policy6Ports) = words[2];
        }
    }
    return md;
}

bool exitPolicyAllows(const MicroDescriptor& md, int port, bool ipv6) {
    const std::string& kind = ipv6 ? md.policy6Kind : md.policyKind;
    const std::string& ports = ipv6 ? md.policy6Ports : md.policyPorts;
    if (kind.empty() || ports.empty()) return false;

    bool matched = false;
    for (const std::string& piece : splitTrimmed(ports, ',')) {
        const std::vector<std::string> parts = splitTrimmed(piece, '-');
        // A single port such as 443 has one part, so front and back are the same and low = high =
        // 443; 1000-2000 has two.
        if (parts.empty() || parts.size() > 2) return false;
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (!parseDecimal(parts.front(), 65535, low) || !parseDecimal(parts.back(), 65535, high)) return false;
        if (low < 1 || low > high) return false;
        // The loop goes on after a match because a malformed later piece must still refuse the
        // whole summary.
        if (static_cast<std::uint64_t>(port) >= low && static_cast<std::uint64_t>(port) <= high) matched = true;
    }
    // Without a known port, only a relay that rejects the full range is refused.
    if (port == 0) return !(kind == "reject" && ports == "1-65535");
    return kind == "accept" ? matched : !matched;
}

std::string normalizeFingerprint(std::string text) {
    if (!text.empty() && text[0] == '$') text.erase(0, 1);
    const std::size_t suffix = text.find_first_of("~=");
    if (suffix != std::string::npos) text.resize(suffix);
    text = toUpperAscii(text);
    if (text.size() != 40) return {};
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
    }
    return text;
}

bool isCountryCode(std::string_view text) {
    return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

}  // namespace ombrix
