#include "torctl/reply_stream.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace ombrix {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ReplyStream::feed(const char* data, std::size_t size) {
    if (size > kMaxBufferedBytes - buffer.size()) throw std::runtime_error("Tor control buffer limit exceeded");
    if (buffer.empty()) {
        // Common case: parse straight from the received bytes and keep only their unfinished tail.
        std::size_t used = parseLines(data, size, 0);
        buffer.assign(data + used, size - used);
        return;
    }
    // The buffer holds one unfinished line, so its end can only be among the new bytes:
    // searching from there keeps a long line from being rescanned on every read.
    std::size_t scanFrom = buffer.size();
    buffer.append(data, size);
    buffer.erase(0, parseLines(buffer.data(), buffer.size(), scanFrom));
}

std::size_t ReplyStream::parseLines(const char* data, std::size_t size, std::size_t scanFrom) {
    std::size_t lineStart = 0;
    std::size_t pos = scanFrom;
    while (pos < size) {
        auto* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        if (lf == nullptr) break;
        std::size_t at = static_cast<std::size_t>(lf - data);
        // Only CR LF ends a line; a lone LF (or CR) stays inside it.
        if (at > lineStart && data[at - 1] == '\r') {
            parseLine(data + lineStart, at - 1 - lineStart);
            lineStart = at + 1;
        }
        pos = at + 1;
    }
    return lineStart;
}

void ReplyCollector::appendLine(const char* line, std::size_t size) {
    if (used == 0) {
        if (chunks.empty()) chunks.emplace_back();
        used = 1;
    }
    std::string* chunk = &chunks[used - 1];
    if (!chunk->empty() && chunk->size() + size + 2 > kChunkSize) {
        if (used == chunks.size()) {
            chunks.emplace_back();
            chunks.back().reserve(kChunkSize);
        }
        chunk = &chunks[used++];
    }
    chunk->append(line, size);
    chunk->append("\r\n", 2);
    total += size + 2;
}

ControlReply ReplyCollector::take() {
    ControlReply reply;
    reply.code = code;
    reply.text.reserve(total);
    for (std::size_t i = 0; i < used; ++i) reply.text += chunks[i];
    reset();
    return reply;
}

void ReplyCollector::reset() {
    for (std::size_t i = 0; i < used; ++i) {
        // A chunk that one very long line made huge is not worth keeping.
        if (chunks[i].capacity() > 2 * kChunkSize)
            std::string().swap(chunks[i]);
        else
            chunks[i].clear();
    }
    if (chunks.size() > kKeptChunks) chunks.resize(kKeptChunks);
    used = 0;
    total = 0;
    code = 0;
}

void ReplyCollector::clear() {
    std::vector<std::string>().swap(chunks);
    used = 0;
    total = 0;
    code = 0;
}

void ReplyStream::appendLine(ReplyCollector& target, const char* line, std::size_t size) {
    if (size + 2 > kMaxReplyBytes - target.size()) throw std::runtime_error("Tor reply limit exceeded");
    target.appendLine(line, size);
}

void ReplyStream::parseLine(const char* line, std::size_t size) {
    if (dataMode != 0) {
        // Data lines are kept exactly as received, dot-stuffing included.
        appendLine(dataMode == 650 ? partialEvent : partialReply, line, size);
        if (size == 1 && line[0] == '.') dataMode = 0;
        return;
    }
    if (size < 4 || line[0] < '1' || line[0] > '6' || !isDigit(line[1]) || !isDigit(line[2]) ||
        (line[3] != ' ' && line[3] != '-' && line[3] != '+'))
        throw std::runtime_error("Malformed Tor control reply");
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    ReplyCollector& target = code == 650 ? partialEvent : partialReply;
    if (target.size() == 0) target.code = code;
    appendLine(target, line, size);
    if (line[3] == '+') {
        dataMode = code == 650 ? 650 : 250;
    } else if (line[3] == ' ') {
        // The final line's code is the reply's code, whatever the mid lines said.
        target.code = code;
        complete.push_back(target.take());
    }
}

void ReplyStream::dispatch() {
    while (!complete.empty()) {
        ControlReply reply = std::move(complete.front());
        complete.pop_front();
        if (reply.code == 650) {
            // Drop a block of the oldest at once rather than shifting the queue for every event.
            if (events.size() >= kMaxEvents)
                events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(kEventsDroppedAtOnce));
            events.push_back(std::move(reply.text));
        } else {
            replies.push_back(std::move(reply));
        }
    }
}

ControlReply ReplyStream::takeReply() {
    ControlReply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
}

std::vector<std::string> ReplyStream::takeEvents() { return std::exchange(events, {}); }

void ReplyStream::clear() {
    // Released, not just emptied: one long line can leave tens of MiB of capacity behind, and
    // the engine keeps this object for its whole life.
    std::string().swap(buffer);
    partialReply.clear();
    partialEvent.clear();
    complete.clear();
    dataMode = 0;
    replies.clear();
    std::vector<std::string>().swap(events);
}

}  // namespace ombrix
