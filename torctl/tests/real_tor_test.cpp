// ControlClient against Debian's tor on loopback (network off, cookie authentication).
#include "torctl/control_client.h"
#include "torctl/reply_text.h"
#include "torctl/tests/scripted_peer.h"
#include "common/files.h"
#include "tests/support/test_env.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using test::errorOf;

namespace fs = std::filesystem;

constexpr int kTimeoutMs = 15000;

fs::path realCookie() { return test::offlineTorDir() / "data" / "control_auth_cookie"; }

// The form hexUpper gives to 32 bytes. Lower-case digits are refused as well.
bool isUpperHex64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// For tests that are not about the login itself. A failure throws and so ends the calling test.
void login(ControlClient& client) {
    client.connect(test::offlineTorControlPort(), 750);
    client.authenticateSafeCookie(realCookie().wstring());
}

// The client connects through a relay that records its lines, so the test sees what was sent as
// well as how tor answered.
TEST(RealTorTest, SafeCookieLoginSucceeds) {
    ASSERT_EQ(readFileLimited(realCookie(), 4096).size(), 32u);
    test::ScriptedPeer relay(test::relayTo(test::offlineTorControlPort()));
    ControlClient client;
    client.connect(relay.port(), 750);
    client.authenticateSafeCookie(realCookie().wstring());
    ASSERT_TRUE(client.isConnected());

    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    EXPECT_EQ(getinfoValue(client.sendCommand("GETINFO version", kTimeoutMs), "version").rfind("0.4.", 0), 0u);
    const std::string pid = getinfoValue(client.sendCommand("GETINFO process/pid", kTimeoutMs), "process/pid");
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
    // A real data block: the running configuration.
    const std::string config = getinfoValue(client.sendCommand("GETINFO config-text", kTimeoutMs), "config-text");
    EXPECT_NE(config.find("DisableNetwork 1"), std::string::npos) << config;
    // The wire uses CR LF, while getinfoValue joins the lines of a block with LF alone.
    EXPECT_EQ(config.find('\r'), std::string::npos);
    client.close();

    std::vector<std::string> lines = relay.finish();
    // The three lines of the login come first, and the GETINFO commands follow them.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "PROTOCOLINFO 1");
    ASSERT_EQ(lines[1].rfind("AUTHCHALLENGE SAFECOOKIE ", 0), 0u);
    // "AUTHCHALLENGE SAFECOOKIE " has 25 characters; what follows is the client's 32-byte nonce in
    // hexadecimal. In the same way 13 characters precede the client's proof in the third line.
    EXPECT_TRUE(isUpperHex64(lines[1].substr(25))) << lines[1];
    ASSERT_EQ(lines[2].rfind("AUTHENTICATE ", 0), 0u);
    EXPECT_TRUE(isUpperHex64(lines[2].substr(13))) << lines[2];
}

// A bad cookie must end the login before AUTHENTICATE is sent. An unusable file stops it after
// PROTOCOLINFO, so one line is sent. A cookie of the right length but wrong content gets as far as
// the challenge, so two are sent, and then tor's proof, made with the real cookie, does not match.
TEST(RealTorTest, BadCookiesAreRefused) {
    const std::string cookie = readFileLimited(realCookie(), 4096);
    ASSERT_EQ(cookie.size(), 32u);
    std::string altered = cookie;
    // XOR with a non-zero value is certain to change the byte, so the copy differs in its last
    // byte only and keeps the valid length of 32.
    altered[31] = static_cast<char>(altered[31] ^ 0x5A);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        const char* error;
        std::size_t linesSent;  // what reached tor
    };
    const Case cases[] = {
        {"wrong cookie", [&](const fs::path& p) { writeFileAtomic(p, altered); }, "Tor server SAFECOOKIE proof did not match", 2},
        {"short cookie file", [&](const fs::path& p) { writeFileAtomic(p, cookie.substr(0, 31)); },
         "Tor authentication cookie is not ready", 1},
        {"long cookie file", [&](const fs::path& p) { writeFileAtomic(p, cookie + "x"); }, "Tor authentication cookie is not ready", 1},
        {"empty cookie file", [&](const fs::path& p) { writeFileAtomic(p, ""); }, "Tor authentication cookie is not ready", 1},
        {"missing cookie file", [](const fs::path&) {}, "Tor authentication cookie is not ready", 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate name for each case, so the missing-file case does not find a file written by
        // an earlier one.
        const fs::path path = test::testTmpDir() / ("cookie-" + std::to_string(index++));
        c.prepare(path);
        test::ScriptedPeer relay(test::relayTo(test::offlineTorControlPort()));
        ControlClient client;
        client.connect(relay.port(), 750);
        EXPECT_EQ(errorOf([&] { client.authenticateSafeCookie(path.wstring()); }), c.error);
        EXPECT_FALSE(client.isConnected());

        std::vector<std::string> lines = relay.finish();
        // Stops the test on a wrong count, before the lines are indexed.
        ASSERT_EQ(lines.size(), c.linesSent);
        EXPECT_EQ(lines[0], "PROTOCOLINFO 1");
        if (c.linesSent > 1) {
            EXPECT_EQ(lines[1].rfind("AUTHCHALLENGE SAFECOOKIE ", 0), 0u);
        }

        // Tor itself is unaffected: the real cookie still logs in.
        ControlClient fresh;
        login(fresh);
        EXPECT_TRUE(fresh.isConnected());
    }
}

// There is one login at the start and none between the errors. The last GETINFO can succeed only
// if the same authenticated connection survived both.
TEST(RealTorTest, ErrorReplyThrowsItsTextWithoutTheLineBreakAndKeepsTheConnection) {
    ControlClient client;
    login(client);
    EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO no-such-key", kTimeoutMs); }),
              "552 Unrecognized key \"no-such-key\"");
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(errorOf([&] { client.sendCommand("BOGUSCOMMAND x", kTimeoutMs); }), "510 Unrecognized command \"BOGUSCOMMAND\"");
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(getinfoValue(client.sendCommand("GETINFO version", kTimeoutMs), "version").empty());
}

TEST(RealTorTest, SubscribedEventsArriveThroughTakeEvents) {
    ControlClient client;
    login(client);
    EXPECT_EQ(client.sendCommand("SETEVENTS BW", kTimeoutMs), "250 OK\r\n");
    // Tor reports bandwidth once a second, even with the network off.
    std::vector<std::string> events;
    const DWORD start = GetTickCount();
    // Two events need about two seconds; the limit of ten keeps a silent tor from hanging the
    // test.
    while (events.size() < 2 && GetTickCount() - start < 10000) {
        Sleep(50);
        // poll() reads what has arrived without sending a command, and takeEvents() then empties
        // the queue.
        client.poll();
        for (auto& text : client.takeEvents()) events.push_back(std::move(text));
    }
    ASSERT_GE(events.size(), 2u);
    for (const auto& text : events) {
        EXPECT_EQ(text.rfind("650 BW ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
    // Commands still get their own replies while events keep coming.
    Sleep(1100);
    EXPECT_FALSE(getinfoValue(client.sendCommand("GETINFO version", kTimeoutMs), "version").empty());
    // SETEVENTS without names ends the subscription. Its reply must still be matched correctly if
    // one more event arrives first.
    EXPECT_EQ(client.sendCommand("SETEVENTS", kTimeoutMs), "250 OK\r\n");
}

}  // namespace
}  // namespace ombrix
