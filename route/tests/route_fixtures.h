#pragma once
// Synthetic network-status documents, GeoIP files and a scripted control port for route
// planner tests.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "torctl/command_fn.h"

namespace ombrix::test {

// 40 hex digits made from a small number, and the base64 identity that decodes to it.
std::string fingerprintFor(int n);
std::string identityFor(const std::string& fingerprint);
std::string toLower(std::string text);

struct FakeRelay {
    FakeRelay(std::string name, int id, std::string address, std::string flags, long long bandwidth = -1,
              std::string ipv6 = {})
        : name(std::move(name)), id(id), address(std::move(address)), flags(std::move(flags)), bandwidth(bandwidth),
          ipv6(std::move(ipv6)) {}

    std::string name;
    int id = 0;               // fingerprintFor(id)
    std::string address;      // IPv4
    std::string flags;        // words of the "s" line
    long long bandwidth = -1;  // no "w" line when negative
    std::string ipv6;         // "a" line value, e.g. "[2001:db8::1]:443"; none when empty
};

// One "r/a/s/w" entry per relay in the ns/all shape.
std::string networkStatus(const std::vector<FakeRelay>& relays);
// The document wrapped as Tor's reply to "GETINFO ns/all".
std::string nsAllReply(const std::string& document);
// A data-block reply for one GETINFO key.
std::string dataReply(const std::string& key, const std::string& value);

// The countries of synthetic tests by first octet: 1 DE, 2 NL, 3 US, 4 SE, 5 FR, 6 CH, 7 CA,
// 9 explicitly unknown ("??"); 8 has no range.
std::string syntheticGeoIpText();
std::filesystem::path writeSyntheticGeoIp(const std::string& fileName = "geoip");

// A control port played from a script: exact command lines mapped to reply texts. A reply whose
// code is not 2xx is thrown as the control client does; an unknown command gets Tor's 552.
class ScriptedTor {
public:
    std::map<std::string, std::string> replies;
    std::vector<std::string> sent;
    std::function<std::string(const std::string&)> onUnknown;  // optional

    CommandFn fn();
    int count(const std::string& line) const;
    int countPrefix(const std::string& prefix) const;
};

}  // namespace ombrix::test
