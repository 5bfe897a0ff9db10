#pragma once
// A recording stand-in for the native UI behind the same facade, for the App's tests: it keeps
// every call, answers the update question as told, and can behave like a modal notice by running
// a message loop of its own while the "notice" is open.
#include "ui/native_ui.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

class NativeUi::Impl {
public:
    HWND window = nullptr;
    ActionFn action;

    std::vector<Json> states;
    std::vector<std::pair<std::string, Json>> results;
    std::vector<std::pair<std::string, std::string>> notices;  // title, text
    std::vector<std::string> calls;                            // every call in order, by name
    std::vector<std::string> offers;
    int consentAnswer = 0;
    int consentAsked = 0;
    // While set, the question stays open in a message loop, like the modal dialog, until it is
    // closed (answering 0) or this many milliseconds pass (answering consentAnswer).
    int consentOpenMs = 0;
    bool consentOpen = false;
    std::function<void()> onConsentOpen;  // runs as the question opens
    Json view = Json{{"page", "overview"}};
    Json restoredView;

    // While a notice is "open": a message loop of this many milliseconds, like a modal dialog.
    int noticeLoopMs = 0;
    // Runs a message loop while open() holds, for at most the milliseconds.
    static void pumpWhile(const std::function<bool()>& open, int ms);
    // Runs at the start of setState; may throw to stand for a failing intake.
    std::function<void(const Json&)> beforeSetState;
};

}  // namespace ombrix
