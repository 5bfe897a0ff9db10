#include "update/http_client.h"

#include "common/build_config.h"
#include "common/error_text.h"
#include "common/win_handle.h"
#include "update/quit_flag.h"
#include "update/transfer_guard.h"

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix::update {

namespace {

using namespace std::chrono_literals;

constexpr DWORD kTimeoutMs = 15000;
constexpr DWORD kMemoryChunk = 4096;
constexpr DWORD kFileChunk = 65536;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI;
// Our own bounds on each wait, since WinINet's receive time-out is not always honoured: connect
// and response headers, then each chunk.
constexpr auto kOpenLimit = 2 * std::chrono::milliseconds(kTimeoutMs);
constexpr auto kChunkLimit = std::chrono::milliseconds(kTimeoutMs);
constexpr auto kQuitPoll = 50ms;

void closeInternetHandle(HINTERNET handle) {
    if (handle) InternetCloseHandle(handle);
}

// Closes a request handle when it goes out of scope.
struct RequestHandle {
    HINTERNET handle = nullptr;
    ~RequestHandle() { closeInternetHandle(handle); }
};

std::wstring userAgent() {
    std::wstring agent = L"Ombrix/";
    for (const char* c = kVersion; *c; ++c) agent += static_cast<wchar_t>(*c);
    return agent;
}

HINTERNET openSession() {
    HINTERNET session = InternetOpenW(userAgent().c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session) return nullptr;
    DWORD timeout = kTimeoutMs;
    InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    return session;
}

bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    size_t n = wcslen(prefix);
    return text.size() >= n &&
           CompareStringOrdinal(text.data(), static_cast<int>(n), prefix, static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

std::wstring finalUrl(HINTERNET request) {
    DWORD bytes = 0;
    InternetQueryOptionW(request, INTERNET_OPTION_URL, nullptr, &bytes);
    if (bytes == 0) return {};
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!InternetQueryOptionW(request, INTERNET_OPTION_URL, buffer.data(), &bytes)) return {};
    return std::wstring(buffer.data());
}

// The failure text of a WinINet call that just failed; a quit that closed the session shows as such.
std::wstring failureText() {
    DWORD code = GetLastError();
    return quitRequested() ? L"Cancelled." : winInetErrorText(code);
}

std::uint64_t contentLength(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return 0;
    std::uint64_t value = 0;
    size_t length = size / sizeof(wchar_t);
    if (length == 0 || length >= 20) return 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    return value;
}

std::wstring earlyEndText(std::uint64_t received, std::uint64_t total) {
    return L"The download ended early (" + std::to_wstring(received) + L" of " + std::to_wstring(total) + L" bytes).";
}

// What the network thread of one transfer and its caller share.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;       // the request is open (or failed to open: error set)
    std::uint32_t status = 0;  // 0 when it cannot be read
    std::uint64_t total = 0;   // Content-Length, 0 when none
    bool reading = false;      // the caller wants the body
    std::deque<std::string> chunks;  // read ahead, not yet taken
    bool ended = false;        // the body is complete, or error is set
    std::wstring error;
    bool abandoned = false;    // the caller has gone: stop at the next chance
};

// Chunks the network thread may read ahead of the caller.
constexpr size_t kReadAhead = 8;

// Runs on its own thread, so that a read stalled inside WinINet never holds the caller: a quit
// or our own time-out returns at once and this thread ends whenever the read does.
void networkThread(std::shared_ptr<Shared> shared, std::wstring url, DWORD chunkBytes) {
    detail::SessionGuard session(openSession());
    RequestHandle request;
    std::wstring error;
    if (!session.get()) {
        error = failureText();
    } else {
        request.handle = InternetOpenUrlW(static_cast<HINTERNET>(session.get()), url.c_str(), nullptr, 0, kRequestFlags, 0);
        if (!request.handle) {
            error = failureText();
        } else if (startsWithNoCase(url, L"https://") && !startsWithNoCase(finalUrl(request.handle), L"https://")) {
            // WinINet follows redirects on its own; a secure request must not end at a plain address.
            error = L"The server redirected a secure request to an address that is not secure (https); it was refused.";
        }
    }
    std::uint32_t status = 0;
    std::uint64_t total = 0;
    if (error.empty()) {
        DWORD code = 0;
        DWORD size = sizeof code;
        if (HttpQueryInfoW(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
            status = code;
        total = contentLength(request.handle);
    }
    {
        std::lock_guard guard(shared->lock);
        shared->opened = true;
        shared->status = status;
        shared->total = total;
        shared->error = error;
    }
    shared->changed.notify_all();
    if (!error.empty()) return;

    std::string buffer(chunkBytes, '\0');
    for (;;) {
        {
            std::unique_lock guard(shared->lock);
            shared->changed.wait(guard, [&] {
                return shared->abandoned || (shared->reading && shared->chunks.size() < kReadAhead);
            });
            if (shared->abandoned) return;
        }
        DWORD got = 0;
        bool read = InternetReadFile(request.handle, buffer.data(), chunkBytes, &got) != FALSE;
        std::wstring readError = read ? std::wstring() : failureText();
        {
            std::lock_guard guard(shared->lock);
            if (!read || got == 0) {
                shared->ended = true;
                shared->error = readError;
            } else {
                shared->chunks.emplace_back(buffer.data(), got);
            }
        }
        shared->changed.notify_all();
        if (!read || got == 0) return;
    }
}

// One transfer as the caller sees it: open, then chunks until the empty one; every wait ends on a
// quit within kQuitPoll and on silence after its limit.
class Transfer {
public:
    Transfer(const std::wstring& url, DWORD chunkBytes) : shared_(std::make_shared<Shared>()) {
        std::thread(networkThread, shared_, url, chunkBytes).detach();
    }
    ~Transfer() {
        {
            std::lock_guard guard(shared_->lock);
            shared_->abandoned = true;
        }
        shared_->changed.notify_all();
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The error text of the opening; status and total as the server sent them.
    std::wstring open(std::uint32_t& status, std::uint64_t& total) {
        std::unique_lock guard(shared_->lock);
        if (std::wstring stop = waitFor(guard, kOpenLimit, [&] { return shared_->opened; }); !stop.empty()) return stop;
        status = shared_->status;
        total = shared_->total;
        return shared_->error;
    }

    // The next chunk (empty at the end of the body) or the error text.
    std::wstring next(std::string& chunk) {
        std::unique_lock guard(shared_->lock);
        if (!shared_->reading) {
            shared_->reading = true;
            shared_->changed.notify_all();
        }
        auto available = [&] { return !shared_->chunks.empty() || shared_->ended; };
        if (std::wstring stop = waitFor(guard, kChunkLimit, available); !stop.empty()) return stop;
        if (shared_->chunks.empty()) {
            chunk.clear();
            return shared_->error;
        }
        chunk.swap(shared_->chunks.front());
        shared_->chunks.pop_front();
        shared_->changed.notify_all();  // room to read ahead again
        return {};
    }

private:
    template <class Done>
    std::wstring waitFor(std::unique_lock<std::mutex>& guard, std::chrono::milliseconds limit, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (quitRequested()) return L"Cancelled.";
            if (std::chrono::steady_clock::now() >= deadline) return winInetErrorText(ERROR_INTERNET_TIMEOUT);
            shared_->changed.wait_for(guard, kQuitPoll);
        }
        return {};
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::wstring httpGet(const std::wstring& url, std::uint64_t maxBytes, std::string& body, std::uint32_t& status) {
    body.clear();
    status = 0;
    Transfer transfer(url, kMemoryChunk);
    std::uint32_t code = 0;
    std::uint64_t total = 0;
    if (std::wstring error = transfer.open(code, total); !error.empty()) return error;
    status = code;
    if (status != 200) return {};
    if (quitRequested()) return L"Cancelled.";
    std::string chunk;
    for (;;) {
        if (std::wstring error = transfer.next(chunk); !error.empty()) return error;
        // A cut-short document could still read as a valid, shorter release line.
        if (chunk.empty()) return total == 0 || body.size() == total ? std::wstring() : earlyEndText(body.size(), total);
        body += chunk;
        if (body.size() > maxBytes) return L"The response is larger than " + std::to_wstring(maxBytes) + L" bytes.";
        if (quitRequested()) return L"Cancelled.";
    }
}

std::wstring downloadToFile(const std::wstring& url, const std::wstring& path, const TransferProgress& progress) {
    Transfer transfer(url, kFileChunk);
    std::uint32_t status = 0;
    std::uint64_t total = 0;
    if (std::wstring error = transfer.open(status, total); !error.empty()) return error;
    if (status != 0 && status != 200) return L"HTTP " + std::to_wstring(status) + L".";

    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return L"Cannot write " + path + L": " + windowsErrorText(GetLastError());

    std::wstring error;
    std::uint64_t received = 0;
    std::string chunk;
    chunk.reserve(kFileChunk);
    for (;;) {
        if (quitRequested()) {
            error = L"Cancelled.";
            break;
        }
        error = transfer.next(chunk);
        if (!error.empty() || chunk.empty()) break;
        DWORD written = 0;
        if (!WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) ||
            written != chunk.size()) {
            error = L"Cannot write " + path + L": " + windowsErrorText(GetLastError());
            break;
        }
        received += chunk.size();
        if (progress) progress(received, total);
        // A body longer than announced is wrong already; do not let it fill the disk.
        if (total != 0 && received > total) break;
    }
    file.reset();
    if (error.empty() && total != 0 && received != total) error = earlyEndText(received, total);
    if (!error.empty()) DeleteFileW(path.c_str());
    return error;
}

}  // namespace ombrix::update
