#pragma once
// Control-port traffic recorded from real tors (tests/data/recorded-replies.txt in this folder)
// and the real ns/all body of the repository's test data, as bytes the way tor sends them.
#include <cstddef>
#include <string>
#include <vector>

namespace ombrix::test {

struct RecordedSection {
    std::string name;
    std::string bytes;  // CRLF line ends
};

std::vector<RecordedSection> recordedSections();

// The relays of the real ns/all body, one entry per relay (its "r" line and what follows), CRLF.
std::vector<std::string> nsAllRelays();

// A GETINFO ns/all reply holding the given relays as its data block.
std::string nsAllReply(const std::vector<std::string>& relays, std::size_t first, std::size_t count);

}  // namespace ombrix::test
