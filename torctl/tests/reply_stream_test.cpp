// The reply and event grammar, fed with bytes as they could arrive from the socket.
#include "torctl/reply_stream.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix {
namespace {

// What one run of the parser produced. An empty error means nothing was thrown; replies and events
// completed before an error are kept beside it.
struct Parsed {
    std::vector<ControlReply> replies;
    std::vector<std::string> events;
    std::string error;
};

// Each chunk stands for one read: it is fed and dispatched before the next one arrives, so state
// has to survive between calls. The first exception ends the feeding, and whatever was queued
// until then is still collected.
Parsed parseChunks(const std::vector<std::string>& chunks) {
    ReplyStream stream;
    Parsed out;
    out.error = test::errorOf([&] {
        for (const auto& chunk : chunks) {
            stream.feed(chunk.data(), chunk.size());
            stream.dispatch();
        }
    });
    while (stream.hasReply()) out.replies.push_back(stream.takeReply());
    out.events = stream.takeEvents();
    return out;
}

Parsed parseAll(const std::string& bytes) { return parseChunks({bytes}); }

// An input with the replies and events it must yield. A reply's code is that of its final line,
// and its text is the full bytes with every CRLF, minus events that arrived in between.
struct ShapeCase {
    const char* name;
    std::string input;
    std::vector<ControlReply> replies;
    std::vector<std::string> events;
};

// The s suffix matters for the case with a NUL: it takes the literal's full length, where a plain
// char pointer would end the string at the NUL. The 699 case also shows that a first digit of 6
// does not make an event, since that line is expected among the replies.
std::vector<ShapeCase> shapeCases() {
    using namespace std::string_literals;
    return {
        {"one line", "250 OK\r\n", {{250, "250 OK\r\n"}}, {}},
        {"mid lines and final line", "250-version=0.4.9.11\r\n250 OK\r\n",
         {{250, "250-version=0.4.9.11\r\n250 OK\r\n"}}, {}},
        {"event inside a multi-line reply", "250-traffic/read=0\r\n650 BW 0 0\r\n250-traffic/written=0\r\n250 OK\r\n",
         {{250, "250-traffic/read=0\r\n250-traffic/written=0\r\n250 OK\r\n"}}, {"650 BW 0 0\r\n"}},
        {"multi-line event", "650-CONF_CHANGED\r\n650-MaxCircuitDirtiness=700\r\n650 OK\r\n",
         {}, {"650-CONF_CHANGED\r\n650-MaxCircuitDirtiness=700\r\n650 OK\r\n"}},
        {"data block keeps the dot line and dot-stuffed lines",
         "250+config-text=\r\nSocksPort 0\r\n..hidden\r\n..\r\n.\r\n250 OK\r\n",
         {{250, "250+config-text=\r\nSocksPort 0\r\n..hidden\r\n..\r\n.\r\n250 OK\r\n"}}, {}},
        {"data lines that would be malformed status lines", "250+x=\r\n\r\nab\r\n999 no\r\n650 BW 1 1\r\n.\r\n250 OK\r\n",
         {{250, "250+x=\r\n\r\nab\r\n999 no\r\n650 BW 1 1\r\n.\r\n250 OK\r\n"}}, {}},
        {"event with a data block", "650+NS\r\nr relay AAAA\r\n.\r\n650 OK\r\n", {}, {"650+NS\r\nr relay AAAA\r\n.\r\n650 OK\r\n"}},
        {"final code decides", "250-a=1\r\n552 Unrecognized key \"b\"\r\n",
         {{552, "250-a=1\r\n552 Unrecognized key \"b\"\r\n"}}, {}},
        {"lone CR, LF and NUL stay inside the line", "250-a=x\ry\nz\0w\r\n250 OK\r\n"s,
         {{250, "250-a=x\ry\nz\0w\r\n250 OK\r\n"s}}, {}},
        {"several replies in one read", "250 OK\r\n650 BW 1 2\r\n510 Unrecognized command \"X\"\r\n",
         {{250, "250 OK\r\n"}, {510, "510 Unrecognized command \"X\"\r\n"}}, {"650 BW 1 2\r\n"}},
        {"lowest and highest first digit", "100 a\r\n699 b\r\n", {{100, "100 a\r\n"}, {699, "699 b\r\n"}}, {}},
        {"final line of exactly four bytes", "250 \r\n", {{250, "250 \r\n"}}, {}},
        {"incomplete line waits", "250 OK\r\n250 O", {{250, "250 OK\r\n"}}, {}},
    };
}

TEST(ReplyStreamTest, RepliesAndEventsAreCollectedSeparately) {
    for (const auto& c : shapeCases()) {
        SCOPED_TRACE(c.name);
        Parsed got = parseAll(c.input);
        EXPECT_EQ(got.error, "");
        // ASSERT rather than EXPECT, because the loop below indexes got.replies by the expected
        // count.
        ASSERT_EQ(got.replies.size(), c.replies.size());
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            EXPECT_EQ(got.replies[i].code, c.replies[i].code);
            EXPECT_EQ(got.replies[i].text, c.replies[i].text);
        }
        EXPECT_EQ(got.events, c.events);
    }
}

// However the bytes are cut into reads, CR and LF apart included, the result is the same.
TEST(ReplyStreamTest, SplitReadsGiveTheSameResult) {
    for (const auto& c : shapeCases()) {
        SCOPED_TRACE(c.name);
        const Parsed whole = parseAll(c.input);
        // Both halves are non-empty at each cut. For "250 OK\r\n", 8 bytes long, the cuts run from
        // 1 to 7, and cut 7 leaves the CR in the first read and the LF in the second.
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            Parsed split = parseChunks({c.input.substr(0, cut), c.input.substr(cut)});
            ASSERT_EQ(split.replies.size(), whole.replies.size()) << "cut at " << cut;
            for (std::size_t i = 0; i < whole.replies.size(); ++i) EXPECT_EQ(split.replies[i].text, whole.replies[i].text);
            EXPECT_EQ(split.events, whole.events) << "cut at " << cut;
        }
        // The extreme case: one read per byte, so each line, header and dot line is put together
        // from single characters.
        std::vector<std::string> bytes;
        for (char ch : c.input) bytes.emplace_back(1, ch);
        Parsed single = parseChunks(bytes);
        ASSERT_EQ(single.replies.size(), whole.replies.size());
        for (std::size_t i = 0; i < whole.replies.size(); ++i) EXPECT_EQ(single.replies[i].text, whole.replies[i].text);
        EXPECT_EQ(single.events, whole.events);
    }
}

// Each line breaks the form of three digits, the first from 1 to 6, followed by a space, '-' or
// '+'. "25" and "250" are too short to hold the separator, "2500OK" has a digit in its place, and
// "750 OK" starts too high.
TEST(ReplyStreamTest, MalformedStatusLinesAreRejected) {
    const std::vector<std::string> lines = {
        "",     "25",      "250",     "250x OK", "250\tOK", "250.",   "050 OK", "750 OK",
        "2a0 OK", "25a OK", " 250 OK", "\n250 OK", "250\n OK", "abc def", "+250 OK", "2500OK",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        // The bad line stands between two good replies, so it is judged at a real line boundary
        // after the parser has already accepted something.
        Parsed got = parseAll("250 OK\r\n" + line + "\r\n250 OK\r\n");
        EXPECT_EQ(got.error, "Malformed Tor control reply");
    }
    // After a data block ends, status lines are checked again.
    EXPECT_EQ(parseAll("250+x=\r\nfree text\r\n.\r\nfree text\r\n").error, "Malformed Tor control reply");
}

// The number serves as a serial number, so a test can tell from the first and last event which
// ones were dropped.
std::string bwEvent(int n) { return "650 BW " + std::to_string(n) + " 0\r\n"; }

// Events are dropped in blocks of 1024, and only when one more arrives at a queue of 8192. Event
// 8193 finds it full: 8192 - 1024 + 1 leaves 7169, starting at number 1025. Up to 9216 the queue
// fills to 8192 again, and event 9217 drops the next block, so number 2049 comes first.
TEST(ReplyStreamTest, FullEventQueueDropsItsOldestBlock) {
    struct Case {
        int events;
        std::size_t left;
        int first;
    };
    const Case cases[] = {{8191, 8191, 1}, {8192, 8192, 1}, {8193, 7169, 1025}, {9216, 8192, 1025}, {9217, 7169, 2049}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        ReplyStream stream;
        std::string bytes;
        for (int i = 1; i <= c.events; ++i) bytes += bwEvent(i);
        // All events go in with one feed and one dispatch, so nothing is taken while the queue
        // overflows.
        stream.feed(bytes.data(), bytes.size());
        stream.dispatch();
        std::vector<std::string> events = stream.takeEvents();
        ASSERT_EQ(events.size(), c.left);
        EXPECT_EQ(events.front(), bwEvent(c.first));
        EXPECT_EQ(events.back(), bwEvent(c.events));
        // Taking the events also empties the queue.
        EXPECT_TRUE(stream.takeEvents().empty());
    }
}

// 25000 events pass through in total, about three times what the queue holds, but each batch of
// 5000 is taken before the next. The limit therefore applies to events waiting, not to events
// seen.
TEST(ReplyStreamTest, EventsTakenInTimeAreNeverDropped) {
    ReplyStream stream;
    int next = 1;
    for (int round = 0; round < 5; ++round) {
        std::string bytes;
        for (int i = 0; i < 5000; ++i) bytes += bwEvent(next++);
        stream.feed(bytes.data(), bytes.size());
        stream.dispatch();
        std::vector<std::string> events = stream.takeEvents();
        ASSERT_EQ(events.size(), 5000u);
        // next has already moved past the batch: after the first round it is 5001, and 5001 - 5000
        // names event 1.
        EXPECT_EQ(events.front(), bwEvent(next - 5000));
    }
}

// Input of exactly `total` bytes in 64 KiB reads, as recv() would deliver it.
std::string feedInReads(ReplyStream& stream, const std::string& bytes) {
    // The stream belongs to the caller, so its state can be inspected or fed further after the
    // call. An exception leaves the loop at once, and the remaining reads are not delivered.
    return test::errorOf([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 65536) {
            std::size_t n = std::min<std::size_t>(65536, bytes.size() - at);
            stream.feed(bytes.data() + at, n);
            stream.dispatch();
        }
    });
}

TEST(ReplyStreamTest, UnfinishedLineIsLimitedTo32MiB) {
    const std::size_t limit = ReplyStream::kMaxBufferedBytes;
    // The four bytes of "250-" count towards the limit, so the fill is four shorter and the line
    // is exactly limit bytes long, without a CRLF.
    std::string line = "250-" + std::string(limit - 4, 'a');
    ReplyStream stream;
    EXPECT_EQ(feedInReads(stream, line), "");
    // Exactly the limit is still accepted, and the whole line is still pending. The single byte
    // fed next is the first one too many.
    EXPECT_EQ(stream.pendingBytes(), limit);
    EXPECT_EQ(feedInReads(stream, "a"), "Tor control buffer limit exceeded");
}

// A data-block reply whose text is `size` bytes long: header, 1 KiB lines, a shorter last line,
// the "." line and "<code> OK".
std::string blockReplyOfSize(std::size_t size, const std::string& code) {
    // Head, tail and the CRLF of the last line are set aside before filling. For size 2000 and
    // code 250, the head is 8 bytes and the tail 11; one full line brings the text to 1032, a
    // second would not fit, and the last line gets 2000 - 1032 - 11 - 2 = 955 fill bytes. A size
    // below 21 would make the unsigned subtraction wrap.
    const std::string head = code + "+x=\r\n";
    const std::string tail = ".\r\n" + code + " OK\r\n";
    std::string text = head;
    const std::string fullLine = std::string(1022, 'd') + "\r\n";
    while (text.size() + fullLine.size() + tail.size() + 2 <= size) text += fullLine;
    text += std::string(size - text.size() - tail.size() - 2, 'd') + "\r\n";
    text += tail;
    return text;
}

TEST(ReplyStreamTest, OneReplyIsLimitedTo32MiB) {
    const std::size_t limit = ReplyStream::kMaxReplyBytes;
    {
        ReplyStream stream;
        const std::string text = blockReplyOfSize(limit, "250");
        // Checks the builder itself, since the boundary test means nothing if the text is a byte
        // off.
        ASSERT_EQ(text.size(), limit);
        EXPECT_EQ(feedInReads(stream, text), "");
        ASSERT_TRUE(stream.hasReply());
        EXPECT_EQ(stream.takeReply().text.size(), limit);
    }
    // One byte over the limit fails for a reply and for an event alike, with the same message.
    for (const char* code : {"250", "650"}) {
        SCOPED_TRACE(code);
        ReplyStream stream;
        EXPECT_EQ(feedInReads(stream, blockReplyOfSize(limit + 1, code)), "Tor reply limit exceeded");
    }
    {
        SCOPED_TRACE("mid lines without a data block");
        // Each line is 4 + 1018 + 2 = 1024 bytes and complete, so the limit on an unfinished line
        // does not come into play; it is the sum of the lines that grows too large.
        std::string text;
        while (text.size() <= limit) text += "250-" + std::string(1018, 'm') + "\r\n";
        ReplyStream stream;
        EXPECT_EQ(feedInReads(stream, text + "250 OK\r\n"), "Tor reply limit exceeded");
    }
}

// Memory kept from one reply for the next must never leak text into it.
TEST(ReplyStreamTest, LargeAndSmallRepliesInTurnKeepTheirOwnText) {
    auto block = [](std::size_t lines, std::size_t lineLength, char fill) {
        std::string text = "250+k=\r\n";
        for (std::size_t i = 0; i < lines; ++i) text += std::string(lineLength, fill) + "\r\n";
        return text + ".\r\n250 OK\r\n";
    };
    // Sizes go up and down on purpose: many short lines, a bare status line, then one line of
    // 700000 bytes that spans eleven reads. Text left over from a longer reply would show up in a
    // shorter one after it.
    const std::vector<std::string> replies = {
        block(20000, 60, 'a'), "250 OK\r\n", block(5000, 120, 'b'), block(1, 700000, 'c'),
        "552 Unrecognized key \"x\"\r\n", block(30000, 40, 'd'), "650 BW 1 1\r\n250 OK\r\n",
    };
    // One stream serves all replies; a fresh one for each would have no earlier memory to reuse.
    ReplyStream stream;
    for (const auto& reply : replies) {
        for (std::size_t at = 0; at < reply.size(); at += 65536) {
            stream.feed(reply.data() + at, std::min<std::size_t>(65536, reply.size() - at));
            stream.dispatch();
        }
        ASSERT_TRUE(stream.hasReply());
        const std::string text = stream.takeReply().text;
        // "650 BW 1 1\r\n" is 12 bytes long, which is where the reply behind it begins.
        const std::string expected = reply[0] == '6' ? reply.substr(12) : reply;  // without the event
        EXPECT_EQ(text.size(), expected.size());
        EXPECT_TRUE(text == expected);  // not EXPECT_EQ: a failure would print megabytes
    }
    // The event waits in its own queue while replies are taken, and is still there at the end.
    EXPECT_EQ(stream.takeEvents(), std::vector<std::string>{"650 BW 1 1\r\n"});
}

TEST(ReplyStreamTest, ClearForgetsEverythingIncludingAnOpenDataBlock) {
    ReplyStream stream;
    // Leaves one of each kind of state behind: a queued event, a queued reply, an open data block
    // and a last line without CRLF.
    const std::string bytes = "650 BW 1 1\r\n250 OK\r\n250+config-text=\r\nunfinished\r\n650-half";
    stream.feed(bytes.data(), bytes.size());
    stream.dispatch();
    EXPECT_TRUE(stream.insideDataBlock());
    stream.clear();
    EXPECT_FALSE(stream.hasReply());
    EXPECT_TRUE(stream.takeEvents().empty());
    EXPECT_EQ(stream.pendingBytes(), 0u);
    // If the block were still open, this line would be taken as data; if "650-half" were still
    // pending, the two would join into one line. A reply of exactly these bytes rules out both.
    const std::string next = "251 OK\r\n";
    stream.feed(next.data(), next.size());
    stream.dispatch();
    ASSERT_TRUE(stream.hasReply());
    EXPECT_EQ(stream.takeReply().text, "251 OK\r\n");
}

}  // namespace
}  // namespace ombrix
