#pragma once
// The native UI as the rest of the program sees it: a thin facade over the UI object. The App
// creates it with the main window and the action callback and feeds it window messages, state
// snapshots, action results and the saved view state; the UI answers only through the callback.
// UI thread only.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "common/json.h"

namespace ombrix {

// (action name as UTF-8 text, JSON arguments): the only way out of the UI.
using ActionFn = std::function<void(const std::string& action, const Json& args)>;

class NativeUi {
public:
    class Impl;

    NativeUi(HWND mainWindow, ActionFn action);
    ~NativeUi();
    NativeUi(const NativeUi&) = delete;
    NativeUi& operator=(const NativeUi&) = delete;

    void buildUi();
    void layoutUi();
    // True when the UI handled the message; `result` is then the window procedure's result.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void showNotice(const std::string& title, const std::string& text, bool error);
    // 0 closed, 1 enable automatic update checks, 2 disable them.
    int askUpdateConsent();
    // Closes the update question while it is open, as if closed without an answer.
    void closeUpdateConsent();
    void offerUpdate(const std::string& version);
    Json viewState() const;
    void restoreViewState(const Json& view);
    void setState(const Json& snapshot);
    void actionResult(const std::string& action, const Json& result);

    // The UI object behind the facade, for the UI's own tests.
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix
