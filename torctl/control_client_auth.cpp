#include "torctl/control_client.h"
#include "torctl/reply_text.h"
#include "torctl/safe_cookie.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace ombrix {

namespace {

constexpr int kAuthTimeoutMs = 3000;
constexpr std::size_t kCookieSize = 32;

// The cookie file's bytes, or fewer/more than 32 when it is missing, unreadable or the wrong
// size. Reading one byte past 32 is enough to tell, and keeps a huge file from being loaded.
std::vector<unsigned char> readCookie(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    unsigned char chunk[kCookieSize + 1];
    for (;;) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(sizeof chunk - bytes.size());
        if (want == 0 || !ReadFile(file, chunk, want, &got, nullptr) || got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return bytes;
}

}  // namespace

void ControlClient::authenticateSafeCookie(const std::wstring& cookiePath) {
    try {
        const std::string info = sendCommand("PROTOCOLINFO 1", kAuthTimeoutMs);
        if (replyValue(info, "METHODS").find("SAFECOOKIE") == std::string::npos)
            throw std::runtime_error("Tor does not offer SAFECOOKIE authentication");

        // The path comes from our own torrc, never from the COOKIEFILE that the port names.
        std::vector<unsigned char> message = readCookie(cookiePath);
        if (message.size() != kCookieSize) throw std::runtime_error("Tor authentication cookie is not ready");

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
