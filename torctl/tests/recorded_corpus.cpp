/*
 * Turns two text files of the test data into strings with CRLF line ends. The text is split at LF,
 * then lines are grouped under the line that opens each section or relay. Both loaders read their
 * file anew on each call, and nsAllReply wraps a run of relays as one reply.
 */
#include "torctl/tests/recorded_corpus.h"

#include "common/files.h"
#include "tests/support/test_env.h"

#include <cstdint>

namespace ombrix::test {

namespace {

// Far above the test data's few MB; only guards against reading a wrong file whole.
constexpr std::uintmax_t kMaxDataFile = 64u << 20;

std::vector<std::string> lfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        // A last line without LF still counts: "a\nb" gives "a" and "b", while "a\n" gives just
        // "a".
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

}  // namespace

std::vector<RecordedSection> recordedSections() {
    std::vector<RecordedSection> sections;
    for (const auto& line : lfLines(readFileLimited(testSourceDir() / "torctl" / "tests" / "data" / "recorded-replies.txt", kMaxDataFile))) {
        if (line.rfind("#### ", 0) == 0) {
            sections.push_back({line.substr(5), ""});
        } else if (!sections.empty()) {
            // Lines ahead of the first header belong to no section and are dropped.
            sections.back().bytes += line + "\r\n";
        }
    }
    return sections;
}

std::vector<std::string> nsAllRelays() {
    std::vector<std::string> relays;
    for (const auto& line : lfLines(readFileLimited(testSourceDir() / "tests" / "data" / "nsall-2022-11-19.txt", kMaxDataFile))) {
        // Text ahead of the first "r " line gets an entry of its own, because back() needs a
        // non-empty vector.
        if (line.rfind("r ", 0) == 0 || relays.empty()) relays.emplace_back();
        relays.back() += line + "\r\n";
    }
    return relays;
}

std::string nsAllReply(const std::vector<std::string>& relays, std::size_t first, std::size_t count) {
    std::string reply = "250+ns/all=\r\n";
    for (std::size_t i = first; i < first + count && i < relays.size(); ++i) reply += relays[i];
    return reply + ".\r\n250 OK\r\n";
}

}  // namespace ombrix::test
