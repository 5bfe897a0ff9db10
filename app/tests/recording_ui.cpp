/*
 * Implements the NativeUi facade without any real interface: most calls append their name to one
 * shared list and keep their arguments in Impl, where a test reads them back. Notices and the
 * update question can also stay open in a nested message loop, so the App's messages are
 * dispatched in the middle of a call. Tests steer this through the fields of Impl, which have to
 * be set before the call they affect.
 */
#include "app/tests/recording_ui.h"

#include <chrono>

namespace ombrix {

NativeUi::NativeUi(HWND mainWindow, ActionFn action) : impl_(std::make_unique<Impl>()) {
    impl_->window = mainWindow;
    impl_->action = std::move(action);
}

NativeUi::~NativeUi() = default;

void NativeUi::buildUi() { impl_->calls.push_back("buildUi"); }
void NativeUi::layoutUi() { impl_->calls.push_back("layoutUi"); }

bool NativeUi::handleMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

void NativeUi::Impl::pumpWhile(const std::function<bool()>& open, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (open() && std::chrono::steady_clock::now() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Sleeps until a message arrives, but for 10 ms at most, so that open() and the deadline
        // are checked again even when nothing is posted.
        if (open()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void NativeUi::showNotice(const std::string& title, const std::string& text, bool) {
    impl_->calls.push_back("showNotice");
    impl_->notices.emplace_back(title, text);
    // The notice is recorded before the loop runs, so calls made from inside the loop come after
    // it in the list.
    if (impl_->noticeLoopMs > 0) Impl::pumpWhile([] { return true; }, impl_->noticeLoopMs);
}

int NativeUi::askUpdateConsent() {
    impl_->calls.push_back("askUpdateConsent");
    ++impl_->consentAsked;
    // With no open time the answer comes at once, and onConsentOpen does not run.
    if (impl_->consentOpenMs <= 0) return impl_->consentAnswer;
    impl_->consentOpen = true;
    // The flag is set before the hook runs, so a hook that closes the question is not undone.
    if (impl_->onConsentOpen) impl_->onConsentOpen();
    Impl::pumpWhile([this] { return impl_->consentOpen; }, impl_->consentOpenMs);
    // Read before the flag is cleared: a flag still set means the time ran out, which gives
    // consentAnswer instead of 0.
    const bool closed = !impl_->consentOpen;
    impl_->consentOpen = false;
    return closed ? 0 : impl_->consentAnswer;
}

void NativeUi::closeUpdateConsent() {
    impl_->calls.push_back("closeUpdateConsent");
    impl_->consentOpen = false;
}

void NativeUi::offerUpdate(const std::string& version) {
    impl_->calls.push_back("offerUpdate");
    impl_->offers.push_back(version);
}

Json NativeUi::viewState() const { return impl_->view; }

void NativeUi::restoreViewState(const Json& view) {
    impl_->calls.push_back("restoreViewState");
    impl_->restoredView = view;
}

void NativeUi::setState(const Json& snapshot) {
    // If the hook throws, the snapshot reaches neither the list of calls nor the states.
    if (impl_->beforeSetState) impl_->beforeSetState(snapshot);
    impl_->calls.push_back("setState");
    impl_->states.push_back(snapshot);
}

void NativeUi::actionResult(const std::string& action, const Json& result) {
    impl_->calls.push_back("actionResult");
    impl_->results.emplace_back(action, result);
}

}  // namespace ombrix
