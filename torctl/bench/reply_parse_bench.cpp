// Parser throughput on a large GETINFO ns/all reply and on a long run of event lines, plus the
// whole client over a loopback socket. Prints figures; fails only if a result is wrong.
#include "torctl/control_client.h"
#include "torctl/reply_stream.h"
#include "torctl/reply_text.h"
#include "torctl/tests/recorded_corpus.h"
#include "torctl/tests/scripted_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The same size as the client's own receive chunk, so the parser is fed in pieces like those
// pump() hands it.
constexpr std::size_t kRecvSize = 65536;

struct Figures {
    double best = 0;
    double median = 0;
    int runs = 0;
};

// Runs `once` (which handles `bytes` bytes) at least 5 times and for at least a second.
template <typename F>
Figures measure(std::size_t bytes, F once) {
    std::vector<double> rates;
    const auto start = Clock::now();
    // Five runs are made however slow they are; after that the loop ends at one second or at 200
    // runs, whichever comes first.
    while (rates.size() < 5 || (Clock::now() - start < std::chrono::seconds(1) && rates.size() < 200)) {
        const auto t0 = Clock::now();
        once();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Decimal megabytes: 3,000,000 bytes in 0.01 s count as 300 MB/s. The floor of one
        // nanosecond avoids a division by zero when the clock has not advanced.
        rates.push_back(static_cast<double>(bytes) / 1e6 / std::max(seconds, 1e-9));
    }
    std::sort(rates.begin(), rates.end());
    // The rates are in ascending order, so the last is the best. With an even count the median is
    // the upper of the two middle ones: index 3 of 6 runs.
    return {rates.back(), rates[rates.size() / 2], static_cast<int>(rates.size())};
}

void print(const char* what, const Figures& f) {
    std::printf("  %-34s best %8.1f MB/s, median %8.1f MB/s (%d runs)\n", what, f.best, f.median, f.runs);
}

// 8,000 relays: the 6,088 real ones, then real ones again under new nicknames.
std::vector<std::string> eightThousandRelays() {
    std::vector<std::string> relays = ombrix::test::nsAllRelays();
    const std::size_t real = relays.size();
    // With 6,088 real relays, entry 6088 copies relay 0 and entry 7999 copies relay 1911. The
    // corpus must not be empty, because its size is the divisor.
    for (std::size_t i = real; i < 8000; ++i) {
        std::string copy = relays[i % real];
        // Searching from index 2 skips the space after the leading "r", so the suffix lands at the
        // end of the nickname: "r abc ..." becomes "r abcx6088 ...".
        copy.insert(copy.find(' ', 2), std::string("x").append(std::to_string(i)));
        relays.push_back(std::move(copy));
    }
    return relays;
}

// Event lines shaped like the ones the engine subscribes to, with changing numbers.
std::string eventLines(std::size_t count) {
    const std::string fp1 = "$FA39471DEE7D46B26D972904D5BD875B2D932869~relayFR";
    const std::string fp2 = "$60B2E887E505CC10CD24DBC2B6538A034887500B~auth2";
    const std::string fp3 = "$49EDBDB6E3B4FE2E1D0BE2A08DF90A11697AB264~relayDE";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The five kinds take turns, so each makes up a fifth of the lines when count is a
        // multiple of 5.
        switch (i % 5) {
        case 0:
            out += "650 BW " + n + " " + std::to_string(i * 3) + "\r\n";
            break;
        case 1:
            out += "650 CIRC " + n + " BUILT " + fp1 + "," + fp2 + "," + fp3 +
                   " BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL TIME_CREATED=2022-11-19T13:32:02.260948\r\n";
            break;
        case 2:
            out += "650 STREAM " + n + " SUCCEEDED " + std::to_string(i / 5) +
                   " example.org:443 CLIENT_PROTOCOL=SOCKS5 NYM_EPOCH=1 SESSION_GROUP=-4 "
                   "ISO_FIELDS=SOCKS_USERNAME,SOCKS_PASSWORD,CLIENTADDR,SESSION_GROUP,NYM_EPOCH\r\n";
            break;
        case 3:
            out += "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY=\"Done\"\r\n";
            break;
        default:
            out += "650 NOTICE Have tried resolving or connecting to address '127.0.0." + n +
                   "' at 3 different places. Giving up.\r\n";
            break;
        }
    }
    return out;
}

}  // namespace

int main() {
    using namespace ombrix;
    bool ok = true;

    const std::vector<std::string> relays = eightThousandRelays();
    const std::string nsAll = test::nsAllReply(relays, 0, relays.size());
    std::printf("GETINFO ns/all reply: %zu relays, %.2f MB\n", relays.size(), nsAll.size() / 1e6);
    auto parseNsAll = [&](ReplyStream& stream) {
        for (std::size_t at = 0; at < nsAll.size(); at += kRecvSize) {
            stream.feed(nsAll.data() + at, std::min(kRecvSize, nsAll.size() - at));
            stream.dispatch();
        }
        // The reply text keeps every line with its CRLF, so it must be exactly as long as the
        // input. Taking it also empties the queue for the next run; hasReply() has to be tested
        // first.
        if (!stream.hasReply() || stream.takeReply().text.size() != nsAll.size()) ok = false;
    };
    // Shared by all runs, so from the second run on the collector works in chunks it kept from the
    // reply before.
    ReplyStream connection;
    print("parser, 64 KiB reads:", measure(nsAll.size(), [&] { parseNsAll(connection); }));
    // A new stream each time has no kept chunks, so this figure includes allocating them.
    print("parser, first reply of a connection:", measure(nsAll.size(), [&] {
              ReplyStream fresh;
              parseNsAll(fresh);
          }));
    // Serves as the reference for the timed runs, which check only that the length stays the same.
    std::size_t valueSize = getinfoValue(nsAll, "ns/all").size();
    print("getinfoValue(\"ns/all\"):", measure(nsAll.size(), [&] {
              if (getinfoValue(nsAll, "ns/all").size() != valueSize) ok = false;
          }));

    const std::size_t eventCount = 100000;
    const std::string events = eventLines(eventCount);
    std::printf("event lines: %zu, %.2f MB\n", eventCount, events.size() / 1e6);
    print("parser, 64 KiB reads, taken each:", measure(events.size(), [&] {
              ReplyStream stream;
              std::size_t seen = 0;
              for (std::size_t at = 0; at < events.size(); at += kRecvSize) {
                  stream.feed(events.data() + at, std::min(kRecvSize, events.size() - at));
                  stream.dispatch();
                  // Events are taken after every piece so that none are dropped: the shortest line
                  // here has 12 bytes, so 64 KiB completes fewer than the 8,192 events the queue
                  // holds. Left to pile up, 100,000 events would overflow it and the count would
                  // fall short.
                  seen += stream.takeEvents().size();
              }
              if (seen != eventCount) ok = false;
          }));

    // The whole client: the peer answers every command with the ns/all reply.
    test::ScriptedPeer peer([&](test::PeerLink& link) {
        while (link.readLine(30000)) link.send(nsAll);
    });
    ControlClient client;
    client.connect(peer.port(), 2000);
    // Unlike the parser figures, this one includes the socket transfer and the UTF-8 check of the
    // reply. The lengths match only if that check has nothing to replace.
    print("ControlClient over loopback:", measure(nsAll.size(), [&] {
              if (client.sendCommand("GETINFO ns/all", 15000).size() != nsAll.size()) ok = false;
          }));
    // The peer's loop runs until readLine fails, so the client hangs up before the peer is asked
    // to finish.
    client.close();
    peer.finish();

    std::printf("target: at least 200 MB/s through the parser\n");
    if (!ok) std::printf("WRONG RESULT: a parse did not give the expected reply\n");
    return ok ? 0 : 1;
}
