#pragma once
// The running private Tor network as testnet.sh describes it in <dir>/testnet.env: KEY=VALUE
// lines (ports, URLs, test host names) and one "RELAY=name key=value..." line per node.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ombrix::test {

struct TestnetRelay {
    std::string name;
    std::string role;  // authority, exit or guard
    std::string address;
    std::string country;
    std::string fingerprint;
};

struct TestnetEnv {
    std::filesystem::path dir;  // OMBRIX_TESTNET
    std::map<std::string, std::string> values;
    std::vector<TestnetRelay> relays;

    int port(const std::string& key) const;
    const TestnetRelay& relay(const std::string& name) const;  // throws when there is none
};

// Reads the network of the test's fixture (empty values when there is no testnet.env).
TestnetEnv readTestnetEnv();

}  // namespace ombrix::test
