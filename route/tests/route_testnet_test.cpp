// The route planner on the private Tor network, whose relays lie in known synthetic countries:
// the country lists of its consensus, a country route that moves the client's exits, and the
// reset to Tor's defaults.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "route/consensus_parser.h"
#include "route/route_model.h"
#include "route/text_helpers.h"
#include "tests/support/test_env.h"
#include "torctl/control_client.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

struct TestRelay {
    std::string name;
    std::string role;  // authority, exit or guard
    std::string address;
    std::string country;
    std::string fingerprint;
};

// testnet.env: KEY=VALUE lines, one "RELAY=name key=value..." line per relay.
struct TestNetwork {
    std::filesystem::path dir;
    std::map<std::string, std::string> values;
    std::vector<TestRelay> relays;

    TestNetwork() : dir(std::filesystem::u8path(test::readEnv("OMBRIX_TESTNET"))) {
        std::ifstream in(dir / "testnet.env");
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            if (key != "RELAY") {
                values[key] = trimmed(line.substr(eq + 1));
                continue;
            }
            const std::vector<std::string> words = splitWords(line.substr(eq + 1));
            TestRelay relay;
            relay.name = words.at(0);
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::size_t at = words[i].find('=');
                const std::string k = words[i].substr(0, at);
                const std::string v = words[i].substr(at + 1);
                if (k == "role") relay.role = v;
                if (k == "address") relay.address = v;
                if (k == "country") relay.country = v;
                if (k == "fingerprint") relay.fingerprint = v;
            }
            relays.push_back(relay);
        }
    }

    int port(const std::string& key) const { return std::stoi(values.at(key)); }
};

class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
};

// A SOCKS5 RESOLVE (Tor's command F0) through the client: the exit's DNS responder answers with
// the exit's own address, so the answer names the exit that carried the request.
std::string resolveThroughTor(int socksPort, const std::string& host) {
    WinsockSession winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return "no socket";
    const DWORD timeoutMs = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(socksPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer = "no answer";
    unsigned char reply[10];
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const char hello[] = {5, 1, 0};
        std::string request = {5, static_cast<char>(0xF0), 0, 3, static_cast<char>(host.size())};
        request += host;
        request += std::string(2, '\0');
        if (send(s, hello, 3, 0) == 3 && recv(s, reinterpret_cast<char*>(reply), 2, MSG_WAITALL) == 2 &&
            send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size()) &&
            recv(s, reinterpret_cast<char*>(reply), 10, MSG_WAITALL) == 10) {
            answer = reply[1] != 0 ? "SOCKS error " + std::to_string(reply[1])
                                   : std::to_string(reply[4]) + "." + std::to_string(reply[5]) + "." +
                                         std::to_string(reply[6]) + "." + std::to_string(reply[7]);
        }
    }
    closesocket(s);
    return answer;
}

struct Circuit {
    unsigned long id = 0;
    std::string status;
    std::vector<std::string> path;  // fingerprints
    std::string purpose;
};

std::vector<Circuit> circuitStatus(const CommandFn& tor) {
    std::vector<Circuit> circuits;
    for (const std::string& line : splitTrimmed(okReplyValue(tor("GETINFO circuit-status"), "circuit-status"), '\n')) {
        const std::vector<std::string> words = splitWords(line);
        if (words.size() < 3) continue;
        Circuit c;
        c.id = std::stoul(words[0]);
        c.status = words[1];
        for (const std::string& hop : splitTrimmed(words[2], ',')) c.path.push_back(hop.substr(1, 40));
        for (const std::string& w : words) {
            if (w.rfind("PURPOSE=", 0) == 0) c.purpose = w.substr(8);
        }
        circuits.push_back(c);
    }
    return circuits;
}

class TestnetRoute : public ::testing::Test {
protected:
    TestNetwork net;
    ControlClient client;
    CommandFn tor = [this](const std::string& line) { return client.sendCommand(line, 15000); };

    void SetUp() override {
        client.connect(net.port("CLIENT_CONTROL_PORT"), 3000);
        client.authenticateSafeCookie((net.dir / "client" / "control_auth_cookie").wstring());
    }
    void TearDown() override {
        if (client.isConnected()) tor("RESETCONF EntryNodes MiddleNodes ExitNodes StrictNodes");
    }
};

TEST_F(TestnetRoute, CountryListsNameTheNetworksCountries) {
    ASSERT_FALSE(net.relays.empty());
    std::set<std::string> entry, middle, exit;
    for (const TestRelay& r : net.relays) {
        middle.insert(r.country);
        if (r.role == "guard") entry.insert(r.country);
        if (r.role == "exit") exit.insert(r.country);
    }
    const auto array = [](const std::set<std::string>& s) { return Json(std::vector<std::string>(s.begin(), s.end())); };
    const Json expected = {{"entry", array(entry)}, {"middle", array(middle)}, {"exit", array(exit)}};

    RouteModel model((net.dir / "geoip").wstring());
    for (const TestRelay& r : net.relays) EXPECT_EQ(model.countryOf(r.address), r.country) << r.name;

    // A young network may still be voting flags in; a new consensus comes every 10 s.
    Json lists;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        lists = model.countryLists(tor, true);
        if (lists == expected) break;
        std::this_thread::sleep_for(2s);
    }
    EXPECT_EQ(lists, expected);
    std::printf("country lists of the private network: %s\n", lists.dump().c_str());
}

TEST_F(TestnetRoute, CountryRouteMovesTheExitAndResetRestoresDefaults) {
    RouteModel model((net.dir / "geoip").wstring());
    std::map<std::string, const TestRelay*> exitByCountry;
    for (const TestRelay& r : net.relays) {
        if (r.role == "exit") exitByCountry[r.country] = &r;
    }
    ASSERT_GE(exitByCountry.size(), 2u);

    for (const auto& [country, relay] : exitByCountry) {
        SCOPED_TRACE(country);
        unsigned long lastBefore = 0;
        for (const Circuit& c : circuitStatus(tor)) lastBefore = std::max(lastBefore, c.id);

        model.applyCountryRoute(tor, Json{{"exit", {toUpperAscii(country)}}});
        // The exit that resolves a name through the client is the route's.
        const std::string resolved = resolveThroughTor(net.port("CLIENT_SOCKS_PORT"), net.values.at("CHECK_HOST"));
        EXPECT_EQ(resolved, relay->address);

        // Every general circuit Tor built after the change ends at that exit.
        int newCircuits = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             newCircuits == 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
            for (const Circuit& c : circuitStatus(tor)) {
                if (c.id <= lastBefore || c.status != "BUILT" || c.purpose != "GENERAL") continue;
                ++newCircuits;
                EXPECT_EQ(c.path.back(), relay->fingerprint) << "circuit " << c.id;
            }
        }
        EXPECT_GT(newCircuits, 0);
        std::printf("exit %s: name resolved by %s; %d new general circuits, all ending at %s\n", country.c_str(),
                    resolved.c_str(), newCircuits, relay->name.c_str());
    }

    model.restoreDefaultRouting(tor);
    EXPECT_EQ(tor("GETCONF EntryNodes MiddleNodes ExitNodes StrictNodes __LeaveStreamsUnattached"),
              "250-EntryNodes=\r\n250-MiddleNodes=\r\n250-ExitNodes=\r\n250-StrictNodes=0\r\n"
              "250 __LeaveStreamsUnattached=0\r\n");
}

}  // namespace
}  // namespace ombrix
