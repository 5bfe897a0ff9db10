// SAFECOOKIE against a scripted peer: challenges a real tor never sends.
#include "torctl/control_client.h"
#include "torctl/safe_cookie.h"
#include "torctl/tests/scripted_peer.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using test::PeerLink;
using test::ScriptedPeer;

// The trailing space belongs to the prefix, so cutting the prefix off leaves just the argument.
constexpr const char* kChallengePrefix = "AUTHCHALLENGE SAFECOOKIE ";
constexpr const char* kAuthenticatePrefix = "AUTHENTICATE ";

// The cast keeps the low eight bits: from 101 the last of 32 values is 101 + 217 = 318, stored as
// 62. Because the step 7 is odd, no value repeats within 256 bytes, so a shifted or swapped byte
// changes the hash.
std::vector<unsigned char> bytesFrom(int first, int count) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(first + i * 7));
    return bytes;
}

const std::vector<unsigned char> kCookie = bytesFrom(3, 32);
const std::vector<unsigned char> kServerNonce = bytesFrom(101, 32);

std::wstring writeCookie() {
    auto path = test::testTmpDir() / "peer-cookie";
    // Binary mode is needed: the second cookie byte is 3 + 7 = 10, a line feed, which text mode on
    // Windows would write as two bytes. The stream is a temporary, so the file is flushed and
    // closed before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kCookie.data()), 32);
    return path.wstring();
}

// Cookie, client nonce, server nonce, 32 bytes each; another order gives another hash. The fake
// tor and the test both build their message here, differing only in the key. decodeChallenge
// throws for text that is not 64 hex digits.
std::vector<unsigned char> safeCookieMessage(const std::string& clientNonceHex) {
    std::vector<unsigned char> message = kCookie;
    std::vector<unsigned char> clientNonce = decodeChallenge(clientNonceHex);
    message.insert(message.end(), clientNonce.begin(), clientNonce.end());
    message.insert(message.end(), kServerNonce.begin(), kServerNonce.end());
    return message;
}

bool isUpperHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// COOKIEFILE names a different path from the one writeCookie fills, so the exchange depends on the
// path passed to authenticateSafeCookie.
const std::string kProtocolInfo =
    "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"C:\\\\elsewhere\\\\cookie\"\r\n"
    "250-VERSION Tor=\"0.4.9.11\"\r\n250 OK\r\n";

// The defaults describe an exchange that succeeds, so a case sets only what departs from it, along
// with the error and the number of lines the client then gets to send.
struct AuthCase {
    const char* name = "";
    std::string protocolInfo = kProtocolInfo;
    // Builds the AUTHCHALLENGE reply from the correct server hash (upper-case hex).
    std::function<std::string(const std::string& hash, const std::string& nonce)> challenge =
        [](const std::string& hash, const std::string& nonce) {
            return "250 AUTHCHALLENGE SERVERHASH=" + hash + " SERVERNONCE=" + nonce + "\r\n";
        };
    std::string authenticateReply = "250 OK\r\n";
    std::string error;               // empty: authentication succeeds
    std::size_t linesSent = 3;       // PROTOCOLINFO, AUTHCHALLENGE, AUTHENTICATE
};

// The script holds a reference to the case and runs on the peer's thread, so the case must outlive
// the peer. In the test it does: the peer is destroyed at the end of each round, the vector of
// cases after the loop.
ScriptedPeer::Script fakeTor(const AuthCase& c) {
    return [&c](PeerLink& link) {
        // The content of this line is not checked here; the test compares it afterwards from the
        // recorded lines.
        if (!link.readLine()) return;
        link.send(c.protocolInfo);
        auto challenge = link.readLine();
        // Returning closes the connection. This is also the way out for cases in which the client
        // gives up after PROTOCOLINFO and hangs up.
        if (!challenge || challenge->rfind(kChallengePrefix, 0) != 0) return;
        std::string nonceHex = challenge->substr(std::string(kChallengePrefix).size());
        // For another length decodeChallenge would throw, and an exception that leaves the peer's
        // thread ends the whole process.
        if (nonceHex.size() != 64) return;
        // The client picks a new nonce each time, so the hash has to be computed during the
        // exchange. The case then gets the correct value and decides how to spoil it.
        Sha256Digest hash = hmacSha256(kServerToControllerKey, safeCookieMessage(nonceHex));
        link.send(c.challenge(hexUpper(hash.data(), hash.size()), hexUpper(kServerNonce.data(), kServerNonce.size())));
        if (!link.readLine()) return;
        link.send(c.authenticateReply);
        // Keeps the link open until the client closes, and records anything it still sends, so an
        // extra line would show in the count.
        link.waitClosed();
    };
}

std::string lastByteChanged(std::string hex) {
    // The result is still 64 valid hex digits, so it passes the length and digit checks and fails
    // only when the proofs are compared.
    hex.back() = hex.back() == '0' ? '1' : '0';
    return hex;
}

std::vector<AuthCase> authCases() {
    // Each entry starts out as the successful exchange. Cases 0 to 2 expect no error and all three
    // lines.
    std::vector<AuthCase> cases(14);
    cases[0].name = "COOKIE and SAFECOOKIE offered";
    cases[1].name = "only SAFECOOKIE offered";
    cases[1].protocolInfo = "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=SAFECOOKIE\r\n250 OK\r\n";
    cases[2].name = "lower-case challenge";
    cases[2].challenge = [](const std::string& hash, const std::string& nonce) {
        auto lower = [](std::string hex) {
            for (char& ch : hex)
                if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
            return hex;
        };
        return "250 AUTHCHALLENGE SERVERHASH=" + lower(hash) + " SERVERNONCE=" + lower(nonce) + "\r\n";
    };
    cases[3].name = "only COOKIE offered";
    cases[3].protocolInfo = "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE COOKIEFILE=\"x\"\r\n250 OK\r\n";
    cases[4].name = "only HASHEDPASSWORD offered";
    cases[4].protocolInfo = "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=HASHEDPASSWORD\r\n250 OK\r\n";
    cases[5].name = "no METHODS";
    cases[5].protocolInfo = "250-PROTOCOLINFO 1\r\n250-VERSION Tor=\"0.4.9.11\"\r\n250 OK\r\n";
    // The client stops after PROTOCOLINFO: without SAFECOOKIE on offer it must not fall back to
    // sending the plain cookie.
    for (int i : {3, 4, 5}) {
        cases[i].error = "Tor does not offer SAFECOOKIE authentication";
        cases[i].linesSent = 1;
    }
    cases[6].name = "server hash wrong in its last byte";
    cases[6].challenge = [](const std::string& hash, const std::string& nonce) {
        return "250 AUTHCHALLENGE SERVERHASH=" + lastByteChanged(hash) + " SERVERNONCE=" + nonce + "\r\n";
    };
    cases[6].error = "Tor server SAFECOOKIE proof did not match";
    cases[7].name = "server hash of 63 digits";
    cases[7].challenge = [](const std::string& hash, const std::string& nonce) {
        return "250 AUTHCHALLENGE SERVERHASH=" + hash.substr(1) + " SERVERNONCE=" + nonce + "\r\n";
    };
    cases[7].error = "Invalid SAFECOOKIE challenge length";
    cases[8].name = "server hash of 65 digits";
    cases[8].challenge = [](const std::string& hash, const std::string& nonce) {
        return "250 AUTHCHALLENGE SERVERHASH=" + hash + "0 SERVERNONCE=" + nonce + "\r\n";
    };
    cases[8].error = "Invalid SAFECOOKIE challenge length";
    cases[9].name = "G among the digits";
    cases[9].challenge = [](const std::string& hash, const std::string& nonce) {
        // G takes the place of the first digit, so the length stays 64 and only the encoding is
        // wrong.
        return "250 AUTHCHALLENGE SERVERHASH=G" + hash.substr(1) + " SERVERNONCE=" + nonce + "\r\n";
    };
    cases[9].error = "Invalid SAFECOOKIE challenge encoding";
    cases[10].name = "no server nonce";
    // A missing nonce ends in the length error, the same one decodeChallenge gives for empty text.
    cases[10].challenge = [](const std::string& hash, const std::string&) {
        return "250 AUTHCHALLENGE SERVERHASH=" + hash + "\r\n";
    };
    cases[10].error = "Invalid SAFECOOKIE challenge length";
    // Two lines means that no AUTHENTICATE went out: the client's proof must not be sent before
    // the server's has been accepted.
    for (int i : {6, 7, 8, 9, 10}) cases[i].linesSent = 2;
    cases[11].name = "AUTHENTICATE refused";
    // The refusal comes after the client's proof, so the default of three lines stays. The
    // expected error is the reply line without its CRLF.
    cases[11].authenticateReply = "515 Authentication failed: Safe cookie response did not match expected value.\r\n";
    cases[11].error = "515 Authentication failed: Safe cookie response did not match expected value.";
    cases[12].name = "PROTOCOLINFO refused";
    cases[12].protocolInfo = "514 Authentication required.\r\n";
    cases[12].error = "514 Authentication required.";
    cases[12].linesSent = 1;
    cases[13].name = "AUTHCHALLENGE refused";
    cases[13].challenge = [](const std::string&, const std::string&) {
        return std::string("513 Invalid base16 client nonce\r\n");
    };
    cases[13].error = "513 Invalid base16 client nonce";
    cases[13].linesSent = 2;
    return cases;
}

TEST(SafeCookiePeerTest, ExchangeAndItsFailures) {
    const std::wstring cookiePath = writeCookie();
    // Lives across all cases, so a nonce repeated in any later connection is caught.
    std::set<std::string> clientNonces;
    for (const AuthCase& c : authCases()) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(fakeTor(c));
        ControlClient client;
        client.connect(peer.port(), 2000);
        EXPECT_EQ(test::errorOf([&] { client.authenticateSafeCookie(cookiePath); }), c.error);
        // A failed exchange must leave the client disconnected; an open but unauthenticated
        // connection is not an allowed outcome.
        EXPECT_EQ(client.isConnected(), c.error.empty());
        // Must come before finish(), which joins the peer's thread: in the successful cases the
        // script sits in waitClosed until the client hangs up.
        client.close();

        std::vector<std::string> lines = peer.finish();
        ASSERT_EQ(lines.size(), c.linesSent);
        EXPECT_EQ(lines[0], "PROTOCOLINFO 1");
        if (lines.size() < 2) continue;
        ASSERT_EQ(lines[1].rfind(kChallengePrefix, 0), 0u);
        const std::string nonceHex = lines[1].substr(std::string(kChallengePrefix).size());
        EXPECT_TRUE(isUpperHex64(nonceHex)) << nonceHex;
        EXPECT_TRUE(clientNonces.insert(nonceHex).second) << "client nonce reused";
        if (lines.size() < 3) continue;
        ASSERT_EQ(lines[2].rfind(kAuthenticatePrefix, 0), 0u);
        const std::string proof = lines[2].substr(std::string(kAuthenticatePrefix).size());
        // Recomputed from the nonce the client really sent, with the controller's key. A proof
        // made with the server's key, or over another order of the parts, would differ.
        Sha256Digest expected = hmacSha256(kControllerToServerKey, safeCookieMessage(nonceHex));
        EXPECT_EQ(proof, hexUpper(expected.data(), expected.size()));
    }
}

}  // namespace
}  // namespace ombrix
