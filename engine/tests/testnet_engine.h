#pragma once
// A TorEngine driven as the worker thread drives it (perform, then tick every 80 ms and state
// copies), from a test install of its own whose tor.exe and curl.exe are the stand-ins, on the
// private Tor network of the fixture "testnet".
#include "common/json.h"
#include "engine/tor_engine.h"
#include "torctl/control_client.h"
#include "tests/support/testnet_env.h"
#include "tools/torbridge/tests/standin_install.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {

// A value of the running network's testnet.env ("EXIT_CHECK_URL", ...); empty when absent.
std::string testnetValue(const std::string& key);
// Two-letter countries of the network's relays.
std::vector<std::string> testnetCountries();

// The network's relays, from the RELAY lines of testnet.env.
std::vector<TestnetRelay> testnetRelays();

struct TestnetEngine {
    // Lays out the install (with the network's GeoIP files and the obfs4 transport placeholder of
    // its install) and a data folder with settings.json naming free SOCKS and control ports; the
    // engine is built by build().
    explicit TestnetEngine(const std::string& name);
    ~TestnetEngine();

    void build();
    // One pass of the worker loop: tick, then a state copy.
    Json tick();
    // Ticks every 80 ms until the state satisfies the predicate; the statuses seen on the way
    // (each change once) are appended to seen. Returns the last state; fails the test on time-out.
    Json tickUntil(const std::function<bool(const Json&)>& done, std::chrono::seconds limit,
                   std::vector<std::string>* seen = nullptr);
    Json waitStatus(const std::string& status, std::chrono::seconds limit, std::vector<std::string>* seen = nullptr);

    // curl through the SOCKS port to the exit-check service; its exit code and output.
    std::pair<unsigned long, std::string> curlExitCheck(int socksPort);
    // The same while the engine ticks (an exact path's planner attaches the streams on its
    // ticks): the exit's address, or the failure.
    std::string exitThroughSocks(int socksPort);

    StandInInstall install;
    std::filesystem::path data;
    int socksPort = 0;
    int controlPort = 0;
    std::unique_ptr<TorEngine> engine;
};

// A second controller on the engine's Tor, for what a test compares against.
struct SideController {
    explicit SideController(const TestnetEngine& tor);
    // GETINFO's value for the key.
    std::string get(const std::string& key);
    ControlClient client;
};

// A young network may still be voting flags in (a consensus every 10 s) and the engine's Tor may
// still be fetching microdescriptors: waits, ticking, until every node stands in its positions.
void waitForTheWholeNetwork(TestnetEngine& tor);

// Whether a Windows process with the id has not ended.
bool windowsProcessAlive(unsigned long pid);
// Ends a Windows process by id, as a crash would.
void killWindowsProcess(unsigned long pid);

}  // namespace ombrix::test
