#pragma once
// The byte helpers of SAFECOOKIE authentication (the exchange itself is
// ControlClient::authenticateSafeCookie).
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ombrix {

// The two HMAC keys of Tor's control protocol (used without a terminating NUL).
inline constexpr char kServerToControllerKey[] = "Tor safe cookie authentication server-to-controller hash";
inline constexpr char kControllerToServerKey[] = "Tor safe cookie authentication controller-to-server hash";

using Sha256Digest = std::array<unsigned char, 32>;

// HMAC-SHA256 through CNG. Throws "Windows SHA-256 provider unavailable" or "SAFECOOKIE HMAC failed".
Sha256Digest hmacSha256(const std::string& key, const std::vector<unsigned char>& message);

// Two upper-case hexadecimal digits per byte.
std::string hexUpper(const unsigned char* bytes, std::size_t count);

// 64 hexadecimal digits (either case) to 32 bytes. Throws "Invalid SAFECOOKIE challenge length"
// or "Invalid SAFECOOKIE challenge encoding".
std::vector<unsigned char> decodeChallenge(const std::string& text);

// Compares every byte, so the time taken does not tell where the first difference is.
bool sameDigest(const Sha256Digest& a, const std::vector<unsigned char>& b);

}  // namespace ombrix
