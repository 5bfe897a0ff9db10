/*
 * Moves bytes between a non-blocking loopback socket and the ReplyStream that sorts them into
 * replies and events. A connection must be made before a command is sent; sendCommand and poll
 * both read through pump, so events that arrive during a command wait in the same queue as the
 * others until takeEvents. The helpers below report trouble by throwing, and the public methods
 * catch it, close the socket and clear the stream together, so half a reply is not carried into
 * the next connection.
 */
#include "torctl/control_client.h"

#include "common/text.h"

#include <climits>
#include <stdexcept>
#include <string_view>

namespace ombrix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecvChunk = 65536;
// One pump reads at most this much, so a flood of events cannot hold the caller for long.
constexpr std::size_t kPumpLimit = 4194304;

// Splits the time because tv_usec must stay below a million: 2,500,000 becomes 2 s and 500,000 µs.
timeval toTimeval(long long micros) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(micros / 1000000);
    tv.tv_usec = static_cast<long>(micros % 1000000);
    return tv;
}

// Zero or negative once the deadline has passed; callers must test for that before building a
// select() timeout from it.
long long microsLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
}

}  // namespace

ControlClient::ControlClient() {
    WSADATA data{};
    // When this throws, the destructor does not run, so WSACleanup is not called without a
    // matching successful startup.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("Windows networking unavailable");
}

ControlClient::~ControlClient() {
    // The socket has to go before WSACleanup ends the use of Winsock.
    close();
    WSACleanup();
}

void ControlClient::connect(int port, int timeoutMs) {
    close();
    if (port < 1 || port > 65535) throw std::runtime_error("Invalid Tor control port");
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("Cannot create Tor control socket");
    // Stored in the member before anything else can fail, so that close() in the catch block
    // releases it.
    sock = s;
    try {
        // Set before connecting; a blocking connect would ignore timeoutMs.
        u_long nonBlocking = 1;
        if (ioctlsocket(sock, FIONBIO, &nonBlocking) != 0) throw std::runtime_error("Cannot create Tor control socket");
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) throw std::runtime_error("Tor control port is not ready");
            long long micros = microsLeft(deadline);
            if (micros <= 0) throw std::runtime_error("Tor control port is not ready");
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(sock, &writable);
            // Winsock reports a refused non-blocking connect in the exception set, not as
            // writable, so without this a refusal would look like a timeout.
            FD_SET(sock, &failed);
            timeval tv = toTimeval(micros);
            int ready = select(0, nullptr, &writable, &failed, &tv);
            if (ready == 0) throw std::runtime_error("Tor control port is not ready");
            if (ready == SOCKET_ERROR || FD_ISSET(sock, &failed))
                throw std::runtime_error("Tor control connection failed");
        }
        // Catches an error that the socket recorded while connecting, before the connection is
        // used.
        int error = 0;
        int length = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
            throw std::runtime_error("Tor control connection failed");
    } catch (...) {
        close();
        throw;
    }
}

std::string ControlClient::sendCommand(const std::string& command, int timeoutMs) {
    if (sock == INVALID_SOCKET) throw std::runtime_error("Tor control is not connected");
    // A CR, LF or NUL would let the text end this command and start another.
    if (command.empty() || command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw std::runtime_error("Invalid Tor control command");
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    Reply reply;
    try {
        // A reply left over from earlier reading, by poll() for instance, would be taken for the
        // answer to this command and shift every later answer by one.
        if (stream.hasReply()) throw std::runtime_error("Unexpected pending Tor reply");

        const std::string line = command + "\r\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            if (Clock::now() >= deadline) throw std::runtime_error("Tor control command timed out");
            std::size_t rest = line.size() - sent;
            // send() may accept only part of the line, so the loop goes on from the first unsent
            // byte. Its length parameter is an int, hence the cap.
            int n = ::send(sock, line.data() + sent, static_cast<int>(rest > INT_MAX ? INT_MAX : rest), 0);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
                waitSocket(sock, true, deadline);
            } else {
                throw std::runtime_error("Cannot send command to Tor");
            }
        }

        // Events that arrive meanwhile are queued, so the first reply to complete is ours.
        for (;;) {
            if (stream.hasReply()) break;
            if (Clock::now() >= deadline) throw std::runtime_error("Tor control command timed out");
            // Reads before waiting. If pump() stopped at its limit rather than on an empty socket,
            // the wait below returns at once, and the deadline is checked again between such
            // rounds.
            pump();
            if (stream.hasReply()) break;
            waitSocket(sock, false, deadline);
        }
        // The code is judged only after the try block, so an error reply such as 552 throws
        // without closing the connection.
        reply = stream.takeReply();
    } catch (...) {
        close();
        throw;
    }
    // Tor's words go on into the engine's state, so they must be UTF-8. An error is shown as it
    // is, so it loses its line break; it still starts with its code.
    if (reply.code < 200 || reply.code > 299) throw std::runtime_error(trim(validUtf8(std::move(reply.text))));
    return validUtf8(std::move(reply.text));
}

void ControlClient::waitSocket(SOCKET socket, bool forWrite, Clock::time_point deadline) {
    long long micros = microsLeft(deadline);
    if (micros <= 0) throw std::runtime_error("Tor control command timed out");
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval tv = toTimeval(micros);
    // A connection closed by the peer also counts as readable; the next recv() then returns 0 and
    // pump() reports it.
    int ready = forWrite ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
    if (ready == 0) throw std::runtime_error("Tor control command timed out");
    if (ready == SOCKET_ERROR) throw std::runtime_error("Tor control socket failed");
}

void ControlClient::pump() {
    char chunk[kRecvChunk];
    std::size_t received = 0;
    // Tested before each read, so one call can exceed the limit by less than one chunk.
    while (received < kPumpLimit) {
        int n = ::recv(sock, chunk, static_cast<int>(sizeof chunk), 0);
        if (n > 0) {
            // Throws on malformed or oversized input. The stream is then unusable until cleared,
            // which the callers do through close().
            stream.feed(chunk, static_cast<std::size_t>(n));
            stream.dispatch();
            received += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) throw std::runtime_error("Tor closed its control connection");
        if (WSAGetLastError() == WSAEWOULDBLOCK) return;
        throw std::runtime_error("Tor control connection was interrupted");
    }
}

void ControlClient::poll() {
    // Having no connection is not an error here, unlike in sendCommand.
    if (sock == INVALID_SOCKET) return;
    try {
        pump();
    } catch (...) {
        close();
        throw;
    }
}

std::vector<std::string> ControlClient::takeEvents() {
    std::vector<std::string> events = stream.takeEvents();
    for (std::string& event : events) event = validUtf8(std::move(event));
    return events;
}

void ControlClient::close() {
    if (sock != INVALID_SOCKET) closesocket(sock);
    sock = INVALID_SOCKET;
    // Done even without an open socket; it also discards events nobody has taken yet.
    stream.clear();
}

}  // namespace ombrix
