/*
 * Plays the far end of a control connection on loopback: a thread accepts one client, runs a
 * script on it and records the lines the client sends. Reads collect in a pending buffer shared by
 * readLine and noteClientBytes, which cut it at CRLF and pass each line on to the peer's list.
 * Waiting is done in short slices so that a stop request is noticed. finish() joins the thread and
 * returns the list; the destructor asks for a stop first. relayTo supplies a script that forwards
 * to another port, and the port helpers reuse the same listening code.
 */
#include "torctl/tests/scripted_peer.h"

#include <ws2tcpip.h>

#include <chrono>
#include <stdexcept>

namespace ombrix::test {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait in select, and so roughly how late a wait notices stopping or its
// deadline.
constexpr int kSliceMs = 20;

// Winsock counts startups, so each static session in the functions below can pair its own startup
// with its own cleanup at process exit.
struct WinsockSession {
    WinsockSession() {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    }
    ~WinsockSession() { WSACleanup(); }
};

// Waits up to sliceMs for the socket to become readable.
bool readable(SOCKET s, int sliceMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // The second field is in microseconds: 20 ms becomes 20000.
    timeval tv{0, sliceMs * 1000};
    // A closed connection also counts as readable; recv then returns 0, which is how callers learn
    // of it. An error in select looks the same as a timeout.
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

// Listens on 127.0.0.1 at port (0: any free one, which port then names).
SOCKET listenOnLoopback(int& port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("peer socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    int length = sizeof address;
    // bind picks the port when it was 0, and getsockname writes the chosen one back into address.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The raw handle has no owner yet, so it must be closed before the throw.
        closesocket(s);
        throw std::runtime_error("peer listen failed");
    }
    port = ntohs(address.sin_port);
    return s;
}

}  // namespace

PeerLink::PeerLink(SOCKET socket, const std::atomic<bool>& stopping, std::function<void(std::string)> record)
    : sock(socket), stopping(stopping), record(std::move(record)) {
    BOOL noDelay = TRUE;
    // Without this, small sends could be held back and merged, and pieces meant to arrive in
    // separate reads would come together.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
}

PeerLink::~PeerLink() {
    if (sock != INVALID_SOCKET) {
        // Ends the sending side first, so the client sees an orderly end after the last bytes.
        shutdown(sock, SD_SEND);
        closesocket(sock);
    }
}

// For bytes read outside readLine. Whole lines are recorded and an unfinished rest stays:
// "AB\r\nC" records "AB" and keeps "C" for the next call.
void PeerLink::noteClientBytes(const char* data, std::size_t size) {
    pending.append(data, size);
    std::size_t at;
    while ((at = pending.find("\r\n")) != std::string::npos) {
        record(pending.substr(0, at));
        pending.erase(0, at + 2);
    }
}

std::optional<std::string> PeerLink::readLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The buffer is searched before the deadline and the stop flag, so a line that has already
        // arrived is returned even when time is up. One recv may bring several lines; the others
        // wait here for later calls.
        std::size_t at = pending.find("\r\n");
        if (at != std::string::npos) {
            std::string line = pending.substr(0, at);
            pending.erase(0, at + 2);
            record(line);
            return line;
        }
        if (stopping || Clock::now() >= deadline) return std::nullopt;
        if (!readable(sock, kSliceMs)) continue;
        char chunk[4096];
        int n = recv(sock, chunk, sizeof chunk, 0);
        // On a close or an error, an unfinished line stays in pending and is not recorded.
        if (n <= 0) return std::nullopt;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

bool PeerLink::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping) return false;
        // The cap of 1 MiB keeps the length within int. send may take fewer bytes than offered, so
        // the loop advances by what it returned.
        int n = ::send(sock, bytes.data(), static_cast<int>(bytes.size() > 1 << 20 ? 1 << 20 : bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool PeerLink::sendPieces(const std::vector<std::string>& pieces, int pauseMs) {
    for (const auto& piece : pieces) {
        if (!send(piece)) return false;
        // The pause follows each piece, the last included, giving the client time to read it on
        // its own.
        Sleep(static_cast<DWORD>(pauseMs));
    }
    return true;
}

// True when the client closed or recv failed, false on a timeout or stop. Lines that arrive during
// the wait are recorded.
bool PeerLink::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stopping && Clock::now() < deadline) {
        if (!readable(sock, kSliceMs)) continue;
        char chunk[4096];
        int n = recv(sock, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
        noteClientBytes(chunk, static_cast<std::size_t>(n));
    }
    return false;
}

ScriptedPeer::ScriptedPeer(Script script) {
    static WinsockSession session;
    listenPort = 0;
    // Listening starts before the thread does, so the port is known and accepts connections once
    // the constructor returns, and a failure throws in the caller's thread.
    listener = listenOnLoopback(listenPort);
    thread = std::thread([this, script = std::move(script)] { run(script); });
}

ScriptedPeer::~ScriptedPeer() {
    // The order matters: the flag lets the thread leave its waits, the join ends its use of the
    // listener, and only then is the listener closed.
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listener != INVALID_SOCKET) closesocket(listener);
}

void ScriptedPeer::run(Script script) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!stopping && Clock::now() < deadline) {
        if (!readable(listener, kSliceMs)) continue;
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        wasAccepted = true;
        // The link lives in this scope, so the connection closes as soon as the script returns.
        // Just one client is served.
        PeerLink link(client, stopping, [this](std::string line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
        });
        script(link);
        return;
    }
}

std::vector<std::string> ScriptedPeer::finish() {
    // stopping is not set here, so the call waits for the script to end by itself. Further calls
    // skip the join and return the same lines.
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

ScriptedPeer::Script relayTo(int port) {
    return [port](PeerLink& link) {
        SOCKET tor = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        if (tor == INVALID_SOCKET || ::connect(tor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (tor != INVALID_SOCKET) closesocket(tor);
            return;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        char chunk[65536];
        while (Clock::now() < deadline) {
            // select overwrites the set with the sockets that are ready, so it is rebuilt on each
            // round.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(link.socket(), &set);
            FD_SET(tor, &set);
            timeval tv{0, kSliceMs * 1000};
            if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
            if (FD_ISSET(link.socket(), &set)) {
                int n = recv(link.socket(), chunk, sizeof chunk, 0);
                if (n <= 0) break;
                // The client's bytes are recorded on their way through, as in the scripted case.
                // Replies from the other side are passed on unrecorded.
                link.noteClientBytes(chunk, static_cast<std::size_t>(n));
                if (::send(tor, chunk, n, 0) != n) break;
            }
            if (FD_ISSET(tor, &set)) {
                int n = recv(tor, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                if (!link.send(std::string_view(chunk, static_cast<std::size_t>(n)))) break;
            }
        }
        closesocket(tor);
    };
}

HeldPort::HeldPort(int wanted) : port(wanted) {
    static WinsockSession session;
    // port is passed by reference, so a wanted 0 is replaced by the port really held.
    socket = listenOnLoopback(port);
}

HeldPort::~HeldPort() { closesocket(socket); }

int unusedLoopbackPort() {
    static WinsockSession session;
    int port = 0;
    SOCKET s = listenOnLoopback(port);
    // Nothing holds the port after this close; HeldPort is the form that keeps listening on it.
    closesocket(s);
    return port;
}

}  // namespace ombrix::test
