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

// Never destroyed: a network thread that a quit left blocked may still end during the exit.
struct OpenSessions {
    std::mutex lock;
    std::vector<void*> handles;
};
OpenSessions& sessions() {
    static OpenSessions* all = new OpenSessions;
    return *all;
}

}  // namespace

namespace detail {

SessionGuard::SessionGuard(void* session) : session_(session) {
    if (!session_) return;
    std::lock_guard lock(sessions().lock);
    if (quitFlag.load()) {
        // A quit that came first finds nothing to close: close at once, so the request fails.
        InternetCloseHandle(static_cast<HINTERNET>(session_));
        return;
    }
    sessions().handles.push_back(session_);
}

SessionGuard::~SessionGuard() {
    if (!session_) return;
    std::lock_guard lock(sessions().lock);
    auto& handles = sessions().handles;
    auto found = std::find(handles.begin(), handles.end(), session_);
    if (found == handles.end()) return;  // closed by the quit (or at registration)
    handles.erase(found);
    InternetCloseHandle(static_cast<HINTERNET>(session_));
}

void closeOpenSessions() {
    std::lock_guard lock(sessions().lock);
    // Closing the session also closes its request handles and fails a read in progress.
    for (void* session : sessions().handles) InternetCloseHandle(static_cast<HINTERNET>(session));
    sessions().handles.clear();
}

}  // namespace detail

bool requestQuit() {
    bool previous = quitFlag.exchange(true);
    detail::closeOpenSessions();
    return previous;
}

bool quitRequested() { return quitFlag.load(); }

}  // namespace ombrix::update
