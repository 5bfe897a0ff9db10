// Ombrix.exe from process start to its first painted window, and the private memory of the running
// program with Debian's whole GeoIP table and the real 6,088-relay consensus in Tor's cache (read
// for the country lists at start); beside each, the same figure for a blank Wine window program.
// Targets: at most 500 ms to the painted window, at most 60 MB of private memory.
#include "tests/platform/program_run.h"
#include "tests/support/test_env.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>
#include <algorithm>

using namespace ombrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct StartFigures {
    double paintedMs = -1;   // process start to the shown window with its first paint done
    double privateMb = -1;   // private bytes once the program has settled
    double workingSetMb = -1;
};

// One start: the time until the main thread first waits for input with its window shown (the
// window is painted by then: the program paints before it enters its message loop), then the
// memory after `settle`, then a close that ends the program.
StartFigures startOnce(const fs::path& exe, std::chrono::milliseconds settle) {
    StartFigures figures;
    const auto t0 = Clock::now();
    test::ProgramRun run(exe, L"");
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, run.pid());
    WaitForInputIdle(process, 10000);
    const HWND window = run.waitWindow(10s);
    if (window && test::pollUntil([&] { return IsWindowVisible(window) != FALSE; }, 10s))
        figures.paintedMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    Sleep(static_cast<DWORD>(settle.count()));
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (process && GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        figures.privateMb = static_cast<double>(memory.PrivateUsage) / (1024.0 * 1024.0);
        figures.workingSetMb = static_cast<double>(memory.WorkingSetSize) / (1024.0 * 1024.0);
    }
    if (process) CloseHandle(process);
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 0;
    run.waitExit(30s, code);
    return figures;
}

void report(const char* name, const fs::path& exe, int runs, std::chrono::milliseconds settle) {
    std::vector<StartFigures> all;
    for (int i = 0; i < runs; ++i) all.push_back(startOnce(exe, settle));
    std::vector<double> times;
    for (const StartFigures& f : all) times.push_back(f.paintedMs);
    std::sort(times.begin(), times.end());
    const StartFigures& last = all.back();
    std::printf("%-28s start to painted window: best %6.0f ms, median %6.0f ms; private memory %6.1f MB, "
                "working set %6.1f MB\n",
                name, times.front(), times[times.size() / 2], last.privateMb, last.workingSetMb);
}

}  // namespace

int main() {
    const fs::path install = test::testBinaryDir() / L"test-install";
    const fs::path data = test::testTmpDir() / L"data";
    fs::create_directories(data / L"tor-data");
    std::ofstream(data / L"settings.json")
        << R"({"settings": {"minimizeToTray": false, "updateAsked": true, "updateCheck": false}})";
    fs::copy_file(test::testSourceDir() / L"tests" / L"data" / L"consensus-2022-11-19.txt",
                  data / L"tor-data" / L"cached-consensus", fs::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", data.c_str());

    std::printf("Targets: Ombrix.exe at most 500 ms to its painted window, at most 60 MB private memory.\n");
    // A first start of each warms Wine's caches of the program files, as a second start by a user does.
    startOnce(test::testBinaryDir() / L"bin" / L"blank_window.exe", 0ms);
    startOnce(install / L"Ombrix.exe", 0ms);
    report("blank Wine window (reference)", test::testBinaryDir() / L"bin" / L"blank_window.exe", 3, 1500ms);
    report("Ombrix.exe", install / L"Ombrix.exe", 3, 1500ms);
    return 0;
}
