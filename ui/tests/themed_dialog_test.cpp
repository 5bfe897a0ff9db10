// The themed dialog in a real window: keys, the mouse, the switch row, the owner's state.
#include <gtest/gtest.h>

#include "ui/tests/ui_window_harness.h"

namespace ombrix {
namespace {

using test::DialogScript;
using test::UiWindow;

using test::dialogKey;
using test::dialogWait;

// Opens the themed dialog over a real window and checks its answer and the state it leaves behind.
// Showing the dialog blocks until it closes, so each test first builds a DialogScript, whose steps
// then act on the dialog from inside that call. The answers are 1 for the primary button, 2 for
// the secondary and 0 for closing without a choice. The owner is disabled while a dialog is open
// and must be enabled again afterwards. This helper builds the question most tests ask; its danger
// flag moves the starting focus to "Cancel".
DialogSpec question(bool danger) {
    DialogSpec spec;
    spec.title = L"Disconnect?";
    spec.message = L"Applications using the proxy lose their connection.";
    spec.primaryLabel = L"Disconnect";
    spec.secondaryLabel = L"Cancel";
    spec.danger = danger;
    return spec;
}

TEST(ThemedDialog, KeysChooseAsTheFocusSays) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    struct Case {
        const char* name;
        bool danger;
        std::vector<WPARAM> keys;
        int result;
    };
    // Enter and Space press the focused button, so the start decides: Tab then Enter gives 2 from
    // the primary, while Tab then Space gives 1 in a danger dialog, which starts on the secondary.
    const Case cases[] = {
        {"Enter on the primary", false, {VK_RETURN}, 1},
        {"Space on the primary", false, {VK_SPACE}, 1},
        {"Escape", false, {VK_ESCAPE}, 0},
        {"Tab to the secondary", false, {VK_TAB, VK_RETURN}, 2},
        {"Left, then Right back", false, {VK_LEFT, VK_RIGHT, VK_RETURN}, 1},
        {"danger starts on Cancel", true, {VK_RETURN}, 2},
        {"danger, Tab to the primary", true, {VK_TAB, VK_SPACE}, 1},
        {"other keys do nothing", true, {'X', VK_F5, VK_RETURN}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::function<void(HWND)>> steps{dialogWait()};
        for (WPARAM k : c.keys) steps.push_back(dialogKey(k));
        DialogScript script(steps);
        EXPECT_EQ(showThemedDialog(w.window(), ui.palette, ui.dpi, question(c.danger)), c.result);
        EXPECT_TRUE(IsWindowEnabled(w.window()));
        EXPECT_EQ(test::findThemedDialog(), nullptr);
    }
}

TEST(ThemedDialog, UsersOfTheDialog) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    {
        // A danger confirmation answers false on Enter: the focus starts on "Cancel".
        DialogScript script({dialogWait(), dialogKey(VK_RETURN)});
        EXPECT_FALSE(ui.confirm(L"Reset guards?", L"Tor restarts.", true, L"Reset guards"));
    }
    {
        DialogScript script({dialogWait(), dialogKey(VK_TAB), dialogKey(VK_RETURN)});
        EXPECT_TRUE(ui.confirm(L"Reset guards?", L"Tor restarts.", true, L"Reset guards"));
    }
    {
        // One button: Tab and the arrows do nothing, Enter closes.
        HWND seen = nullptr;
        // Filled while the dialog is open, because its window no longer exists once showNotice
        // returns.
        wchar_t title[64]{};
        DialogScript script({[&](HWND d) { seen = d; GetWindowTextW(d, title, 64); }, dialogKey(VK_TAB), dialogKey(VK_LEFT),
                             dialogKey(VK_RETURN)});
        w.ui().showNotice("Ombrix controller", "The worker stopped: disk full.", true);
        EXPECT_NE(seen, nullptr);
        EXPECT_STREQ(title, L"Ombrix controller");
    }
    {
        DialogScript script({dialogWait(), dialogKey(VK_ESCAPE)});
        // There is no answer to compare; the check is that Escape ends the call, which would
        // otherwise not return.
        ui.showValidationError(L"Port must be between 1024 and 65535.");
    }
    {
        DialogScript script({dialogWait(), dialogKey(VK_TAB), dialogKey(VK_RETURN)});
        EXPECT_EQ(w.ui().askUpdateConsent(), 2);
    }
    {
        // Closed from outside while open (the settings in force answered it): no answer.
        DialogScript script({dialogWait(), [&](HWND) { w.ui().closeUpdateConsent(); }, dialogKey(VK_ESCAPE)});
        EXPECT_EQ(w.ui().askUpdateConsent(), 0);
        // Escape would also answer 0, so the result alone cannot tell who closed the dialog. The
        // unfinished script shows that the Escape step was never reached.
        EXPECT_FALSE(script.finished()) << "the question stayed open";
    }
    w.ui().closeUpdateConsent();  // none open: nothing happens
    EXPECT_EQ(test::findThemedDialog(), nullptr);
    // Asking only returns an answer; acting on it is left to the caller, so even the accepted
    // question sends no action.
    EXPECT_TRUE(w.actions().empty());
}

TEST(ThemedDialog, MouseAndSwitchRow) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    DialogSpec spec = question(false);
    spec.switchTitle = L"Skip this version";
    spec.switchDescription = L"Do not offer 2.2.0 again";
    auto clientPoint = [](int x, int y) { return MAKELPARAM(x, y); };
    const auto clickSwitch = test::dialogClickSwitch();
    bool switchOn = false;
    {
        DialogScript script({dialogWait(), clickSwitch, dialogWait(), dialogKey(VK_ESCAPE)});
        EXPECT_EQ(showThemedDialog(w.window(), ui.palette, ui.dpi, spec, &switchOn), 0);
        EXPECT_TRUE(switchOn);  // the final state also after Escape
    }
    {
        DialogScript script({dialogWait(), clickSwitch, clickSwitch, dialogKey(VK_ESCAPE)});
        EXPECT_EQ(showThemedDialog(w.window(), ui.palette, ui.dpi, spec, &switchOn), 0);
        // The variable comes in as true from the block above, yet two clicks end at false: the row
        // starts off and goes on, then off.
        EXPECT_FALSE(switchOn);
    }
    // Pressing elsewhere and releasing over the primary button chooses it.
    auto releaseOnPrimary = [&](HWND d) {
        RECT client{};
        GetClientRect(d, &client);
        // Posted, not sent, so that both messages pass through the dialog's own loop in this
        // order. The press lands near the lower left corner, away from the button.
        PostMessageW(d, WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(20, client.bottom - 10));
        PostMessageW(d, WM_LBUTTONUP, 0, clientPoint(client.right - 24 - 10, client.bottom - 22 - 10));
    };
    {
        DialogScript script({dialogWait(), releaseOnPrimary});
        // A danger dialog has its focus on the secondary button, so a 1 can only come from the
        // mouse.
        EXPECT_EQ(showThemedDialog(w.window(), ui.palette, ui.dpi, question(true)), 1);
    }
}

TEST(ThemedDialog, NestedDialogLeavesTheOwnerDisabledUntilTheOuterCloses) {
    UiWindow w(1100, 740);
    NativeUi::Impl& ui = w.impl();
    // This and the -1 below are values the checks at the end reject, so a step that never ran
    // cannot pass.
    bool ownerEnabledAfterInner = true;
    int inner = -1;
    HWND outerDialog = nullptr;
    DialogScript script({
        [&](HWND d) { outerDialog = d; },
        [&](HWND) {
            // A snapshot handler opens a second dialog while the first is open.
            DialogScript innerScript({dialogWait(), dialogKey(VK_RETURN)});
            // Runs inside a step of the outer script, so the outer dialog stays open beneath it
            // until this call returns.
            inner = showThemedDialog(w.window(), ui.palette, ui.dpi, question(false));
            // The inner dialog has to restore the state it found, here disabled; simply enabling
            // the owner would let it take input under the outer dialog.
            ownerEnabledAfterInner = IsWindowEnabled(w.window()) != FALSE;
        },
        dialogWait(),
    });
    // The outer script's last steps run after the inner dialog: close the outer one then.
    SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR id, DWORD) {
        // A timer without a window repeats and gets its id from the system, so the callback ends
        // it by the id it is handed. It captures nothing, as a plain function pointer requires,
        // and therefore looks the dialog up.
        KillTimer(nullptr, id);
        if (HWND d = test::findThemedDialog()) PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(showThemedDialog(w.window(), ui.palette, ui.dpi, question(false)), 0);
    EXPECT_NE(outerDialog, nullptr);
    EXPECT_EQ(inner, 1);
    EXPECT_FALSE(ownerEnabledAfterInner);
    EXPECT_TRUE(IsWindowEnabled(w.window()));
}

TEST(ThemedDialog, QuitDuringTheDialogIsPostedAgain) {
    UiWindow w(1100, 740);
    // The dialog's loop takes WM_QUIT out of the queue. Unless it posts the message again, the
    // application's main loop never learns that it should end.
    DialogScript script({dialogWait(), [](HWND) { PostQuitMessage(7); }});
    EXPECT_EQ(showThemedDialog(w.window(), w.impl().palette, w.impl().dpi, question(false)), 0);
    EXPECT_EQ(test::findThemedDialog(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(w.window()));
    MSG msg;
    // Removing the message also keeps it from ending a message loop in a later test on this
    // thread; its wParam carries the exit code 7.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
}  // namespace ombrix
