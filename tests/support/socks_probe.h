#pragma once
// Minimal SOCKS5 client for tests that send traffic through a Tor client on loopback.
#include <winsock2.h>

#include <string>

namespace ombrix::test {

// Tor's RESOLVE extension (command F0) for `host`: the dotted answer, "SOCKS error N", or "no
// answer". On the private network the exits' DNS responders answer with the exit's own address,
// so the answer names the exit that carried the request.
std::string socksResolve(int socksPort, const std::string& host, int timeoutMs = 30000);

// One SOCKS5 CONNECT through the proxy, kept open until destroyed.
class SocksConnection {
public:
    SocksConnection(int socksPort, const std::string& host, int port, int timeoutMs = 30000);
    ~SocksConnection();
    SocksConnection(const SocksConnection&) = delete;
    SocksConnection& operator=(const SocksConnection&) = delete;

    // Tor's SOCKS reply code (0: the exit connected), or -1 when the proxy refused the
    // connection or gave no reply.
    int reply() const { return reply_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int reply_ = -1;
};

}  // namespace ombrix::test
