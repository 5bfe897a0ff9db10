/*
 * Hosts the UI in a real popup window so that tests can drive it and look at its pixels. Messages
 * enter through the window procedure, which finds its object in the window's user data and offers
 * them to the UI before the default handling; actions the UI raises are appended to a list.
 * Pictures go through one GDI copy into a top-down 32-bit buffer. Dialog scripts run from thread
 * timers, so they advance only while some loop on the same thread dispatches messages, be it a
 * modal dialog's or the pump here.
 */
#include "ui/tests/ui_window_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/support/test_env.h"

namespace ombrix::test {

namespace {

constexpr wchar_t kClass[] = L"Ombrix.TestMainWindow";

// Scripts by timer id: a step may open a dialog with a script of its own.
std::map<UINT_PTR, DialogScript::State*>& scripts() {
    static std::map<UINT_PTR, DialogScript::State*> all;
    return all;
}

void CALLBACK scriptTick(HWND, UINT, UINT_PTR id, DWORD) {
    auto it = scripts().find(id);
    // KillTimer leaves WM_TIMER messages already queued, so a tick can arrive after its script is
    // gone; the lookup then ends it.
    if (it == scripts().end()) return;
    DialogScript::State* state = it->second;
    if (state->running || state->next >= state->steps.size()) return;
    state->running = true;  // a step that opens a dialog keeps this script from re-entering
    // The index moves on before the step runs, so finished() is already true during the last step.
    // The script must outlive the step, since its state is written again afterwards.
    state->steps[state->next++](findThemedDialog());
    state->running = false;
}

BOOL CALLBACK findDialog(HWND window, LPARAM param) {
    wchar_t name[64]{};
    GetClassNameW(window, name, 64);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // EnumWindows walks the top-level windows of other processes too, so the process id keeps a
    // test run in parallel from supplying its dialog.
    if (process == GetCurrentProcessId() && std::wstring(name) == L"Ombrix.ThemedDialog" && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

COLORREF Picture::at(int x, int y) const {
    DWORD p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    // Red and blue change places: pixel 0x00112233 gives the COLORREF 0x00332211.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

void Picture::saveBmp(const std::filesystem::path& file) const {
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = width;
    // A negative height marks the rows as top-down, the order in which pixels holds them.
    ih.biHeight = -height;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so 1100 x 740 gives 3256000 bytes.
    const DWORD bytes = static_cast<DWORD>(pixels.size() * sizeof(DWORD));
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + bytes;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    out.write(reinterpret_cast<const char*>(pixels.data()), bytes);
}

LRESULT CALLBACK UiWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<UiWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    // Messages sent while the window is being created or the UI is being constructed or destroyed
    // find ui_ null and get the default handling.
    if (self && self->ui_) {
        if (message == WM_SIZE) self->ui_->layoutUi();
        LRESULT result = 0;
        if (self->ui_->handleMessage(message, wParam, lParam, result)) return result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

UiWindow::UiWindow(int clientWidth, int clientHeight, int dpi, bool build) {
    static bool registered = false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        registered = RegisterClassExW(&wc) != 0;
    }
    // A popup without a frame: the client area is the whole window, so large test sizes fit the screen.
    window_ = CreateWindowExW(0, kClass, L"Ombrix", WS_POPUP | WS_CLIPCHILDREN, 0, 0, clientWidth, clientHeight,
                              nullptr, nullptr, instance, this);
    // The callback and the window's user data both hold this object's address, which is why it
    // can't be copied.
    ui_ = std::make_unique<NativeUi>(window_, [this](const std::string& name, const Json& args) {
        actions_.push_back({name, args});
    });
    if (dpi > 0) ui_->impl().forcedDpi = dpi;
    // Not activated: under Wine without a window manager, destroying the active window waits
    // about two seconds for focus events.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (build) {
        ui_->buildUi();
        ui_->layoutUi();
    }
    pump();
}

UiWindow::~UiWindow() {
    // The UI goes first, while the window it was given still exists.
    ui_.reset();
    if (window_) DestroyWindow(window_);
    pump();
}

void UiWindow::click(int id) {
    // Sent, not posted: the handler has finished when this returns, including any modal dialog it
    // ran.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(impl().controlHwnd(id)));
}

void UiWindow::type(int id, const std::wstring& text) { SetWindowTextW(impl().controlHwnd(id), text.c_str()); }

void UiWindow::pump() {
    MSG msg;
    // The null window filter also takes thread timer messages, so a live DialogScript can use up
    // steps here with no dialog open.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The spinner's ticks would keep the queue busy for ever where a paint takes longer than a tick.
        if (msg.message == WM_TIMER && msg.wParam == kSpinnerTimerId) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void UiWindow::resizeClient(int width, int height) {
    SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    pump();
}

Picture UiWindow::capture() {
    // The children painted themselves when they were shown; the window itself is painted afresh.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
    return copyClientArea(window_);
}

void UiWindow::useTheme(bool dark) {
    NativeUi::Impl& ui = impl();
    ui.dark = dark;
    ui.palette = makePalette(dark);
    ui.applyTheme();
}

Picture copyClientArea(HWND window) {
    GdiFlush();
    RECT client{};
    GetClientRect(window, &client);
    HDC screen = GetDC(window);
    Picture picture = copyPicture(screen, POINT{0, 0}, client.right, client.bottom);
    ReleaseDC(window, screen);
    return picture;
}

Picture copyPicture(HDC source, POINT origin, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, picture.width, picture.height, source, origin.x, origin.y, SRCCOPY);
        // GDI may batch the blit; the bits are read directly below, so it must be complete first.
        GdiFlush();
        const DWORD* p = static_cast<const DWORD*>(bits);
        picture.pixels.assign(p, p + static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
        // A bitmap can't be deleted while selected into a device context, and its bits go with it,
        // hence copy, deselect, delete.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return picture;
}

DialogScript::DialogScript(std::vector<std::function<void(HWND)>> steps) : state_(std::make_unique<State>()) {
    state_->steps = std::move(steps);
    // Without a window the system picks the timer id, which becomes the map key. No tick can come
    // before the entry is made, as none is dispatched until a message loop runs.
    timer_ = SetTimer(nullptr, 0, 30, scriptTick);
    scripts()[timer_] = state_.get();
}

DialogScript::~DialogScript() {
    KillTimer(nullptr, timer_);
    scripts().erase(timer_);
}

bool DialogScript::finished() const { return state_->next >= state_->steps.size(); }

HWND findThemedDialog() {
    HWND found = nullptr;
    EnumWindows(findDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::filesystem::path picturesDir() {
    std::filesystem::path dir = testBinaryDir() / "pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

std::function<void(HWND dialog)> dialogKey(WPARAM vk) {
    return [vk](HWND dialog) {
        ASSERT_NE(dialog, nullptr) << "no dialog open";
        // Posted so that the step returns before the dialog reacts; the script is then free to run
        // its next step on whatever that key opens.
        PostMessageW(dialog, WM_KEYDOWN, vk, 0);
    };
}

std::function<void(HWND dialog)> dialogWait() {
    // Uses up one tick of about 30 ms and accepts a missing dialog.
    return [](HWND) {};
}

std::function<void(HWND dialog)> dialogClickSwitch() {
    return [](HWND dialog) {
        ASSERT_NE(dialog, nullptr) << "no dialog open";
        RECT client{};
        GetClientRect(dialog, &client);
        // The middle of the 48-pixel row: in a client area 400 high, y is 400 - 60 - 12 - 24 =
        // 304.
        const LPARAM at = MAKELPARAM(100, client.bottom - 60 - 12 - 24);
        PostMessageW(dialog, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(dialog, WM_LBUTTONUP, 0, at);
    };
}

std::function<void(HWND dialog)> dialogUnexpected(bool& opened) {
    // The flag is held by reference and must outlive the script; it stays untouched when no dialog
    // is open.
    return [&opened](HWND dialog) {
        if (!dialog) return;
        opened = true;
        PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    };
}

}  // namespace ombrix::test
