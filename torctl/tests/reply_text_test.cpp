// Reading values out of reply texts, quoting, and the SAFECOOKIE byte helpers.
#include "torctl/reply_text.h"
#include "torctl/safe_cookie.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using test::errorOf;

// A key counts at the start of the text or after a space or line feed, not after '=' or a tab. In
// "TAG=PROGRESS=5 PROGRESS=7" the first PROGRESS follows '=', so the result is 7. An absent key
// and an empty value both give the empty string, so a caller cannot tell them apart from the
// result.
TEST(ReplyTextTest, ReplyValue) {
    struct Case {
        const char* name;
        std::string text;
        std::string key;
        std::string value;
    };
    const std::string protocolInfo =
        "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/var/lib/tor/control_auth_cookie\"\r\n"
        "250-VERSION Tor=\"0.4.9.11\"\r\n250 OK\r\n";
    // A bare value ends at a space, CR or the end of the text. In a quoted value a backslash is
    // removed and the next character kept as it is, so \n becomes the letter n and not a line
    // feed. Without a closing quote the value runs on to the end, CRLF included.
    const Case cases[] = {
        {"bare value ends at a space", protocolInfo, "METHODS", "COOKIE,SAFECOOKIE"},
        {"quoted value", protocolInfo, "COOKIEFILE", "/var/lib/tor/control_auth_cookie"},
        {"key at the start of the text", "PROGRESS=50 TAG=x", "PROGRESS", "50"},
        {"key after '=' does not count", "TAG=PROGRESS=5 SUMMARY=x", "PROGRESS", ""},
        {"a later occurrence that counts", "TAG=PROGRESS=5 PROGRESS=7", "PROGRESS", "7"},
        {"first occurrence wins", "A=1 A=2", "A", "1"},
        {"after a line feed", "650-X=1\r\nPURPOSE=GENERAL\r\n", "PURPOSE", "GENERAL"},
        {"not after a tab", "650 X\tPURPOSE=GENERAL", "PURPOSE", ""},
        {"case matters", "methods=SAFECOOKIE", "METHODS", ""},
        {"value ends at CR", "250 SERVERHASH=AB\r\n", "SERVERHASH", "AB"},
        {"value runs to the end", "KEY=tail", "KEY", "tail"},
        {"empty at the end of the text", "KEY=", "KEY", ""},
        {"escaped quote inside", "S=\"say \\\"hi\\\" now\" T=1", "S", "say \"hi\" now"},
        {"backslash takes any character literally", "S=\"a\\\\b\\nc\"", "S", "a\\bnc"},
        {"unterminated quote runs to the end", "S=\"open value\r\n", "S", "open value\r\n"},
        {"trailing backslash stays", "S=\"abc\\", "S", "abc\\"},
        {"absent key", protocolInfo, "SERVERNONCE", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replyValue(c.text, c.key), c.value) << c.name;
}

// The key must follow the code and separator directly and be followed by '=', so "version" does
// not match "version-extra". Codes other than 250 match too; checking for an error reply is left
// to the caller.
TEST(ReplyTextTest, GetinfoValue) {
    struct Case {
        const char* name;
        std::string reply;
        std::string key;
        std::string value;
    };
    // Data block lines are joined with LF, without one at the end, and lose one leading dot where
    // they start with two: "..B" becomes ".B" and ".." becomes ".". Empty lines are dropped only
    // ahead of the first text. The search does not skip the blocks of other keys, so a line inside
    // one can supply the value.
    const Case cases[] = {
        {"single line", "250-version=0.4.9.11\r\n250 OK\r\n", "version", "0.4.9.11"},
        {"final line", "250 version=x\r\n", "version", "x"},
        {"data block", "250+config-text=\r\nA 1\r\n..B\r\n..\r\nC\r\n.\r\n250 OK\r\n", "config-text", "A 1\n.B\n.\nC"},
        {"empty lines at the start of a block are not kept", "250+k=\r\n\r\nx\r\n\r\ny\r\n.\r\n250 OK\r\n", "k", "x\n\ny"},
        {"text after '+key=' is ignored", "250+k=ignored\r\nv\r\n.\r\n250 OK\r\n", "k", "v"},
        {"second key after a block", "250+a=\r\nb=not this\r\n.\r\n250-b=2\r\n250 OK\r\n", "b", "2"},
        {"a matching line inside another block counts", "250+a=\r\n250-b=inner\r\n.\r\n250-b=2\r\n250 OK\r\n", "b", "inner"},
        {"any reply code", "552-process/pid=12\r\n", "process/pid", "12"},
        {"LF-only lines", "250-version=y\n250 OK\n", "version", "y"},
        {"prefix of another key does not match", "250-version-extra=1\r\n250 OK\r\n", "version", ""},
        {"case matters", "250-Version=1\r\n", "version", ""},
        {"absent key", "250 OK\r\n", "version", ""},
        {"block without its dot line", "250+k=\r\nv1\r\nv2", "k", "v1\nv2"},
        {"empty value", "250-circuit-status=\r\n250 OK\r\n", "circuit-status", ""},
        {"short lines are skipped", "25\r\n250-k=v\r\n", "k", "v"},
    };
    for (const auto& c : cases) EXPECT_EQ(getinfoValue(c.reply, c.key), c.value) << c.name;
}

TEST(ReplyTextTest, QuoteString) {
    EXPECT_EQ(quoteString(""), "\"\"");
    // Each backslash is doubled and each quote gets a backslash, which is the form replyValue
    // undoes.
    EXPECT_EQ(quoteString("C:\\Program Files\\Ombrix\\Tor\\tor.exe"), "\"C:\\\\Program Files\\\\Ombrix\\\\Tor\\\\tor.exe\"");
    EXPECT_EQ(quoteString("say \"hi\""), "\"say \\\"hi\\\"\"");
    // Bytes from 0x80 up and 0x7f pass unchanged; the limit lies at 0x20.
    EXPECT_EQ(quoteString("Zürich \x7f"), "\"Zürich \x7f\"");
    using namespace std::string_literals;
    // The s suffix keeps the NUL and what follows it; as a plain literal the fourth string would
    // be just "a" and would be accepted. CR and LF matter most here, since they would end the
    // command line early.
    for (const std::string& bad : {"a\tb"s, "a\rb"s, "a\nb"s, "a\0b"s, "\x1f"s, "\x01"s}) {
        EXPECT_EQ(errorOf([&] { quoteString(bad); }), "Control characters are not allowed") << testing::PrintToString(bad);
    }
}

TEST(SafeCookieTest, HexAndChallengeDecoding) {
    // 0x00 and 0x0f show that each byte gives two digits, with leading zeros kept.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hexUpper(bytes, 4), "000FA5FF");
    EXPECT_EQ(hexUpper(bytes, 0), "");

    std::vector<unsigned char> expected;
    // The values run from 7 to 31 * 8 + 7 = 255, so they fit a byte, and their hex form contains
    // letters, which the lower-case check needs.
    for (int i = 0; i < 32; ++i) expected.push_back(static_cast<unsigned char>(i * 8 + 7));
    const std::string upper = hexUpper(expected.data(), expected.size());
    std::string lower = upper;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(decodeChallenge(upper), expected);
    EXPECT_EQ(decodeChallenge(lower), expected);

    struct Case {
        std::string text;
        const char* error;
    };
    // The first three texts hold 63, 65 and 0 digits. The last three keep the length at 64 and
    // spoil one character, at the end, at the start and in the middle, so only the digit check can
    // refuse them. append(upper, 1) adds upper from its second character on, so the space replaces
    // the first digit.
    const Case bad[] = {
        {upper.substr(1), "Invalid SAFECOOKIE challenge length"},
        {upper + "0", "Invalid SAFECOOKIE challenge length"},
        {"", "Invalid SAFECOOKIE challenge length"},
        {upper.substr(0, 63) + "G", "Invalid SAFECOOKIE challenge encoding"},
        {std::string(" ").append(upper, 1), "Invalid SAFECOOKIE challenge encoding"},
        {upper.substr(0, 10) + "-" + upper.substr(11), "Invalid SAFECOOKIE challenge encoding"},
    };
    for (const auto& c : bad) EXPECT_EQ(errorOf([&] { decodeChallenge(c.text); }), c.error) << c.text;
}

TEST(SafeCookieTest, HmacSha256MatchesKnownValues) {
    // RFC 4231, test case 2.
    const std::string data = "what do ya want for nothing?";
    Sha256Digest rfc = hmacSha256("Jefe", std::vector<unsigned char>(data.begin(), data.end()));
    EXPECT_EQ(hexUpper(rfc.data(), rfc.size()), "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");

    // Cookie 00..1F, client nonce 20..3F, server nonce 40..5F, hashed by an independent implementation.
    std::vector<unsigned char> message;
    // 96 bytes, three runs of 32, in the order in which the exchange joins cookie and nonces.
    for (int i = 0; i < 96; ++i) message.push_back(static_cast<unsigned char>(i));
    // Both sides hash the same message and differ only in the key, so one side's proof cannot
    // stand in for the other's.
    Sha256Digest server = hmacSha256(kServerToControllerKey, message);
    Sha256Digest client = hmacSha256(kControllerToServerKey, message);
    EXPECT_EQ(hexUpper(server.data(), server.size()), "3C8780AB52365C0D080750447E5F64DABC00428C6C434579C2043E18C1F85389");
    EXPECT_EQ(hexUpper(client.data(), client.size()), "B47642DF2D5ABB84F69E6D02D41BED6B44AEE33E69562528A82166FC98BC0B1E");
}

TEST(SafeCookieTest, DigestComparisonSeesEveryByte) {
    Sha256Digest digest{};
    // Each byte has its own value, so a comparison that read the wrong position would notice.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> same(digest.begin(), digest.end());
    EXPECT_TRUE(sameDigest(digest, same));
    // First, inner and last position, each with just its lowest bit flipped, so a comparison that
    // stops early or leaves out the end fails here.
    for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        std::vector<unsigned char> other = same;
        other[i] ^= 0x01;
        EXPECT_FALSE(sameDigest(digest, other)) << i;
    }
    // The second argument is a vector of any length. One of 31 bytes must be unequal although all
    // its bytes match.
    EXPECT_FALSE(sameDigest(digest, std::vector<unsigned char>(same.begin(), same.end() - 1)));
}

}  // namespace
}  // namespace ombrix
