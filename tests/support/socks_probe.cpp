/*
 * Speaks the client side of SOCKS5 over blocking Winsock sockets. Both entry points greet the
 * proxy through openSocks and then send one command through request. A resolve closes its socket
 * before it returns, while a connection object holds its socket until it is destroyed. Winsock has
 * to be started before the first socket call and cleaned up after the last socket is closed.
 */
#include "tests/support/socks_probe.h"

#include <ws2tcpip.h>

namespace ombrix::test {
namespace {

class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

// Connected to 127.0.0.1:port with the SOCKS5 greeting done (no authentication), else
// INVALID_SOCKET.
SOCKET openSocks(int port, int timeoutMs) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    const DWORD timeout = static_cast<DWORD>(timeoutMs);
    // The limit holds for a single recv, so the greeting and the reply can take up to timeoutMs
    // each; it does not bound connect.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Version 5, one method offered, method 0. The second byte of the proxy's answer must choose
    // that same method.
    const char hello[] = {5, 1, 0};
    char choice[2];
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || send(s, hello, 3, 0) != 3 ||
        recv(s, choice, 2, MSG_WAITALL) != 2 || choice[1] != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Sends a request for `host`:`port` and reads the 10-byte reply with an IPv4 address.
bool request(SOCKET s, char command, const std::string& host, int port, unsigned char (&reply)[10]) {
    // Address type 3 sends the host as a name, so the proxy does the lookup. The length goes into
    // one byte, which limits the name to 255 bytes.
    std::string text = {5, command, 0, 3, static_cast<char>(host.size())};
    text += host;
    // The port goes out high byte first: 443 becomes 1 and 187.
    text += static_cast<char>((port >> 8) & 255);
    text += static_cast<char>(port & 255);
    return send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size()) &&
           recv(s, reinterpret_cast<char*>(reply), 10, MSG_WAITALL) == 10;
}

}  // namespace

std::string socksResolve(int socksPort, const std::string& host, int timeoutMs) {
    WinsockSession winsock;
    const SOCKET s = openSocks(socksPort, timeoutMs);
    std::string answer = "no answer";
    unsigned char reply[10];
    // The resolve command has no use for a port, so 0 is sent in its place.
    if (s != INVALID_SOCKET && request(s, static_cast<char>(0xF0), host, 0, reply)) {
        answer = reply[1] != 0 ? "SOCKS error " + std::to_string(reply[1])
                               : std::to_string(reply[4]) + "." + std::to_string(reply[5]) + "." +
                                     std::to_string(reply[6]) + "." + std::to_string(reply[7]);
    }
    if (s != INVALID_SOCKET) closesocket(s);
    return answer;
}

SocksConnection::SocksConnection(int socksPort, const std::string& host, int port, int timeoutMs) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = openSocks(socksPort, timeoutMs);
    unsigned char reply[10];
    // Without a complete reply reply_ keeps its -1. A refusal code from the proxy is stored too,
    // and the socket stays open until destruction.
    if (socket_ != INVALID_SOCKET && request(socket_, 1, host, port, reply)) reply_ = reply[1];
}

SocksConnection::~SocksConnection() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    WSACleanup();
}

}  // namespace ombrix::test
