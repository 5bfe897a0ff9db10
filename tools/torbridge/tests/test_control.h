#pragma once
// Just enough of a Tor control connection for the stand-in's tests: SAFECOOKIE login and
// single commands with their whole reply.
#include <winsock2.h>

#include <filesystem>
#include <string>

namespace ombrix::test {

class TestControl {
public:
    explicit TestControl(unsigned short port);  // throws when nothing listens
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    // The whole reply, lines ended by CRLF as Tor sends them.
    std::string command(const std::string& line);
    // Throws unless Tor proves it knows the cookie and accepts our proof.
    void authenticateSafeCookie(const std::filesystem::path& cookieFile);

private:
    std::string readLine();
    SOCKET socket_ = INVALID_SOCKET;
    std::string buffer_;
};

// "250-key=value" or "250 key=value" of a reply; empty when absent.
std::string replyValue(const std::string& reply, const std::string& key);

// A loopback port nobody listens on right now.
unsigned short freeLoopbackPort();

}  // namespace ombrix::test
