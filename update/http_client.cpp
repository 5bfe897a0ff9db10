#include "update/http_client.h"

#include "common/build_config.h"
#include "common/win_handle.h"
#include "update/error_text.h"
#include "update/quit_flag.h"
#include "update/transfer_guard.h"

#include <windows.h>
#include <wininet.h>

#include <vector>

namespace ombrix::update {

namespace {

constexpr DWORD kTimeoutMs = 15000;
constexpr DWORD kMemoryChunk = 4096;
constexpr DWORD kFileChunk = 65536;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI;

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

// Opens the session and the request; the status is 0 when it cannot be read.
std::wstring openRequest(const std::wstring& url, detail::SessionGuard& session, RequestHandle& request,
                         std::uint32_t& status) {
    if (!session.get()) return failureText();
    request.handle = InternetOpenUrlW(static_cast<HINTERNET>(session.get()), url.c_str(), nullptr, 0, kRequestFlags, 0);
    if (!request.handle) return failureText();
    // WinINet follows redirects on its own; a secure request must not end at a plain address.
    if (startsWithNoCase(url, L"https://") && !startsWithNoCase(finalUrl(request.handle), L"https://"))
        return L"The server redirected a secure request to an address that is not secure (https); it was refused.";
    DWORD code = 0;
    DWORD size = sizeof code;
    status = HttpQueryInfoW(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)
                 ? code
                 : 0;
    return {};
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

}  // namespace

std::wstring httpGet(const std::wstring& url, std::uint64_t maxBytes, std::string& body, std::uint32_t& status) {
    body.clear();
    status = 0;
    detail::SessionGuard session(openSession());
    RequestHandle request;
    std::uint32_t code = 0;
    if (std::wstring error = openRequest(url, session, request, code); !error.empty()) return error;
    status = code;
    if (status != 200) return {};
    if (quitRequested()) return L"Cancelled.";
    const std::uint64_t total = contentLength(request.handle);
    char buffer[kMemoryChunk];
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request.handle, buffer, kMemoryChunk, &got)) return failureText();
        // A cut-short document could still read as a valid, shorter release line.
        if (got == 0) return total == 0 || body.size() == total ? std::wstring() : earlyEndText(body.size(), total);
        body.append(buffer, got);
        if (body.size() > maxBytes) return L"The response is larger than " + std::to_wstring(maxBytes) + L" bytes.";
        if (quitRequested()) return L"Cancelled.";
    }
}

std::wstring downloadToFile(const std::wstring& url, const std::wstring& path, const TransferProgress& progress) {
    detail::SessionGuard session(openSession());
    RequestHandle request;
    std::uint32_t status = 0;
    if (std::wstring error = openRequest(url, session, request, status); !error.empty()) return error;
    if (status != 0 && status != 200) return L"HTTP " + std::to_wstring(status) + L".";
    const std::uint64_t total = contentLength(request.handle);

    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return L"Cannot write " + path + L": " + windowsErrorText(GetLastError());

    std::wstring error;
    std::uint64_t received = 0;
    std::vector<char> buffer(kFileChunk, 0);
    for (;;) {
        if (quitRequested()) {
            error = L"Cancelled.";
            break;
        }
        DWORD got = 0;
        if (!InternetReadFile(request.handle, buffer.data(), kFileChunk, &got)) {
            error = failureText();
            break;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file.get(), buffer.data(), got, &written, nullptr) || written != got) {
            error = L"Cannot write " + path + L": " + windowsErrorText(GetLastError());
            break;
        }
        received += got;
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
