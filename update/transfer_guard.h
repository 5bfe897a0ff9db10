#pragma once
// The Internet session of the transfer in progress, kept where requestQuit reaches it: closing
// it from the quitting thread ends a read that would otherwise wait for its time-out.
namespace ombrix::update::detail {

class SessionGuard {
public:
    explicit SessionGuard(void* session);  // takes ownership of an InternetOpenW handle (may be null)
    ~SessionGuard();                        // closes it unless requestQuit already did
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;
    void* get() const { return session_; }

private:
    void* session_;
};

// Called by requestQuit: closes every registered session.
void closeOpenSessions();

}  // namespace ombrix::update::detail
