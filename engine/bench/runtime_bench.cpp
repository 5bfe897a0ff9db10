// The engine's event pump on a scripted flood of CIRC, STREAM and BW events beside the control
// client reading the same flood alone, and state() copies of a typical and the worst snapshot
// beside a copy of their serialised bytes. Prints figures; fails only if a result is wrong.
#include "engine/engine_impl.h"
#include "engine/tests/engine_test_support.h"
#include "torctl/tests/scripted_peer.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ombrix;
using Clock = std::chrono::steady_clock;

const std::string kPath = "$FA39471DEE7D46B26D972904D5BD875B2D932869~relayFR,$60B2E887E505CC10CD24DBC2B6538A034887500B~auth2,"
                          "$0011223344556677889900112233445566778899~exitNL";

constexpr int kChunkEvents = 3000;  // well below the client's queue of 8,192 events
constexpr int kChunks = 50;

// CIRC (ids 1 to 200, growing and closing), STREAM and BW events in turn; each chunk ends with a
// WARN event that names it.
std::vector<std::string> floodChunks() {
    std::vector<std::string> chunks;
    for (int c = 0; c < kChunks; ++c) {
        std::string text;
        for (int j = 0; j < kChunkEvents; ++j) {
            const int i = c * kChunkEvents + j;
            const std::string n = std::to_string(i % 200 + 1);
            switch (i % 3) {
                case 0:
                    text += "650 CIRC " + n + (i % 12 == 0 ? " CLOSED " : " BUILT ") + kPath +
                            " BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL TIME_CREATED=2026-12-16T17:00:00.000000\r\n";
                    break;
                case 1:
                    text += "650 STREAM " + std::to_string(i) + " SUCCEEDED " + n + " 203.0.113.7:443\r\n";
                    break;
                default:
                    text += "650 BW " + std::to_string(i) + " " + std::to_string(i / 2) + "\r\n";
            }
        }
        chunks.push_back(text + "650 WARN chunk " + std::to_string(c) + "\r\n");
    }
    return chunks;
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Events a second through `consume`, which reads what has arrived and returns true once it has
// seen the marker of the chunk numbered by its argument. The peer sends a chunk only when the
// one before it is consumed, so the client's queue never drops an event.
template <typename Consume>
double pacedRate(const std::vector<std::string>& chunks, ControlClient& client, Consume consume) {
    std::atomic<int> consumed{0};
    test::ScriptedPeer peer([&](test::PeerLink& link) {
        for (int c = 0; c < kChunks; ++c) {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (consumed.load() < c && Clock::now() < deadline) std::this_thread::yield();
            link.send(chunks[static_cast<size_t>(c)]);
        }
        link.waitClosed(60000);
    });
    client.connect(peer.port(), 2000);
    const auto start = Clock::now();
    while (consumed.load() < kChunks && seconds(start) < 60)
        if (consume(consumed.load())) ++consumed;
    const double rate = consumed.load() * (kChunkEvents + 1.0) / seconds(start);
    client.close();
    peer.finish();
    return rate;
}

// Median milliseconds of one snapshot copy, and of copying its serialised bytes.
std::pair<double, double> copyCost(TorEngine::Impl& impl, size_t& bytes) {
    const std::string text = impl.state.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes = text.size();
    std::vector<double> copies, reference;
    for (int i = 0; i < 41; ++i) {
        auto t0 = Clock::now();
        Json copy = impl.snapshot();
        copies.push_back(seconds(t0) * 1000);
        if (copy.size() != impl.state.size()) std::abort();
        t0 = Clock::now();
        std::string same = text;
        reference.push_back(seconds(t0) * 1000);
        if (same.size() != text.size()) std::abort();
    }
    std::sort(copies.begin(), copies.end());
    std::sort(reference.begin(), reference.end());
    return {copies[copies.size() / 2], reference[reference.size() / 2]};
}

Json circuit(int id) {
    Json path = Json::array();
    for (int hop = 0; hop < 3; ++hop)
        path.push_back({{"name", "relay" + std::to_string(hop)},
                        {"fingerprint", std::string(40, static_cast<char>('A' + hop))},
                        {"country", "DE"}});
    return {{"id", std::to_string(id)}, {"status", "BUILT"}, {"purpose", "GENERAL"}, {"hops", 3}, {"path", path}};
}

void fill(TorEngine::Impl& impl, int logs, size_t logBytes, int circuits) {
    impl.state["logs"] = Json::array();
    // A multi-byte character cut at the 4 KiB limit, as Tor's long lines can be.
    std::string message(logBytes - 1, 'x');
    message += "\xc3\xa9";
    for (int i = 0; i < logs; ++i) impl.log(i % 5 ? "info" : "warn", message);
    impl.state["circuits"] = Json::array();
    for (int i = 0; i < circuits; ++i) impl.state["circuits"].push_back(circuit(i + 1));
}

}  // namespace

int main() {
    test::EngineFolders folders("runtime-bench");
    TorEngine::Impl impl(folders.app.native());

    const std::vector<std::string> chunks = floodChunks();
    std::vector<double> engine, client;
    for (int round = 0; round < 3; ++round) {
        engine.push_back(pacedRate(chunks, impl.control, [&](int chunk) {
                impl.control.poll();
                impl.pumpEvents();
                return impl.state["logs"].back()["message"] == "chunk " + std::to_string(chunk);
            }));
        ControlClient alone;
        client.push_back(pacedRate(chunks, alone, [&](int chunk) {
                alone.poll();
                const std::vector<std::string> events = alone.takeEvents();
                return !events.empty() && events.back() == "650 WARN chunk " + std::to_string(chunk) + "\r\n";
            }));
    }
    std::sort(engine.begin(), engine.end());
    std::sort(client.begin(), client.end());
    if (impl.state["transfer"]["downloadRate"] != kChunks * kChunkEvents - 1 || impl.state["circuits"].empty()) {
        std::printf("the pump lost events\n");
        return 1;
    }
    std::printf("event pump, %d CIRC/STREAM/BW events from a scripted peer in chunks of %d (target: at least 20,000 "
                "a second)\n",
                kChunks * kChunkEvents, kChunkEvents);
    std::printf("  engine pump (poll + pumpEvents)   median %9.0f events/s, best %9.0f\n", engine[1], engine[2]);
    std::printf("  reference: control client alone  median %9.0f events/s, best %9.0f\n", client[1], client[2]);

    size_t bytes = 0;
    fill(impl, 60, 120, 12);
    auto [typical, typicalReference] = copyCost(impl, bytes);
    std::printf("state() copy (targets: typical at most 2 ms, worst at most 30 ms)\n");
    std::printf("  typical (60 log lines, 12 circuits, %zu bytes)        %7.3f ms; reference: copying its text %7.3f ms\n",
                bytes, typical, typicalReference);
    fill(impl, 400, 4096, 256);
    auto [worst, worstReference] = copyCost(impl, bytes);
    std::printf("  worst (400 log lines of 4 KiB, 256 circuits, %zu bytes) %7.3f ms; reference: copying its text %7.3f ms\n",
                bytes, worst, worstReference);
    return 0;
}
