// Mutated real traffic never crashes the parser or grows its memory: every input ends in a
// reply, an event, or a closed connection with one of the connection's own failure texts.
#include "torctl/control_client.h"
#include "torctl/reply_stream.h"
#include "torctl/tests/recorded_corpus.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ombrix {
namespace {

// The single source of randomness for building and cutting inputs. A fixed seed makes a run
// repeatable with the same build, so a reported input number can be reached again; adding,
// removing or moving one call to below() changes every input after it.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng(seed) {}

    // A number from 0 to n - 1. It gives 0 for n == 0 to avoid dividing by zero, so a caller that
    // uses the result as an index must rule out an empty container itself.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); }

    // One to three recorded sections (or slices of the real ns/all reply) back to back.
    std::string pickInput(const std::vector<test::RecordedSection>& sections, const std::vector<std::string>& relays) {
        std::string input;
        std::size_t parts = 1 + below(3);
        for (std::size_t i = 0; i < parts; ++i) {
            // About one part in five is a slice asking for 5 to 29 relays; the others are whole
            // recorded sections.
            if (below(5) == 0)
                input += test::nsAllReply(relays, below(relays.size()), 5 + below(25));
            else
                input += sections[below(sections.size())].bytes;
        }
        return input;
    }

    // Applies one random change in place. Earlier changes may have emptied the string, so each
    // case either checks for that or uses an operation that allows it.
    void mutate(std::string& s, const std::vector<test::RecordedSection>& sections) {
        // An array of single characters, so sizeof counts the 12 entries and no terminating NUL.
        static const char kSpecial[] = {'\r', '\n', '\0', '+', '-', ' ', '.', '6', '5', '2', '\x80', '\xff'};
        static const char* const kMarkers[] = {".\r\n", "250+x=\r\n", "650+NS\r\n", "650-", "250 OK\r\n", "..\r\n", "\r\n"};
        // May equal s.size(), which insert, erase, resize and the searches accept; it must not be
        // used as an index.
        std::size_t at = below(s.size() + 1);
        // Draws 0 to 10, so the default branch handles 10 alone.
        switch (below(11)) {
        case 0:
            if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
            break;
        case 1:
            s.insert(at, 1, kSpecial[below(sizeof kSpecial)]);
            break;
        case 2:
            s.erase(at, 1 + below(16));
            break;
        case 3:
            if (!s.empty()) {
                // substr makes a separate copy before the insert moves the bytes of s.
                std::size_t from = below(s.size());
                s.insert(at, s.substr(from, 1 + below(256)));
            }
            break;
        case 4:
            s.resize(at);
            break;
        case 5:
            s.insert(at, kMarkers[below(std::size(kMarkers))]);
            break;
        case 6: {
            // Removes one half of a line break, which leaves a bare CR or LF behind.
            std::size_t pos = s.find_first_of("\r\n", at);
            if (pos != std::string::npos) s.erase(pos, 1);
            break;
        }
        case 7: {
            // Aims at the byte after a status code. lineStart is the CR, so + 2 is the first digit
            // of the next line and + 5 the separator: "250-a" may become "250+a", which turns a
            // middle line into the start of a data block.
            std::size_t lineStart = s.find("\r\n", at);
            if (lineStart != std::string::npos && lineStart + 5 < s.size())
                s[lineStart + 5] = " -+x."[below(5)];
            break;
        }
        case 8:
            // Rarely, a long run without line ends, so the unfinished-line buffer grows.
            if (below(20) == 0) s.insert(at, std::string(1 + below(100000), 'A'));
            break;
        case 9: {
            const std::string& other = sections[below(sections.size())].bytes;
            std::size_t from = below(other.size());
            s.insert(at, other.substr(from, below(2048)));
            break;
        }
        default:
            if (s.size() >= 2) std::swap(s[below(s.size())], s[below(s.size())]);
            break;
        }
    }

    // Read sizes from one byte to a whole 64 KiB recv().
    std::size_t chunkSize() {
        // Choosing an upper limit first makes tiny and large reads both common; a flat draw up to
        // 65,536 would hardly ever give a single byte.
        static const std::size_t kSizes[] = {1, 2, 3, 7, 64, 500, 4096, 65536};
        return 1 + below(kSizes[below(std::size(kSizes))]);
    }

private:
    std::mt19937_64 rng;
};

// The only texts the parser may throw when it is fed directly. The command time-out is absent
// because no socket or waiting is involved here.
const std::set<std::string> kParserFailures = {
    "Malformed Tor control reply", "Tor reply limit exceeded", "Tor control buffer limit exceeded"};

// The baseline for the mutation tests: unchanged recordings must parse completely, or failures on
// mutated ones would say nothing.
TEST(MutationTest, RecordedTrafficParsesCleanly) {
    for (const auto& section : test::recordedSections()) {
        SCOPED_TRACE(section.name);
        ReplyStream stream;
        ASSERT_NO_THROW(stream.feed(section.bytes.data(), section.bytes.size()));
        stream.dispatch();
        EXPECT_EQ(stream.pendingBytes(), 0u);
        EXPECT_TRUE(stream.hasReply() || stream.queuedEvents() > 0);
    }
    const auto relays = test::nsAllRelays();
    // Pins the size of the recording, so a truncated or partly read one is noticed.
    EXPECT_EQ(relays.size(), 6088u);
    ReplyStream stream;
    const std::string reply = test::nsAllReply(relays, 0, relays.size());
    stream.feed(reply.data(), reply.size());
    stream.dispatch();
    ASSERT_TRUE(stream.hasReply());
    EXPECT_EQ(stream.takeReply().text, reply);
}

// Each input is fed in random pieces and counted under one outcome: closed, reply, events only or
// unfinished. withEvents is counted beside these and overlaps them.
TEST(MutationTest, HundredThousandMutatedInputs) {
    const auto sections = test::recordedSections();
    const auto relays = test::nsAllRelays();
    ASSERT_FALSE(sections.empty());
    Mutator mutator(20221119);

    std::size_t withReply = 0, eventsOnly = 0, withEvents = 0, closed = 0, unfinished = 0, bytesTotal = 0;
    ReplyStream stream;
    for (int n = 0; n < 100000; ++n) {
        std::string input = mutator.pickInput(sections, relays);
        // One to six changes; the number is drawn once, before the loop starts.
        for (std::size_t m = 1 + mutator.below(6); m > 0; --m) mutator.mutate(input, sections);
        bytesTotal += input.size();

        std::size_t fed = 0, taken = 0, replies = 0, events = 0;
        std::string failure;
        try {
            while (fed < input.size()) {
                std::size_t size = std::min(mutator.chunkSize(), input.size() - fed);
                stream.feed(input.data() + fed, size);
                stream.dispatch();
                fed += size;
                while (stream.hasReply()) {
                    // The sum below works only because the stream hands texts out byte for byte.
                    // Replacing an invalid byte by the three bytes of U+FFFD at this level would
                    // break it.
                    taken += stream.takeReply().text.size();
                    ++replies;
                }
                for (const auto& text : stream.takeEvents()) {
                    taken += text.size();
                    ++events;
                }
                // Every byte is in exactly one place: a reply, an event, or still pending.
                ASSERT_EQ(taken + stream.pendingBytes(), fed) << "input " << n;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (events > 0) ++withEvents;
        // A failure outranks what was taken before it: an input that gave two replies and then a
        // malformed line counts as closed.
        if (!failure.empty()) {
            ASSERT_TRUE(kParserFailures.count(failure)) << "input " << n << ": " << failure;
            ++closed;
        } else if (replies > 0) {
            ++withReply;
        } else if (events > 0) {
            ++eventsOnly;
        } else {
            ++unfinished;  // over the socket this is the command time-out, which closes too
        }
        // The one stream serves all inputs, so leftovers or a failed state must not reach the
        // next.
        stream.clear();  // what closing the connection does
    }
    std::cout << "mutated inputs: " << withReply << " ended in a reply, " << eventsOnly << " in events only, "
              << closed << " closed the connection, " << unfinished << " unfinished (a time-out over the socket); "
              << withEvents << " gave events; " << bytesTotal / 1048576 << " MiB parsed\n";
    // These bounds check the test itself: mutations that were too harsh or too mild would leave
    // one kind of outcome nearly untried.
    EXPECT_GT(withReply, 10000u);
    EXPECT_GT(closed, 10000u);
    EXPECT_GT(withEvents, 1000u);
}

// A sample of such inputs through the real client and a socket, cut into up to 8 sends. How the
// sends fall into reads depends on timing (a reply and a malformed line in one read close the
// connection, in two reads the reply is returned), so only the kinds of outcome are checked.
TEST(MutationTest, SampleThroughTheClient) {
    const auto sections = test::recordedSections();
    const auto relays = test::nsAllRelays();
    Mutator mutator(7);
    const std::set<std::string> closingFailures = {"Malformed Tor control reply", "Tor reply limit exceeded",
                                                   "Tor control buffer limit exceeded", "Tor control command timed out"};
    std::size_t returned = 0, errorReplies = 0, closed = 0;
    ControlClient client;
    for (int n = 0; n < 60; ++n) {
        std::string input = mutator.pickInput(sections, relays);
        for (std::size_t m = 1 + mutator.below(6); m > 0; --m) mutator.mutate(input, sections);
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < input.size();) {
            // A piece has from 1 byte to a quarter of the input plus 1, so 400 bytes give pieces
            // of 1 to 101. Once seven exist, the eighth takes all the rest. An input mutated to
            // nothing gives no pieces and ends in the time-out.
            std::size_t size = std::min<std::size_t>(1 + mutator.below(input.size() / 4 + 1), input.size() - at);
            if (pieces.size() == 7) size = input.size() - at;
            pieces.push_back(input.substr(at, size));
            at += size;
        }
        // The script refers to pieces, which is declared before the peer and therefore outlives
        // it.
        test::ScriptedPeer peer([&pieces](test::PeerLink& link) {
            if (!link.readLine()) return;
            link.sendPieces(pieces, 1);
            link.waitClosed();
        });
        client.connect(peer.port(), 2000);
        try {
            // The short time-out matters for running time, since every unfinished input waits for
            // all of it.
            std::string reply = client.sendCommand("GETINFO ns/all", 300);
            // The shortest reply line is three digits, a separator and CR LF.
            ASSERT_GE(reply.size(), 6u);
            EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
            EXPECT_TRUE(client.isConnected());
            ++returned;
        } catch (const std::exception& e) {
            const std::string text = e.what();
            // sendCommand throws for error replies and for broken connections alike; only the
            // connection state tells them apart.
            if (client.isConnected()) {
                // An error reply: its text from the code on, without the final line break.
                ASSERT_GE(text.size(), 3u) << n;
                EXPECT_TRUE(text[0] >= '1' && text[0] <= '6' && (text[0] != '2')) << n << ": " << text;
                EXPECT_NE(text.back(), '\n') << n;
                ++errorReplies;
            } else {
                EXPECT_TRUE(closingFailures.count(text)) << n << ": " << text;
                ++closed;
            }
        }
        client.close();
    }
    std::cout << "through the client: " << returned << " replies, " << errorReplies << " error replies, " << closed
              << " closed\n";
    EXPECT_GT(returned, 0u);
    EXPECT_GT(closed, 0u);
}

}  // namespace
}  // namespace ombrix
