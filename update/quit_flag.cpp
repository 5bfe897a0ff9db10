#include "update/quit_flag.h"

#include "update/transfer_guard.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace ombrix::update {

std::atomic<bool> quitFlag{false};

namespace {
std::mutex sessionsLock;
std::vector<void*> openSessions;
}  // namespace

namespace detail {

SessionGuard::SessionGuard(void* session) : session_(session) {
    if (!session_) return;
    std::lock_guard lock(sessionsLock);
    if (quitFlag.load()) {
        // A quit that came first finds nothing to close: close at once, so the request fails.
        InternetCloseHandle(static_cast<HINTERNET>(session_));
        return;
    }
    openSessions.push_back(session_);
}

SessionGuard::~SessionGuard() {
    if (!session_) return;
    std::lock_guard lock(sessionsLock);
    auto found = std::find(openSessions.begin(), openSessions.end(), session_);
    if (found == openSessions.end()) return;  // closed by the quit (or at registration)
    openSessions.erase(found);
    InternetCloseHandle(static_cast<HINTERNET>(session_));
}

void closeOpenSessions() {
    std::lock_guard lock(sessionsLock);
    // Closing the session also closes its request handles and fails a read in progress.
    for (void* session : openSessions) InternetCloseHandle(static_cast<HINTERNET>(session));
    openSessions.clear();
}

}  // namespace detail

bool requestQuit() {
    bool previous = quitFlag.exchange(true);
    detail::closeOpenSessions();
    return previous;
}

bool quitRequested() { return quitFlag.load(); }

}  // namespace ombrix::update
