/*
 * Starts a program as a separate process and observes it from outside, through its process handle
 * and its windows. A ProgramRun owns that handle from construction, which starts the process, to
 * destruction, which ends it if it still runs. The searches for the main window and for tray
 * tooltips share one enumeration by process id and class name. Tooltip texts travel through memory
 * allocated in the process that owns the tooltip, while pictures are copied from the screen.
 */
#include "tests/platform/program_run.h"

#include "ui/tests/ui_window_harness.h"

#include <commctrl.h>

#include <stdexcept>
#include <thread>

namespace ombrix::test {

namespace {

using Clock = std::chrono::steady_clock;

struct WindowSearch {
    DWORD pid;
    const wchar_t* className;
    std::vector<HWND> found;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64]{};
    GetClassNameW(window, className, 64);
    // A pid of 0 matches windows of every process; trayTips relies on this.
    if ((search->pid == 0 || owner == search->pid) && std::wstring(className) == search->className)
        search->found.push_back(window);
    // TRUE keeps the enumeration going, so all matches are collected and not just the first.
    return TRUE;
}

std::vector<HWND> topWindows(DWORD pid, const wchar_t* className) {
    WindowSearch search{pid, className, {}};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A block of memory in another process, for the tooltip messages whose pointers that process reads.
class RemoteBlock {
public:
    RemoteBlock(DWORD pid, size_t size)
        : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid)) {
        if (process_) address_ = static_cast<char*>(VirtualAllocEx(process_.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    }
    // The body runs before process_ is destroyed, so the handle is still open for the release.
    // MEM_RELEASE requires a size of 0.
    ~RemoteBlock() {
        if (address_) VirtualFreeEx(process_.get(), address_, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;

    char* address() const { return address_; }
    bool write(size_t offset, const void* data, size_t size) const {
        return WriteProcessMemory(process_.get(), address_ + offset, data, size, nullptr) != 0;
    }
    bool read(size_t offset, void* data, size_t size) const {
        return ReadProcessMemory(process_.get(), address_ + offset, data, size, nullptr) != 0;
    }

private:
    UniqueHandle process_;
    char* address_ = nullptr;
};

// Every tool text of a tooltip window that belongs to another process.
std::vector<std::wstring> toolTexts(HWND tooltip) {
    DWORD pid = 0;
    GetWindowThreadProcessId(tooltip, &pid);
    constexpr size_t kTextOffset = 1024, kTextChars = 512;
    // The TTTOOLINFOW lies at offset 0 and the text at 1024; 512 wide characters of 2 bytes make
    // the block 2048 bytes long.
    RemoteBlock block(pid, kTextOffset + kTextChars * sizeof(wchar_t));
    std::vector<std::wstring> texts;
    if (!block.address()) return texts;
    const int count = static_cast<int>(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        if (!block.write(0, &tool, sizeof tool)) break;
        // Windows does not translate pointers in tooltip messages between processes, so the
        // address passed must be one in the tooltip's process.
        if (!SendMessageW(tooltip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(block.address()))) continue;
        block.read(0, &tool, sizeof tool);
        // The structure read back now identifies the tool, which TTM_GETTEXTW needs; only the text
        // pointer is replaced, again by an address in the other process.
        tool.lpszText = reinterpret_cast<LPWSTR>(block.address() + kTextOffset);
        wchar_t text[kTextChars]{};
        // Writing the zeroed buffer clears the text left by the previous tool.
        if (!block.write(0, &tool, sizeof tool) || !block.write(kTextOffset, text, sizeof text)) break;
        SendMessageW(tooltip, TTM_GETTEXTW, kTextChars, reinterpret_cast<LPARAM>(block.address()));
        // Reads one character less than the buffer holds, so the last zero always ends the text.
        block.read(kTextOffset, text, sizeof text - sizeof(wchar_t));
        texts.emplace_back(text);
    }
    return texts;
}

}  // namespace

ProgramRun::ProgramRun(const std::filesystem::path& exe, const std::wstring& switches) {
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    if (!switches.empty()) commandLine += L" " + switches;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify the command line, hence the writable buffer. The program's own
    // folder becomes its working directory.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        exe.parent_path().c_str(), &startup, &info))
        throw std::runtime_error("Ombrix.exe could not be started");
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    pid_ = info.dwProcessId;
}

ProgramRun::~ProgramRun() {
    if (!running()) return;
    TerminateProcess(process_.get(), 9);
    // TerminateProcess returns before the process is gone, so give it up to 5 s to end.
    WaitForSingleObject(process_.get(), 5000);
}

bool ProgramRun::running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

HWND ProgramRun::waitWindow(std::chrono::milliseconds limit) const {
    HWND window = nullptr;
    pollUntil([&] {
        const std::vector<HWND> found = topWindows(pid_, L"Ombrix.MainWindow");
        window = found.empty() ? nullptr : found.front();
        // Also stops once the process has ended, so a failed start does not use up the whole
        // limit; the result is then null.
        return window != nullptr || !running();
    }, limit);
    return window;
}

bool ProgramRun::waitExit(std::chrono::milliseconds limit, DWORD& exitCode) const {
    // A limit of 0 only looks at the current state. On a timeout exitCode is left untouched.
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return false;
    return GetExitCodeProcess(process_.get(), &exitCode) != 0;
}

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        // One last look after the deadline catches a condition that came true during the final
        // sleep.
        if (Clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::wstring> trayTips(const std::wstring& prefix) {
    std::vector<std::wstring> tips;
    const DWORD self = GetCurrentProcessId();
    for (HWND tooltip : topWindows(0, TOOLTIPS_CLASSW)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(tooltip, &pid);
        // Skips the test's own tooltips; only those of other processes can be the tray's.
        if (pid == self) continue;
        for (std::wstring& text : toolTexts(tooltip))
            if (text.rfind(prefix, 0) == 0) tips.push_back(std::move(text));
    }
    return tips;
}

Picture windowPicture(HWND window) {
    // From the screen: the window belongs to another process.
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    // A client rectangle starts at 0,0, so right and bottom are its width and height. Any window
    // lying over this one is in the picture too.
    Picture picture = copyPicture(screen, origin, client.right, client.bottom);
    ReleaseDC(nullptr, screen);
    return picture;
}

void saveWindowPicture(HWND window, const std::string& name) {
    windowPicture(window).saveBmp(picturesDir() / (name + ".bmp"));
}

std::wstring windowText(HWND window) {
    wchar_t text[256]{};
    // A title longer than 255 characters is cut.
    GetWindowTextW(window, text, 256);
    return text;
}

}  // namespace ombrix::test
