// The facade, the UI object's life and its usual way out (sendAction).

#include "ui/ui_impl.h"
#include "common/stored_edits.h"
#include "ui/json_getters.h"

namespace ombrix {

// Holds the UI object's lifetime and the thin facade over it. The public class forwards its calls
// unchanged to the Impl it owns through a unique_ptr, so behaviour lives in Impl alone. Requests
// to the App go through sendAction, which reads the latest snapshot and reports progress in the
// status bar.
NativeUi::Impl::Impl(HWND window, ActionFn callback)
    : mainWindow(window), action(std::move(callback)), palette(makePalette(true)) {}

NativeUi::Impl::~Impl() {
    // The window handles may already be gone, for instance destroyed along with their parent, so
    // IsWindow is asked before each DestroyWindow.
    if (spinnerRunning && mainWindow) KillTimer(mainWindow, kSpinnerTimerId);
    for (auto& [id, control] : controls) {
        if (control.hwnd && IsWindow(control.hwnd)) DestroyWindow(control.hwnd);
        control.hwnd = nullptr;
    }
    if (tooltipWindow && IsWindow(tooltipWindow)) DestroyWindow(tooltipWindow);
    tooltipWindow = nullptr;
    for (auto& [colour, brush] : brushes) DeleteObject(brush);
    brushes.clear();
    for (auto& [id, list] : listImageLists) ImageList_Destroy(list);
    listImageLists.clear();
    // The remaining members go in reverse order of declaration, the action callback last.
}

// Returns false, with nothing recorded or sent, while the snapshot says busy. An exception from
// the callback clears the feedback and is passed on to the caller.
bool NativeUi::Impl::sendAction(const std::string& name, Json args) {
    if (jsonBool(state, "busy", false)) return false;
    // The current edit counter is noted per kind of request, so edits made after this point can be
    // told apart from those the request covered.
    if (name == "route.apply" || name == "route.build" || name == "route.reset") routeAppliedGen = routeEdits;
    else if (name == "route.preview") routePreviewGen = routeEdits;
    else if (name == "bridges.apply") bridgeAppliedGen = bridgeEdits;
    // A negative generation adds no key; args is a copy, so the caller's object stays as it was.
    if (storesEdits(name) && commandGeneration >= 0) args[kSettingsGenerationKey] = commandGeneration;
    setFeedback(L"Working\u2026");
    invalidateStatusBar();
    try {
        action(name, args);
    } catch (...) {
        setFeedback({});  // the App refused the request: nothing is working on it
        throw;
    }
    return true;
}

NativeUi::NativeUi(HWND mainWindow, ActionFn action) : impl_(std::make_unique<Impl>(mainWindow, std::move(action))) {}
NativeUi::~NativeUi() = default;

void NativeUi::buildUi() { impl_->buildUi(); }
void NativeUi::layoutUi() { impl_->layoutUi(); }
bool NativeUi::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    return impl_->handleMessage(message, wParam, lParam, result);
}
void NativeUi::showNotice(const std::string& title, const std::string& text, bool error) {
    impl_->showNotice(title, text, error);
}
int NativeUi::askUpdateConsent() { return impl_->askUpdateConsent(); }
void NativeUi::closeUpdateConsent() { impl_->closeUpdateConsent(); }
void NativeUi::setState(const Json& snapshot) { impl_->setState(snapshot); }
void NativeUi::actionResult(const std::string& action, const Json& result) { impl_->actionResult(action, result); }

}  // namespace ombrix
