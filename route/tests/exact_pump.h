#pragma once
// The route planner on the private Tor network with the test as its event pump: a control
// connection of its own, every CIRC and STREAM event handed to RouteModel::handleEvent, and a
// record of the circuits the planner built and the streams Tor attached.
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "route/route_model.h"
#include "tests/support/testnet_env.h"
#include "torctl/control_client.h"

namespace ombrix::test {

class ExactPathPump {
public:
    using Clock = std::chrono::steady_clock;

    ExactPathPump();
    ~ExactPathPump();  // restores Tor's defaults

    TestnetEnv net = readTestnetEnv();
    ControlClient client;
    RouteModel model{(net.dir / "geoip").wstring()};
    // Every command goes through here; "EXTENDCIRCUIT" replies are recorded.
    CommandFn tor;

    std::vector<std::string> plannerCircuits;             // ids in the order the planner asked for them
    std::map<std::string, std::string> userStreamTargets;  // SOCKS CONNECT and RESOLVE streams, not .onion
    std::map<std::string, Clock::time_point> builtAt;      // circuit -> its BUILT event
    std::map<std::string, std::vector<std::string>> builtPaths;  // circuit -> fingerprints of its BUILT event
    std::map<std::string, Clock::time_point> attachedAt;   // stream -> its attach command's reply
    std::map<std::string, std::string> attachedTo;         // stream -> circuit the planner attached it to
    std::vector<std::string> modeErrors;                   // what handleEvent threw
    // Decides what reaches the planner; false drops the event (the test plays a broken network).
    std::function<bool(const std::string& event)> filter;

    // Hands events to the planner until `done` holds or `limit` has passed; true when done.
    bool pumpUntil(const std::function<bool()>& done, Clock::duration limit);
    void pumpFor(Clock::duration span) { pumpUntil([] { return false; }, span); }
};

}  // namespace ombrix::test
