#pragma once
// A real top-level window that hosts the UI as the application shell would: messages go to the
// facade, size changes to the layout, actions to a recorder. Pictures are copied from the window.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/native_ui.h"
#include "ui/ui_impl.h"

namespace ombrix::test {

struct RecordedAction {
    std::string name;
    Json args;
};

// The client area as 0x00RRGGBB pixels, top-down.
struct Picture {
    int width = 0, height = 0;
    std::vector<DWORD> pixels;
    COLORREF at(int x, int y) const;  // as a COLORREF (0x00BBGGRR)
    void saveBmp(const std::filesystem::path& file) const;
};

// Copies width x height pixels at origin of a device context (a window's, or the screen's).
Picture copyPicture(HDC source, POINT origin, int width, int height);
// The client area of any window of this process as it is on the screen.
Picture copyClientArea(HWND window);

class UiWindow {
public:
    // Client size in device pixels; dpi 0 keeps the window's own DPI.
    UiWindow(int clientWidth, int clientHeight, int dpi = 0, bool build = true);
    ~UiWindow();
    UiWindow(const UiWindow&) = delete;
    UiWindow& operator=(const UiWindow&) = delete;

    HWND window() const { return window_; }
    NativeUi& ui() { return *ui_; }
    NativeUi::Impl& impl() { return ui_->impl(); }
    std::vector<RecordedAction>& actions() { return actions_; }

    void click(int id);  // BN_CLICKED of the control, as a click sends it
    // Types into an edit as the user would: the edit reports EN_CHANGE to the window.
    void type(int id, const std::wstring& text);
    void pump();                 // handles every waiting message
    Picture capture();           // paints, then copies the client area from the screen
    void useTheme(bool dark);    // the dark or light palette, applied to every control
    void resizeClient(int width, int height);
    void destroyUi() { ui_.reset(); }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
    std::unique_ptr<NativeUi> ui_;
    std::vector<RecordedAction> actions_;
};

// Runs `steps` one by one from a thread timer while the caller's modal loop (a themed dialog)
// runs; each step gets the open dialog window (or null).
class DialogScript {
public:
    struct State {
        std::vector<std::function<void(HWND dialog)>> steps;
        size_t next = 0;
        bool running = false;
    };
    explicit DialogScript(std::vector<std::function<void(HWND dialog)>> steps);
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;
    bool finished() const;

private:
    std::unique_ptr<State> state_;
    UINT_PTR timer_ = 0;
};

HWND findThemedDialog();

// Steps of a DialogScript: press a key in the open dialog (failing when none is open), or let a tick pass.
std::function<void(HWND dialog)> dialogKey(WPARAM vk);
std::function<void(HWND dialog)> dialogWait();
// Clicks the switch row of the open dialog (it ends 12 + 48 above the buttons, which sit 60 above the bottom).
std::function<void(HWND dialog)> dialogClickSwitch();
// Closes a dialog that should not have opened with Escape and notes that it did.
std::function<void(HWND dialog)> dialogUnexpected(bool& opened);
std::filesystem::path picturesDir();  // build/pictures, created

}  // namespace ombrix::test
