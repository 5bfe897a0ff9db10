#pragma once
// Ombrix.exe started as a user starts it, seen from outside: its main window, its tray icon's
// tooltip (read from the shell's tooltip), pictures of its window and its end. A run that is still
// going when the test ends is killed, so that a failed test never leaves it behind.
#include "common/win_handle.h"
#include "ui/tests/ui_window_harness.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::test {

class ProgramRun {
public:
    // Starts exe with the switches (a text such as L"--connect"); throws when it cannot start.
    ProgramRun(const std::filesystem::path& exe, const std::wstring& switches);
    ~ProgramRun();  // kills the process when it has not ended
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    DWORD pid() const { return pid_; }
    bool running() const;
    // The main window ("Ombrix.MainWindow") of this process, shown or not; null after the limit.
    HWND waitWindow(std::chrono::milliseconds limit) const;
    // True when the process ended within the limit; exitCode is then its code.
    bool waitExit(std::chrono::milliseconds limit, DWORD& exitCode) const;

private:
    UniqueHandle process_;
    DWORD pid_ = 0;
};

// Polls every 10 ms until done() holds or the limit passes; returns done()'s last value.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The tooltips of the notification-area icons whose text starts with prefix ("Ombrix 2.1.11"),
// read from the tooltip windows of other processes (the shell's tray).
std::vector<std::wstring> trayTips(const std::wstring& prefix);

// The window's client area as it is on the screen (the window may be another process's).
Picture windowPicture(HWND window);
// windowPicture saved as build/pictures/<name>.bmp.
void saveWindowPicture(HWND window, const std::string& name);

std::wstring windowText(HWND window);

}  // namespace ombrix::test
