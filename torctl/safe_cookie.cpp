/*
 * Builds and compares the HMAC-SHA256 digests of the cookie login through Windows CNG, and
 * converts between raw bytes and hexadecimal text. The functions share no state: each HMAC call
 * opens and closes its own algorithm provider, and every failure leaves as std::runtime_error.
 */
#include "torctl/safe_cookie.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace ombrix {

Sha256Digest hmacSha256(const std::string& key, const std::vector<unsigned char>& message) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        throw std::runtime_error("Windows SHA-256 provider unavailable");
    Sha256Digest digest{};
    // The status is kept and not tested here, so that the provider handle is closed before a
    // failure throws.
    NTSTATUS status = BCryptHash(algorithm, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                 static_cast<ULONG>(key.size()), const_cast<PUCHAR>(message.data()),
                                 static_cast<ULONG>(message.size()), digest.data(), static_cast<ULONG>(digest.size()));
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("SAFECOOKIE HMAC failed");
    return digest;
}

std::string hexUpper(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("Invalid SAFECOOKIE challenge encoding");
}

}  // namespace

std::vector<unsigned char> decodeChallenge(const std::string& text) {
    // Besides fixing the result at 32 bytes, this makes the length even, so text[i + 1] below
    // stays inside the string.
    if (text.size() != 64) throw std::runtime_error("Invalid SAFECOOKIE challenge length");
    std::vector<unsigned char> bytes;
    bytes.reserve(32);
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(hexDigit(text[i]) << 4 | hexDigit(text[i + 1])));
    return bytes;
}

bool sameDigest(const Sha256Digest& a, const std::vector<unsigned char>& b) {
    // Needed before the loop, which indexes b by the length of a.
    if (b.size() != a.size()) return false;
    unsigned char difference = 0;
    // One differing bit in any pair leaves difference non-zero, and no later pair can clear it.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace ombrix
