#pragma once
// One relay of the consensus as the route planner sees it, and the readers of its identity and
// IPv6 address.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// The words of a relay's "s" lines, an ordered set of texts. The flags Tor publishes are bits;
// any other word is kept as text. A consensus has thousands of relays, and a node or string per
// flag would cost an allocation and fresh memory pages each, which Wine makes slow. Other words
// are rare in a real consensus, but a damaged cache file may hold any number of them, so they
// go into a tree (an empty one allocates nothing).
class FlagSet {
public:
    FlagSet() = default;
    FlagSet(std::initializer_list<std::string_view> words) {
        for (std::string_view word : words) insert(word);
    }

    // A word is a run of non-blank characters; anything else is not a flag and is ignored.
    void insert(std::string_view word);
    bool contains(std::string_view word) const;
    bool empty() const { return known_ == 0 && others_.empty(); }
    // Every word in ascending byte order.
    std::vector<std::string> words() const;
    bool operator==(const FlagSet& other) const = default;

private:
    std::uint32_t known_ = 0;                      // bit i: the i-th word of the table of published flags
    std::set<std::string, std::less<>> others_;  // any other words
};

struct Relay {
    std::string fingerprint;  // 40 upper-case hex digits
    std::string name;
    std::string address;  // IPv4 as written in the "r" line
    std::string country;  // two upper-case letters, or "??"
    FlagSet flags;
    double bandwidth = 0;
    int ipv4Prefix16 = 0;  // a*256 + b of a.b.c.d
    std::set<std::uint32_t> ipv6Prefixes32;

    bool hasFlag(std::string_view flag) const { return flags.contains(flag); }

    // May the relay stand at hop `index` of a path of `count` hops (0 is the entry, count-1 the
    // exit)?
    bool eligibleAt(int index, int count) const;
};

// Base64 identity of a network-status "r" line to 40 hex digits; empty unless it decodes to
// exactly 20 bytes.
std::string identityToFingerprint(std::string_view base64);

// The first 32 bits of an IPv6 address (bracketed, optionally followed by a port).
bool ipv6Prefix32(std::string_view text, std::uint32_t& value);

// Colon-separated groups of 1-4 hex digits; the empty text is no groups.
bool parseHexGroups(std::string_view text, std::vector<std::uint32_t>& groups);

}  // namespace ombrix
