#include "torctl/control_client.h"
#include "torctl/reply_text.h"
#include "torctl/safe_cookie.h"
#include "common/win_handle.h"

#include <windows.h>
#include <bcrypt.h>

#include <iterator>
#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

constexpr int kAuthTimeoutMs = 3000;
constexpr std::size_t kCookieSize = 32;
constexpr std::size_t kMessageSize = 96;  // cookie, client nonce, server nonce

// Zeroes an array or vector of bytes on every way out of a scope, so the cookie does not stay
// behind on the stack or in freed heap memory once the exchange is over.
template <typename Bytes>
class WipeOnExit {
public:
    explicit WipeOnExit(Bytes& bytes) : bytes(bytes) {}
    ~WipeOnExit() { SecureZeroMemory(std::data(bytes), std::size(bytes)); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Bytes& bytes;
};

// Reads the cookie file into `bytes` and returns how many bytes it holds, up to one more than
// a cookie: that is enough to tell a wrong size, and keeps a huge file from being loaded. A
// file that cannot be opened reads as 0 bytes.
std::size_t readCookie(const std::wstring& path, unsigned char (&bytes)[kCookieSize + 1]) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    std::size_t size = 0;
    while (size < sizeof bytes) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes + size, static_cast<DWORD>(sizeof bytes - size), &got, nullptr) || got == 0) break;
        size += got;
    }
    return size;
}

}  // namespace

void ControlClient::authenticateSafeCookie(const std::wstring& cookiePath) {
    try {
        const std::string info = sendCommand("PROTOCOLINFO 1", kAuthTimeoutMs);
        if (replyValue(info, "METHODS").find("SAFECOOKIE") == std::string::npos)
            throw std::runtime_error("Tor does not offer SAFECOOKIE authentication");

        // The path comes from our own torrc, never from the COOKIEFILE that the port names.
        unsigned char cookie[kCookieSize + 1];
        WipeOnExit wipeCookie(cookie);
        if (readCookie(cookiePath, cookie) != kCookieSize) throw std::runtime_error("Tor authentication cookie is not ready");
        // Room for the whole message from the start: a reallocation would leave a copy behind.
        std::vector<unsigned char> message;
        message.reserve(kMessageSize);
        message.assign(cookie, cookie + kCookieSize);
        WipeOnExit wipeMessage(message);

        unsigned char clientNonce[32];
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, clientNonce, sizeof clientNonce, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            throw std::runtime_error("Cannot create authentication nonce");

        const std::string challenge =
            sendCommand("AUTHCHALLENGE SAFECOOKIE " + hexUpper(clientNonce, sizeof clientNonce), kAuthTimeoutMs);
        const std::vector<unsigned char> serverHash = decodeChallenge(replyValue(challenge, "SERVERHASH"));
        const std::vector<unsigned char> serverNonce = decodeChallenge(replyValue(challenge, "SERVERNONCE"));

        message.insert(message.end(), clientNonce, clientNonce + sizeof clientNonce);
        message.insert(message.end(), serverNonce.begin(), serverNonce.end());

        // A port that cannot prove it knows the cookie gets no proof from us.
        if (!sameDigest(hmacSha256(kServerToControllerKey, message), serverHash))
            throw std::runtime_error("Tor server SAFECOOKIE proof did not match");

        const Sha256Digest clientHash = hmacSha256(kControllerToServerKey, message);
        sendCommand("AUTHENTICATE " + hexUpper(clientHash.data(), clientHash.size()), kAuthTimeoutMs);
    } catch (...) {
        close();
        throw;
    }
}

}  // namespace ombrix
