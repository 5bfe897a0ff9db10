/*
 * Turns testnet.env into a map of plain values and a list of relays. The reader goes line by line,
 * skips lines without '=' and splits RELAY lines further into words; the lookups then search the
 * result and throw when a key or relay is absent.
 */
#include "tests/support/testnet_env.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/test_env.h"

namespace ombrix::test {
namespace {

// Strips carriage returns and spaces from the end so that they do not become part of the last
// value.
std::string trimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

int TestnetEnv::port(const std::string& key) const { return std::stoi(values.at(key)); }

// The reference points into relays and is valid only while that vector is unchanged.
const TestnetRelay& TestnetEnv::relay(const std::string& name) const {
    for (const TestnetRelay& r : relays) {
        if (r.name == name) return r;
    }
    throw std::runtime_error("no relay " + name + " in testnet.env");
}

TestnetEnv readTestnetEnv() {
    TestnetEnv net;
    net.dir = std::filesystem::u8path(readEnv("OMBRIX_TESTNET"));
    std::ifstream in(net.dir / "testnet.env");
    for (std::string line; std::getline(in, line);) {
        line = trimmedLine(line);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        if (key != "RELAY") {
            // Only the first '=' splits the line, so a URL value may contain more of them. A
            // repeated key keeps its last value.
            net.values[key] = line.substr(eq + 1);
            continue;
        }
        TestnetRelay relay;
        std::size_t pos = eq + 1;
        bool first = true;
        while (pos < line.size()) {
            // For "RELAY=exit1 role=exit" pos starts at 6 and end is 11, which gives "exit1"; the
            // next word starts at 12. After the last word find returns npos, which min turns into
            // the line's length.
            const std::size_t end = std::min(line.find(' ', pos), line.size());
            const std::string word = line.substr(pos, end - pos);
            pos = end + 1;
            // Two spaces in a row give an empty word, which must not be taken for the name.
            if (word.empty()) continue;
            if (first) {
                relay.name = word;
                first = false;
                continue;
            }
            const std::size_t at = word.find('=');
            // A word without '=' becomes a key with an empty value; keys not listed below are
            // ignored.
            const std::string k = word.substr(0, at);
            const std::string v = at == std::string::npos ? "" : word.substr(at + 1);
            if (k == "role") relay.role = v;
            if (k == "address") relay.address = v;
            if (k == "country") relay.country = v;
            if (k == "fingerprint") relay.fingerprint = v;
        }
        net.relays.push_back(relay);
    }
    return net;
}

}  // namespace ombrix::test
