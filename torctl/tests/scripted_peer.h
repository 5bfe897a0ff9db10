#pragma once
// A loopback control-port peer that runs a script on its own thread: for what a real tor cannot
// be made to send (malformed lines, split CR LF, floods, silence, forged challenges), and a
// recording relay in front of a real tor to see exactly which lines the client sent.
#include <winsock2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ombrix::test {

class PeerLink {
public:
    PeerLink(SOCKET socket, const std::atomic<bool>& stopping, std::function<void(std::string)> record);
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    // The client's next line without CRLF; nullopt when it closed or nothing came in time.
    std::optional<std::string> readLine(int timeoutMs = 5000);
    bool send(std::string_view bytes);  // false when the client is gone
    // Sends each piece on its own with a pause after it, so the client reads them separately.
    bool sendPieces(const std::vector<std::string>& pieces, int pauseMs = 30);
    // Keeps reading (and recording lines) until the client closes; false on time-out.
    bool waitClosed(int timeoutMs = 5000);
    SOCKET socket() const { return sock; }

    // Raw bytes from the client, for the relay: lines are recorded as they complete.
    void noteClientBytes(const char* data, std::size_t size);

private:
    SOCKET sock;
    const std::atomic<bool>& stopping;
    std::function<void(std::string)> record;
    std::string pending;
};

class ScriptedPeer {
public:
    using Script = std::function<void(PeerLink&)>;

    explicit ScriptedPeer(Script script);  // listens on 127.0.0.1 at a free port
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return listenPort; }
    // Waits for the script to end and returns every line the client sent.
    std::vector<std::string> finish();
    bool accepted() const { return wasAccepted.load(); }

private:
    void run(Script script);

    SOCKET listener = INVALID_SOCKET;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> wasAccepted{false};
    std::mutex mutex;
    std::vector<std::string> lines;
    std::thread thread;
};

// A script that forwards the connection to a real control port until either side closes.
ScriptedPeer::Script relayTo(int port);

// A listener on 127.0.0.1 at the port, as another program would hold it; throws when the port
// cannot be taken.
class HeldPort {
public:
    explicit HeldPort(int port);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

private:
    int port;
    SOCKET socket;
};

// A port on 127.0.0.1 where nothing listens (just released by a throwaway listener).
int unusedLoopbackPort();

}  // namespace ombrix::test
