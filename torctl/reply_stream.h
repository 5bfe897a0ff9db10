#pragma once
// The control protocol's reply and event grammar, fed with raw bytes and free of any socket, so
// that everything Tor can send is testable without a connection. Command replies and events
// (code 650) are collected separately, so an event inside a multi-line reply does not disturb it.
#include "torctl/control_reply.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace ombrix {

// The text of a reply while its lines arrive, kept in chunks of bounded size and copied out
// once when the reply is complete. Freshly allocated memory is slow to fault in (very much so
// under Wine, which gives freed memory back), and a single growing text would be reallocated
// again and again; so up to 16 chunks are kept from one reply to the next (a chunk that one
// long line made larger than 512 KiB is let go), and clear() releases them.
class ReplyCollector {
public:
    static constexpr std::size_t kChunkSize = 262144;
    static constexpr std::size_t kKeptChunks = 16;

    int code = 0;
    std::size_t size() const { return total; }
    void appendLine(const char* line, std::size_t size);  // adds the CRLF
    ControlReply take();                                   // and starts the next reply
    void clear();                                          // also lets the kept memory go

private:
    void reset();

    std::vector<std::string> chunks;
    std::size_t used = 0;
    std::size_t total = 0;
};

class ReplyStream {
public:
    static constexpr std::size_t kMaxBufferedBytes = 33554432;  // unparsed bytes (32 MiB)
    static constexpr std::size_t kMaxReplyBytes = 33554432;     // text of one reply (32 MiB)
    static constexpr std::size_t kMaxEvents = 8192;
    static constexpr std::size_t kEventsDroppedAtOnce = 1024;

    // Cuts the bytes into CRLF-ended lines and parses them; an incomplete last line is kept for
    // the next call. Throws "Tor control buffer limit exceeded", "Malformed Tor control reply" or
    // "Tor reply limit exceeded"; the caller then drops the connection (and calls clear()).
    void feed(const char* data, std::size_t size);
    // Moves finished replies to the reply queue and finished events to the event queue.
    void dispatch();

    bool hasReply() const { return !replies.empty(); }
    ControlReply takeReply();  // the oldest command reply; call only when hasReply()
    std::vector<std::string> takeEvents();
    void clear();

    std::size_t queuedEvents() const { return events.size(); }
    std::size_t queuedReplies() const { return replies.size(); }
    // Bytes received but not yet part of a finished reply or event.
    std::size_t pendingBytes() const { return buffer.size() + partialReply.size() + partialEvent.size(); }
    bool insideDataBlock() const { return dataMode != 0; }

private:
    // Parses the CRLF-ended lines of data, looking for line ends from scanFrom on; returns the
    // number of bytes they took.
    std::size_t parseLines(const char* data, std::size_t size, std::size_t scanFrom);
    void parseLine(const char* line, std::size_t size);
    void appendLine(ReplyCollector& target, const char* line, std::size_t size);

    std::string buffer;  // holds at most one incomplete line between calls
    ReplyCollector partialReply;
    ReplyCollector partialEvent;
    std::deque<ControlReply> complete;
    int dataMode = 0;  // 0, or 250 / 650 inside the data block of a command reply / an event
    std::deque<ControlReply> replies;
    std::vector<std::string> events;
};

}  // namespace ombrix
