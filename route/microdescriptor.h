#pragma once
// The parts of a relay's microdescriptor that relay selection reads (family and exit policy
// summary), and the token helpers of custom paths.
#include <array>
#include <set>
#include <string>
#include <string_view>

namespace ombrix {

struct MicroDescriptor {
    std::set<std::string> family;     // fingerprints only; members named by nickname are dropped
    std::set<std::string> familyIds;  // as written
    std::string policyKind;           // "accept", "reject" or empty
    std::string policyPorts;          // e.g. "80,443,1000-2000"
    std::string policy6Kind;
    std::string policy6Ports;
};

// Ports whose streams need Stable relays on every hop.
inline constexpr std::array<int, 11> kLongLivedPorts = {21, 22, 706, 1863, 5050, 5190,
                                                        5222, 5223, 6667, 6697, 8300};
bool isLongLivedPort(int port);

MicroDescriptor parseMicroDescriptor(std::string_view text);

// Does the policy summary let the relay exit to `port` (0: no port known)?
bool exitPolicyAllows(const MicroDescriptor& md, int port, bool ipv6);

// "$" + 40 hex digits, optionally "~name" or "=name", any case -> 40 upper-case digits; else "".
std::string normalizeFingerprint(std::string text);

// Exactly two characters A-Z.
bool isCountryCode(std::string_view text);

}  // namespace ombrix
