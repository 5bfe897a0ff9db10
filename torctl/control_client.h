#pragma once
// The connection to Tor's control port on 127.0.0.1. Single-threaded by design: every read
// happens inside sendCommand or poll, through a non-blocking socket and select() waits bounded
// by the caller's deadline. The grammar lives in ReplyStream; this class only moves bytes.
#include "torctl/control_reply.h"
#include "torctl/reply_stream.h"

#include <winsock2.h>

#include <chrono>
#include <string>
#include <vector>

namespace ombrix {

class ControlClient {
public:
    using Reply = ControlReply;

    ControlClient();  // throws "Windows networking unavailable"
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Drops any previous connection (with its queued replies and events) first.
    void connect(int port, int timeoutMs);
    // Sends one command line and returns its whole reply. An error reply (code outside 2xx)
    // throws with the reply text, without its final line break, and keeps the connection; every
    // other failure closes it, except "Tor control is not connected" and "Invalid Tor control
    // command". Replies, errors and events are valid UTF-8: ill-formed bytes become U+FFFD.
    std::string sendCommand(const std::string& command, int timeoutMs);
    // Reads what has arrived without waiting; closes the connection when it breaks.
    void poll();
    std::vector<std::string> takeEvents();  // oldest first
    void close();
    bool isConnected() const { return sock != INVALID_SOCKET; }

    // Proves knowledge of the cookie file to Tor, after checking Tor's own proof. Any failure
    // closes the connection.
    void authenticateSafeCookie(const std::wstring& cookiePath);

private:
    void pump();
    static void waitSocket(SOCKET socket, bool forWrite, std::chrono::steady_clock::time_point deadline);

    SOCKET sock = INVALID_SOCKET;
    ReplyStream stream;
};

}  // namespace ombrix
