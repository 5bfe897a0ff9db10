/*
 * Builds the texts a Tor control connection would return, so route code can run without a Tor
 * process. A relay's small number becomes a fingerprint, then the base64 identity on its "r" line,
 * and the finished document is framed as a control reply. ScriptedTor can hand out such replies
 * through the function made by fn(), which logs commands for the counters to read.
 */
#include "route/tests/route_fixtures.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tests/support/test_env.h"

namespace ombrix::test {

// The number sits in the first eight digits: 1 gives F0000001 and then 32 zeros, so different
// numbers give different fingerprints.
std::string fingerprintFor(int n) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%08X%032X", 0xF0000000u + static_cast<unsigned>(n), 0u);
    return buffer;
}

std::string identityFor(const std::string& fingerprint) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < fingerprint.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(fingerprint.substr(i, 2), nullptr, 16)));
    }
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char b : bytes) {
        bits = (bits << 8) | b;
        count += 8;
        // Bits already written stay in the variable, and the mask with 63 drops them. A first byte
        // of F0 gives 111100, which is 60 and the character 8, and leaves 00 for the next group.
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    return out;  // 27 characters for 20 bytes, no padding, as in network-status documents
}

std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string networkStatus(const std::vector<FakeRelay>& relays) {
    std::string text;
    for (const FakeRelay& r : relays) {
        text += "r " + r.name + " " + identityFor(fingerprintFor(r.id)) + " AAAAAAAAAAAAAAAAAAAAAAAAAAA 2038-01-01 00:00:00 " +
                r.address + " 9001 0\n";
        if (!r.ipv6.empty()) text += "a " + r.ipv6 + "\n";
        text += "s " + r.flags + "\n";
        if (r.bandwidth >= 0) text += "w Bandwidth=" + std::to_string(r.bandwidth) + "\n";
    }
    return text;
}

std::string dataReply(const std::string& key, const std::string& value) {
    std::string reply = "250+" + key + "=\r\n";
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t lf = value.find('\n', pos);
        // Without a final line feed the rest counts as the last line; with one, no empty line is
        // added.
        if (lf == std::string::npos) lf = value.size();
        std::string line = value.substr(pos, lf - pos);
        // A lone dot ends the block, so a line that starts with one gets a second.
        if (!line.empty() && line[0] == '.') line = "." + line;
        reply += line + "\r\n";
        pos = lf + 1;
    }
    return reply + ".\r\n250 OK\r\n";
}

std::string nsAllReply(const std::string& document) { return dataReply("ns/all", document); }

std::string syntheticGeoIpText() {
    const char* countries[] = {"DE", "NL", "US", "SE", "FR", "CH", "CA"};
    std::string text = "# synthetic table for tests\n";
    for (unsigned octet = 1; octet <= 7; ++octet) {
        text += std::to_string(octet << 24) + "," + std::to_string((octet << 24) + 0xFFFFFFu) + "," +
                countries[octet - 1] + "\n";
    }
    text += std::to_string(9u << 24) + "," + std::to_string((9u << 24) + 0xFFFFFFu) + ",??\n";
    return text;
}

std::filesystem::path writeSyntheticGeoIp(const std::string& fileName) {
    const std::filesystem::path path = testTmpDir() / fileName;
    // The temporary stream closes at the end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << syntheticGeoIpText();
    return path;
}

// The function keeps a pointer to this object, which must outlive it.
CommandFn ScriptedTor::fn() {
    return [this](const std::string& line) -> std::string {
        // Logged before the throw below, so refused commands are counted too.
        sent.push_back(line);
        std::string reply;
        const auto found = replies.find(line);
        if (found != replies.end()) {
            reply = found->second;
        } else if (onUnknown) {
            reply = onUnknown(line);
        } else {
            reply = "552 Unrecognized key \"" + line + "\"\r\n";
        }
        if (reply.size() < 3 || reply[0] != '2') throw std::runtime_error(reply);
        return reply;
    };
}

int ScriptedTor::count(const std::string& line) const {
    int n = 0;
    for (const std::string& s : sent) n += s == line;
    return n;
}

int ScriptedTor::countPrefix(const std::string& prefix) const {
    int n = 0;
    for (const std::string& s : sent) n += s.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace ombrix::test
