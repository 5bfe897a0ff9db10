#pragma once
// Tor's own list of circuits ("GETINFO circuit-status"), for tests that check where traffic went.
#include <string>
#include <vector>

#include "torctl/command_fn.h"

namespace ombrix::test {

struct TorCircuit {
    unsigned long id = 0;
    std::string status;
    std::vector<std::string> path;  // fingerprints, entry first
    std::string purpose;
};

std::vector<TorCircuit> circuitStatus(const CommandFn& tor);

}  // namespace ombrix::test
