/*
 * Runs a Linux program through a Python helper that connects back over loopback TCP. The listener
 * is opened first, then the helper is started with the port and a random token, and the connection
 * that presents the token becomes the link. One line of JSON goes out over it; frames come back
 * and are relayed until one carries the exit code. Every failure on the way is thrown as an
 * exception.
 */
#include "tools/torbridge/helper_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "common/win_handle.h"
#include "tools/torbridge/wine_paths.h"

namespace ombrix::torbridge {
namespace {

// The same interpreter under two names: Windows calls need the path through drive Z:, while the
// command line carries the Unix path.
constexpr const wchar_t* kPythonWindows = L"Z:\\usr\\bin\\python3";
constexpr const wchar_t* kPythonUnix = L"/usr/bin/python3";
// Covers the whole wait, including the time spent reading tokens from connections that turn out to
// be wrong.
constexpr auto kConnectBackLimit = std::chrono::seconds(20);
// 16 MiB, or 16,777,216 bytes. It is checked before the payload buffer grows, so a garbled length
// cannot ask for gigabytes.
constexpr std::uint32_t kMaxFrame = 16u << 20;

// Has to outlive the sockets. It is declared first in runThroughHelper and therefore destroyed
// last.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("Winsock is unavailable");
    }
    ~WinsockSession() { WSACleanup(); }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

// Sole owner of a socket. Moving leaves INVALID_SOCKET behind, so a handle is closed once, by its
// last owner.
class Socket {
public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = INVALID_SOCKET; }
    Socket& operator=(Socket&& other) noexcept {
        // Without this check a self-move would close the very socket it should keep.
        if (this != &other) {
            reset();
            s_ = other.s_;
            other.s_ = INVALID_SOCKET;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }
    void reset() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_;
};

std::string randomToken() {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("cannot make a random token");
    static const char digits[] = "0123456789abcdef";
    std::string token;
    // Two digits per byte, high half first: 0xAF becomes "af", and 16 bytes give 32 digits. With
    // no spaces or line ends, the token fits unquoted on a command line and on a line of its own.
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// A listener on an ephemeral loopback port that no child process inherits.
Socket loopbackListener(unsigned short& port) {
    Socket s(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (s.get() == INVALID_SOCKET) throw std::runtime_error("cannot create a loopback socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // The port in addr is still 0, which lets bind pick a free one; getsockname then writes the
    // chosen port back into addr.
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s.get(), 4) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port = ntohs(addr.sin_port);
    return s;
}

void startHelper(const std::wstring& script, unsigned short port, const std::string& token) {
    if (GetFileAttributesW(kPythonWindows) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("Debian's python3 is missing (/usr/bin/python3)");
    // The script path is quoted because it may contain spaces. The string is not const, as
    // CreateProcessW may write into the command line it is given.
    std::wstring command = std::wstring(L"\"") + kPythonUnix + L"\" \"" + fromUtf8(unixPathOf(script)) + L"\" " +
                           std::to_wstring(port) + L" " + fromUtf8(token);
    // No standard handles: Wine then gives the Linux program /dev/null and a session of its own.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(kPythonWindows, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start /usr/bin/python3 (Windows error " + std::to_string(GetLastError()) +
                                 ")");
    // Wine returns no handles for a Linux program; close whatever came back all the same.
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
}

// False when the deadline has passed, when nothing arrives before it, or when select fails.
bool waitReadable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // timeval wants seconds and microseconds apart: 1,500,000 left becomes 1 and 500,000.
    timeval tv{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
    return select(0, &set, nullptr, nullptr, &tv) == 1;
}

// The first connection that presents the token; others are dropped.
Socket acceptHelper(SOCKET listener, const std::string& token) {
    auto deadline = std::chrono::steady_clock::now() + kConnectBackLimit;
    while (waitReadable(listener, deadline)) {
        // Lives for one pass of the loop, so a connection that is not accepted is closed before
        // the next one is taken.
        Socket peer(accept(listener, nullptr, nullptr));
        if (peer.get() == INVALID_SOCKET) continue;
        std::string line;
        char c = 0;
        // Reads byte by byte so that nothing after the line end is swallowed. For a 32-digit token
        // it gives up once 33 characters have come without a line end, so a peer cannot make the
        // line grow without limit.
        while (line.size() <= token.size() && waitReadable(peer.get(), deadline) && recv(peer.get(), &c, 1, 0) == 1 &&
               c != '\n')
            line += c;
        // The test of c rejects a token cut off by a disconnect or the deadline before its line
        // end.
        if (c == '\n' && line == token) return peer;
    }
    throw std::runtime_error("the Linux helper did not connect back");
}

void sendAll(SOCKET s, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from what was accepted.
        int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
        if (n <= 0) throw std::runtime_error("lost the Linux helper");
        done += static_cast<size_t>(n);
    }
}

// False when the peer closes or fails before size bytes are there. A size of 0 succeeds at once,
// which lets empty frames through.
bool recvAll(SOCKET s, char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        int n = recv(s, out + done, static_cast<int>(size - done), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One of this process's standard handles; stops writing once the reader has gone.
class Output {
public:
    // The handle is borrowed from the process and not closed here.
    explicit Output(DWORD which) : handle_(GetStdHandle(which)) {}
    void write(const char* data, size_t size) {
        while (size > 0 && handle_ && handle_ != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            if (!WriteFile(handle_, data, static_cast<DWORD>(size), &n, nullptr) || n == 0) {
                // Later writes then do nothing, but the caller keeps reading frames. The exit code
                // still arrives although nobody reads the output any more.
                handle_ = nullptr;
                return;
            }
            data += n;
            size -= n;
        }
    }

private:
    HANDLE handle_;
};

std::uint32_t bigEndian(const unsigned char* p) {
    // Bytes 0, 0, 1, 2 give 258. The casts keep a first byte of 128 or more from being shifted
    // into the sign bit of an int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

int runThroughHelper(const std::wstring& helperScript, const Json& request) {
    WinsockSession winsock;
    unsigned short port = 0;
    // Must be listening before the helper starts, since the helper gets the port on its command
    // line.
    Socket listener = loopbackListener(port);
    std::string token = randomToken();
    startHelper(helperScript, port, token);
    Socket link = acceptHelper(listener.get(), token);
    // One link is enough; closing the listener refuses further connections.
    listener.reset();
    // dump without an indent gives a single line, so the line end marks the end of the request.
    sendAll(link.get(), request.dump() + "\n");

    Output out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
    std::vector<char> payload;
    for (;;) {
        // One byte for the kind and four for the payload length: 'O', 0, 0, 0, 5 announces 5 bytes
        // of standard output.
        unsigned char header[5];
        if (!recvAll(link.get(), reinterpret_cast<char*>(header), sizeof header))
            throw std::runtime_error("the Linux helper ended without an exit code");
        std::uint32_t size = bigEndian(header + 1);
        if (size > kMaxFrame) throw std::runtime_error("the Linux helper sent a malformed frame");
        payload.resize(size);
        if (!recvAll(link.get(), payload.data(), size))
            throw std::runtime_error("the Linux helper ended without an exit code");
        switch (header[0]) {
        case 'O': out.write(payload.data(), size); break;
        case 'E': err.write(payload.data(), size); break;
        case 'X':
            if (size != 4) throw std::runtime_error("the Linux helper sent a malformed frame");
            // The code is four bytes, high byte first. This frame ends the relay, so output has to
            // be sent before it.
            return static_cast<int>(bigEndian(reinterpret_cast<const unsigned char*>(payload.data())));
        default: throw std::runtime_error("the Linux helper sent a malformed frame");
        }
    }
}

}  // namespace ombrix::torbridge
