/*
 * Speaks the Tor control protocol over a blocking loopback socket and finds free ports for tests.
 * A TestControl connects in its constructor; authenticateSafeCookie has to come before commands
 * that need a login. It is itself made of three calls to command, which sends one line and gathers
 * lines from readLine until the reply is complete. Bytes received beyond a line wait in buffer_
 * for the next read, so replies have to be read in the order of their commands. Failures are
 * reported as std::runtime_error.
 */
#include "tools/torbridge/tests/test_control.h"

#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace ombrix::test {
namespace {

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

// The static object starts Winsock once per process, at the first call, and also when several
// threads arrive together.
void ensureWinsock() { static Winsock winsock; }

std::string hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xAF becomes "AF".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::vector<unsigned char> unhex(const std::string& text) {
    // Hash and nonce are 32 bytes each, thus 64 digits. The check also catches the empty text that
    // replyValue gives for a missing key.
    if (text.size() != 64) throw std::runtime_error("bad SAFECOOKIE challenge: " + text);
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<unsigned char> hmacSha256(const std::string& key, const std::vector<unsigned char>& message) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    // The HMAC flag is what lets BCryptHash take a key; the output is always 32 bytes for SHA-256.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        throw std::runtime_error("no HMAC-SHA256 provider");
    std::vector<unsigned char> out(32);
    NTSTATUS status = BCryptHash(alg, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())), static_cast<ULONG>(key.size()),
                                 const_cast<PUCHAR>(message.data()), static_cast<ULONG>(message.size()), out.data(), 32);
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

}  // namespace

TestControl::TestControl(unsigned short port) {
    ensureWinsock();
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        closesocket(socket_);
        throw std::runtime_error("nothing listens on control port " + std::to_string(port));
    }
    // A silent peer makes recv fail after 15 seconds, which readLine turns into an exception
    // instead of hanging the test.
    DWORD timeoutMs = 15000;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
}

TestControl::~TestControl() { closesocket(socket_); }

std::string TestControl::readLine() {
    for (;;) {
        // Looks in the buffer before receiving, because one recv can bring several lines or only
        // part of one. The returned line keeps its CRLF.
        auto end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end + 2);
            buffer_.erase(0, end + 2);
            return line;
        }
        char chunk[4096];
        int n = recv(socket_, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("control connection closed");
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::string TestControl::command(const std::string& line) {
    std::string out = line + "\r\n";
    if (send(socket_, out.data(), static_cast<int>(out.size()), 0) != static_cast<int>(out.size()))
        throw std::runtime_error("control send failed");
    std::string reply;
    for (;;) {
        std::string l = readLine();
        reply += l;
        // The fourth character tells how a reply goes on: "250-" is followed by more lines, "250+"
        // by a data block up to a line with a single dot, and "250 " is the last line. Lines of a
        // data block are not tested for this, so data that looks like a last line cannot end the
        // reply early.
        if (l.size() >= 4 && l[3] == '+') {
            while ((l = readLine()) != ".\r\n") reply += l;
            reply += l;
        } else if (l.size() >= 4 && l[3] == ' ') {
            return reply;
        }
    }
}

void TestControl::authenticateSafeCookie(const std::filesystem::path& cookieFile) {
    std::string info = command("PROTOCOLINFO 1");
    if (info.find("SAFECOOKIE") == std::string::npos) throw std::runtime_error("no SAFECOOKIE offered: " + info);
    std::ifstream in(cookieFile, std::ios::binary);
    std::vector<unsigned char> cookie((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Tor's cookie has exactly 32 bytes; a missing or half-written file gives fewer and ends here.
    if (cookie.size() != 32) throw std::runtime_error("cookie file is not ready");
    unsigned char nonce[32];
    BCryptGenRandom(nullptr, nonce, sizeof nonce, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    std::string challenge = command("AUTHCHALLENGE SAFECOOKIE " + hex(nonce, sizeof nonce));
    auto serverHash = unhex(replyValue(challenge, "SERVERHASH"));
    auto serverNonce = unhex(replyValue(challenge, "SERVERNONCE"));
    // Both proofs are computed over cookie, our nonce and Tor's nonce in this order; another order
    // gives a different hash and the login fails.
    std::vector<unsigned char> message(cookie);
    message.insert(message.end(), nonce, nonce + 32);
    message.insert(message.end(), serverNonce.begin(), serverNonce.end());
    // Tor's proof is checked before ours is sent, so a peer that does not know the cookie gets no
    // answer from us. The two fixed keys differ, so that one side's proof cannot serve as the
    // other's.
    if (hmacSha256("Tor safe cookie authentication server-to-controller hash", message) != serverHash)
        throw std::runtime_error("Tor's SAFECOOKIE proof did not match");
    auto clientHash = hmacSha256("Tor safe cookie authentication controller-to-server hash", message);
    std::string reply = command("AUTHENTICATE " + hex(clientHash.data(), clientHash.size()));
    if (reply.rfind("250", 0) != 0) throw std::runtime_error("AUTHENTICATE refused: " + reply);
}

std::string replyValue(const std::string& reply, const std::string& key) {
    for (size_t at = reply.find(key + "="); at != std::string::npos; at = reply.find(key + "=", at + 1)) {
        // The key must start a word: asking for HASH skips the match inside SERVERHASH=, and the
        // search goes on one character later.
        if (at != 0 && reply[at - 1] != ' ' && reply[at - 1] != '-' && reply[at - 1] != '\n') continue;
        size_t start = at + key.size() + 1;
        // The value ends at the first space or line end, so a quoted value with spaces is cut at
        // its first space.
        size_t end = reply.find_first_of(" \r\n", start);
        return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
}

unsigned short freeLoopbackPort() {
    ensureWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Port 0 lets the system choose a free port, and getsockname tells which one. The port is not
    // held after the return, so it should be used soon.
    bind(s, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    return ntohs(addr.sin_port);
}

}  // namespace ombrix::test
