/*
 * Asks Tor for its circuit list and turns reply lines of three or more words into TorCircuit
 * records.
 */
#include "route/tests/tor_circuits.h"

#include "route/consensus_parser.h"
#include "route/text_helpers.h"

namespace ombrix::test {

std::vector<TorCircuit> circuitStatus(const CommandFn& tor) {
    std::vector<TorCircuit> circuits;
    for (const std::string& line : splitTrimmed(okReplyValue(tor("GETINFO circuit-status"), "circuit-status"), '\n')) {
        const std::vector<std::string> words = splitWords(line);
        if (words.size() < 3) continue;
        TorCircuit c;
        c.id = std::stoul(words[0]);
        c.status = words[1];
        // Tor writes a hop as $FINGERPRINT~name, so skipping one character and taking 40 leaves
        // just the hex fingerprint.
        for (const std::string& hop : splitTrimmed(words[2], ',')) c.path.push_back(hop.substr(1, 40));
        for (const std::string& w : words) {
            if (w.rfind("PURPOSE=", 0) == 0) c.purpose = w.substr(8);
        }
        circuits.push_back(c);
    }
    return circuits;
}

}  // namespace ombrix::test
