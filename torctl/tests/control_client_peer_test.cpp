// ControlClient against a scripted loopback peer: what a real tor cannot be made to send.
#include "torctl/control_client.h"
#include "torctl/tests/scripted_peer.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using test::errorOf;

using test::PeerLink;
using test::ScriptedPeer;

// One complete event line. The number makes events distinguishable, so tests can check order and
// loss: bwEvent(3) is "650 BW 3 0" with CR LF.
std::string bwEvent(int n) { return "650 BW " + std::to_string(n) + " 0\r\n"; }

// Serves both as what the peer sends and as what sendCommand must return, since a successful reply
// comes back whole, with its status codes and line breaks.
constexpr const char* kVersionReply = "250-version=0.4.9.11\r\n250 OK\r\n";

// One scripted answer to the first command and what the client must make of it.
struct ShapeCase {
    const char* name;
    std::vector<std::string> pieces;  // each sent on its own, with a pause after it
    std::string result;               // the returned text, or the error text when `error`
    bool error;
    std::vector<std::string> events;
};

// After each scripted answer a second, ordinary command follows. It shows that the stream is still
// in step: bytes left over from the first answer would spoil the second reply or add an event.
TEST(ControlClientPeerTest, RepliesAndEventsThroughTheSocket) {
    // 29 pieces of one byte each, so every possible cut falls between two sends, including those
    // inside a status code and between CR and LF.
    std::vector<std::string> bytewise;
    for (char c : std::string("650 BW 0 0\r\n250-a=1\r\n250 OK\r\n")) bytewise.emplace_back(1, c);
    const ShapeCase cases[] = {
        {"event between command and reply", {"650 BW 1 2\r\n", "250 OK\r\n"}, "250 OK\r\n", false, {"650 BW 1 2\r\n"}},
        {"multi-line event", {"650-CONF_CHANGED\r\n650-NumEntryGuards=2\r\n", "650 OK\r\n250 OK\r\n"}, "250 OK\r\n", false,
         {"650-CONF_CHANGED\r\n650-NumEntryGuards=2\r\n650 OK\r\n"}},
        {"data block with dot lines", {"250+config-text=\r\nA 1\r\n..B\r\n", ".\r\n250 OK\r\n"},
         "250+config-text=\r\nA 1\r\n..B\r\n.\r\n250 OK\r\n", false, {}},
        {"CR and LF in separate reads", {"250-version=0.4.9.11\r", "\n250 O", "K\r", "\n"}, kVersionReply, false, {}},
        {"one byte per read", bytewise, "250-a=1\r\n250 OK\r\n", false, {"650 BW 0 0\r\n"}},
        // Errors are shown to the user: without their final line break, still starting with the code.
        {"error reply", {"552 Unrecognized key \"x\"\r\n"}, "552 Unrecognized key \"x\"", true, {}},
        {"error after mid lines", {"250-a=1\r\n", "551 Internal error\r\n"}, "250-a=1\r\n551 Internal error", true, {}},
        // Bytes that are not UTF-8 become U+FFFD in replies, errors and events alike; bare LF and
        // NUL stay inside their line.
        {"invalid UTF-8 in a reply", {"250-version=0.4\xff\xc3\r\n250-x=\xed\xa0\x80\n" + std::string(1, '\0') + "\xc3\xa9\r\n250 OK\r\n"},
         "250-version=0.4\xef\xbf\xbd\xef\xbf\xbd\r\n250-x=\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n" + std::string(1, '\0') +
             "\xc3\xa9\r\n250 OK\r\n",
         false, {}},
        {"invalid UTF-8 in an error", {"552 Unknown circuit \"\xf8\"\r\n"}, "552 Unknown circuit \"\xef\xbf\xbd\"", true, {}},
        {"invalid UTF-8 in an event", {"650 WARN caf\xe9\r\n", "250 OK\r\n"}, "250 OK\r\n", false,
         {"650 WARN caf\xef\xbf\xbd\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](PeerLink& link) {
            if (!link.readLine()) return;
            // Only the byte-by-byte case has more than ten pieces. Its shorter pause adds up to 29
            // x 2 = 58 instead of 870.
            link.sendPieces(c.pieces, c.pieces.size() > 10 ? 2 : 30);
            if (!link.readLine()) return;
            link.send(kVersionReply);
            link.waitClosed();
        });
        ControlClient client;
        client.connect(peer.port(), 2000);
        std::string result;
        // When sendCommand throws, result stays empty and error holds the text; when it returns,
        // error stays empty. The next checks rely on exactly one of them being filled.
        std::string error = errorOf([&] { result = client.sendCommand("GETINFO x", 5000); });
        EXPECT_EQ(c.error ? error : result, c.result);
        if (!c.error) {
            EXPECT_EQ(error, "");
        }
        // Error replies leave the connection usable.
        EXPECT_TRUE(client.isConnected());
        EXPECT_EQ(client.sendCommand("GETINFO version", 5000), kVersionReply);
        // Taken only after the second command, so this also shows that events stay queued while a
        // later command runs.
        EXPECT_EQ(client.takeEvents(), c.events);
        EXPECT_TRUE(client.takeEvents().empty());
        // The peer script is waiting for the connection to close, so the client has to close
        // before finish() collects the lines the peer read.
        client.close();
        EXPECT_EQ(peer.finish(), (std::vector<std::string>{"GETINFO x", "GETINFO version"}));
    }
}

std::string blockReplyOverLimit() {
    std::string text = "250+x=\r\n";
    const std::string line = std::string(1022, 'd') + "\r\n";
    while (text.size() <= 33554432) text += line;
    return text + ".\r\n250 OK\r\n";
}

// Failures of the connection itself, unlike error replies, leave no way to tell where the next
// reply would start. Each case therefore expects the error text, a closed connection and an empty
// event queue.
TEST(ControlClientPeerTest, FailuresCloseTheConnection) {
    struct Case {
        const char* name;
        // Runs on the peer once the command line has arrived; when it returns, the peer's script
        // is over.
        std::function<void(PeerLink&)> afterCommand;
        int timeoutMs;
        const char* error;
    };
    // Makes a script that sends the bytes and then holds the connection open, so the client fails
    // because of the bytes or the time-out and not because the peer went away. The inner lambda
    // keeps its own copy of the bytes, as the parameter is gone when the script runs.
    auto answer = [](std::string bytes) {
        return [bytes](PeerLink& link) {
            link.send(bytes);
            link.waitClosed();
        };
    };
    const Case cases[] = {
        {"status line of 3 bytes", answer("250\r\n"), 5000, "Malformed Tor control reply"},
        {"letter as fourth byte", answer("250x OK\r\n"), 5000, "Malformed Tor control reply"},
        {"first digit out of range", answer("650 BW 0 0\r\n750 OK\r\n"), 5000, "Malformed Tor control reply"},
        {"peer closes", [](PeerLink&) {}, 5000, "Tor closed its control connection"},
        {"silence", [](PeerLink& link) { link.waitClosed(); }, 300, "Tor control command timed out"},
        {"reply never finishes", answer("250-a=1\r\n"), 300, "Tor control command timed out"},
        {"data block never ends", answer("250+a=\r\nline\r\n"), 300, "Tor control command timed out"},
        {"line over 32 MiB", answer("250-" + std::string(33554432, 'a')), 60000, "Tor control buffer limit exceeded"},
        {"reply over 32 MiB", answer(blockReplyOverLimit()), 60000, "Tor reply limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](PeerLink& link) {
            // Sent before the command is read, so that closing has an event to drop; without it
            // the empty-queue check below would prove little.
            link.send(bwEvent(1));
            if (link.readLine()) c.afterCommand(link);
        });
        ControlClient client;
        client.connect(peer.port(), 2000);
        EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO x", c.timeoutMs); }), c.error);
        EXPECT_FALSE(client.isConnected());
        EXPECT_TRUE(client.takeEvents().empty());  // closing drops what was queued
        // A failed client does not reconnect by itself: the next command is refused until
        // connect() is called again.
        EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO x", 1000); }), "Tor control is not connected");
    }
}

// A peer that resets the connection (a killed tor does) before the next command: the send
// itself fails. (A reset seen by recv() is reported by Wine as an orderly close.)
TEST(ControlClientPeerTest, SendOnAResetConnectionFails) {
    ScriptedPeer peer([](PeerLink& link) {
        // Lingering switched on with a time of 0 makes closing the socket send a reset instead of
        // an orderly end of stream.
        linger abortive{1, 0};
        setsockopt(link.socket(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    });
    ControlClient client;
    client.connect(peer.port(), 2000);
    peer.finish();
    // Gives the reset time to reach the client's socket; until then a send could still succeed.
    Sleep(200);
    EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO version", 2000); }), "Cannot send command to Tor");
    EXPECT_FALSE(client.isConnected());
}

// A time-out of 0 has already expired when the command starts. The peer must read no line, yet the
// connection is closed as after any other time-out.
TEST(ControlClientPeerTest, ZeroTimeoutSendsNothing) {
    ScriptedPeer peer([](PeerLink& link) { link.waitClosed(); });
    ControlClient client;
    client.connect(peer.port(), 2000);
    EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO version", 0); }), "Tor control command timed out");
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(peer.finish().empty());
}

// A reply that no command asked for would be taken as the answer to the next command and shift
// every later answer by one. poll() merely stores it, and sendCommand then refuses to write, which
// the peer's empty line list confirms.
TEST(ControlClientPeerTest, StrayReplyFailsTheNextCommandBeforeItIsSent) {
    ScriptedPeer peer([](PeerLink& link) {
        link.send("250 OK\r\n");
        link.waitClosed();
    });
    ControlClient client;
    client.connect(peer.port(), 2000);
    Sleep(300);
    client.poll();
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO version", 2000); }), "Unexpected pending Tor reply");
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(peer.finish().empty());
}

// The first command fills the queue with events 1 to 8192. Event 8193 then pushes out the oldest
// 1,024, which leaves 8192 - 1024 + 1 = 7169 events, from 1025 to 8193.
TEST(ControlClientPeerTest, FullEventQueueDropsItsOldest1024) {
    ScriptedPeer peer([](PeerLink& link) {
        std::string flood;
        for (int i = 1; i <= 8192; ++i) flood += bwEvent(i);
        if (!link.readLine()) return;
        // The flood stands in front of the reply, so sendCommand has to queue all of it before it
        // can return.
        link.send(flood + "250 OK\r\n");
        if (!link.readLine()) return;
        link.send(bwEvent(8193) + "250 OK\r\n");
        link.waitClosed();
    });
    ControlClient client;
    client.connect(peer.port(), 2000);
    client.sendCommand("GETINFO a", 10000);
    client.sendCommand("GETINFO b", 10000);
    std::vector<std::string> events = client.takeEvents();
    ASSERT_EQ(events.size(), 7169u);
    EXPECT_EQ(events.front(), bwEvent(1025));
    EXPECT_EQ(events.back(), bwEvent(8193));
}

// A flood is read in slices of a little over 4 MiB per poll, and nothing is lost or reordered
// when events are taken after every poll. (The events are long enough that one slice holds
// fewer than the 8,192 the queue keeps.)
TEST(ControlClientPeerTest, FloodIsReadInBoundedSlices) {
    const int total = 15000;
    const std::string padding(600, 'p');
    // An event is 615 to 619 bytes long, depending on the digits of its number. About 6,800 fit
    // into 4 MiB, and all 15,000 make some 9 MB, so at least three polls are needed.
    auto event = [&](int n) { return "650 NOTICE " + std::to_string(n) + " " + padding + "\r\n"; };
    ScriptedPeer peer([&](PeerLink& link) {
        std::string flood;
        for (int i = 0; i < total; ++i) flood += event(i);
        link.send(flood);
        link.waitClosed(30000);
    });
    ControlClient client;
    client.connect(peer.port(), 2000);
    int next = 0;
    std::size_t largestSlice = 0;
    const DWORD start = GetTickCount();
    // The unsigned subtraction gives the right elapsed time even if the tick count wraps to 0 in
    // between.
    while (next < total && GetTickCount() - start < 30000) {
        client.poll();
        std::size_t slice = 0;
        for (const auto& text : client.takeEvents()) {
            // Comparing with the next expected number finds a lost, repeated or reordered event at
            // once.
            ASSERT_EQ(text, event(next));
            ++next;
            slice += text.size();
        }
        largestSlice = std::max(largestSlice, slice);
        Sleep(1);
    }
    EXPECT_EQ(next, total);
    // The bound is 4 MiB, plus one 64 KiB read that may start just below it, plus one event begun
    // in the poll before and completed in this one. event(total) has a five-digit number and so
    // the greatest length.
    EXPECT_LE(largestSlice, 4194304u + 65536u + event(total).size());
    EXPECT_TRUE(client.isConnected());
}

TEST(ControlClientPeerTest, ConnectFailures) {
    ControlClient client;
    // Values outside 1 to 65535, including both neighbours of that range, get their own error
    // text.
    for (int port : {0, -1, 65536}) {
        EXPECT_EQ(errorOf([&] { client.connect(port, 750); }), "Invalid Tor control port") << port;
        EXPECT_FALSE(client.isConnected());
    }
    // Wine sees the refusal at once (exception set); Windows retries until the time-out.
    std::string refused = errorOf([&] { client.connect(test::unusedLoopbackPort(), 750); });
    EXPECT_TRUE(refused == "Tor control port is not ready" || refused == "Tor control connection failed") << refused;
    EXPECT_FALSE(client.isConnected());

    // Even a failing connect drops the connection that was open.
    ScriptedPeer peer([](PeerLink& link) { link.waitClosed(); });
    // The same client object is used after four failed connects, so a failure must not leave it
    // unusable.
    client.connect(peer.port(), 2000);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(errorOf([&] { client.connect(0, 750); }), "Invalid Tor control port");
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(peer.finish().empty());
}

// A command refused for its text has not touched the socket, so the connection stays open and the
// next valid command works. This differs from a time-out, which closes it.
TEST(ControlClientPeerTest, ArgumentChecksLeaveTheConnectionAlone) {
    ControlClient client;
    EXPECT_EQ(errorOf([&] { client.sendCommand("GETINFO version", 1000); }), "Tor control is not connected");
    client.poll();  // nothing to read without a connection
    EXPECT_TRUE(client.takeEvents().empty());

    ScriptedPeer peer([](PeerLink& link) {
        if (!link.readLine()) return;
        link.send(kVersionReply);
        link.waitClosed();
    });
    client.connect(peer.port(), 2000);
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL, where a plain C string would end at "GETINFO a". A CR
    // or LF let through would turn one call into two command lines.
    for (const std::string& bad : {""s, "GETINFO version\r\nSIGNAL SHUTDOWN"s, "A\nB"s, "A\rB"s, "GETINFO a\0b"s}) {
        EXPECT_EQ(errorOf([&] { client.sendCommand(bad, 1000); }), "Invalid Tor control command")
            << testing::PrintToString(bad);
        EXPECT_TRUE(client.isConnected());
    }
    EXPECT_EQ(client.sendCommand("GETINFO version", 2000), kVersionReply);
    client.close();
    // Only the valid command reached the peer, so none of the refused ones was sent even in part.
    EXPECT_EQ(peer.finish(), std::vector<std::string>{"GETINFO version"});
}

// Events 1 and 2 are read into the queue but not taken before the second connect. Only event 3 may
// come out afterwards, so events of two connections never mix.
TEST(ControlClientPeerTest, ReconnectDropsQueuedEventsAndTheOldConnection) {
    ScriptedPeer first([](PeerLink& link) {
        link.send(bwEvent(1) + bwEvent(2));
        link.waitClosed();
    });
    ScriptedPeer second([](PeerLink& link) {
        link.send(bwEvent(3));
        link.waitClosed();
    });
    ControlClient client;
    client.connect(first.port(), 2000);
    Sleep(200);
    client.poll();
    client.connect(second.port(), 2000);
    first.finish();  // returns once the old connection is closed
    Sleep(200);
    client.poll();
    EXPECT_EQ(client.takeEvents(), std::vector<std::string>{bwEvent(3)});
}

// The event and the end of the stream are both waiting when poll() runs. The close decides: poll()
// throws, and the event read along with it is dropped.
TEST(ControlClientPeerTest, PollReportsAClosedConnection) {
    ScriptedPeer peer([](PeerLink& link) { link.send(bwEvent(1)); });
    ControlClient client;
    client.connect(peer.port(), 2000);
    peer.finish();
    Sleep(100);
    EXPECT_EQ(errorOf([&] { client.poll(); }), "Tor closed its control connection");
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(client.takeEvents().empty());
}

}  // namespace
}  // namespace ombrix
